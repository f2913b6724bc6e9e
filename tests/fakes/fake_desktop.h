#pragma once

#include "desktop/clipboard.h"
#include "platform/key_synthesizer.h"
#include "platform/window_system.h"

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::test {

// A desktop of numbered windows: records what was activated and answers from
// the windows a test declares.
class FakeWindowSystem final : public platform::WindowSystem {
public:
    struct Log {
        std::mutex mutex;
        platform::NativeWindow active = 0;
        std::set<platform::NativeWindow> windows;    // existing windows
        std::set<platform::NativeWindow> minimised;  // restored on activation
        std::set<platform::NativeWindow> refusing;   // exist but never activate
        std::vector<platform::NativeWindow> activations;
        std::vector<platform::NativeWindow> restored;
        bool fail = false;  // every call throws
    };
    explicit FakeWindowSystem(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    platform::NativeWindow active_window() override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail) throw std::runtime_error("window system unavailable");
        return m_log->active;
    }

    platform::Activation activate_window(platform::NativeWindow window) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail) throw std::runtime_error("window system unavailable");
        m_log->activations.push_back(window);
        if (m_log->windows.count(window) == 0) return platform::Activation::no_window;
        if (m_log->minimised.erase(window) != 0) m_log->restored.push_back(window);
        if (m_log->refusing.count(window) != 0) return platform::Activation::refused;
        m_log->active = window;
        return platform::Activation::activated;
    }

private:
    std::shared_ptr<Log> m_log;
};

// Records the keys it is asked to send. Held modifiers can be set from any
// thread to imitate a user who keeps a key down.
class FakeKeySynthesizer final : public platform::KeySynthesizer {
public:
    struct Log {
        std::mutex mutex;
        std::vector<platform::KeyStroke> strokes;
        std::u32string typed;
        platform::Modifiers held = platform::modifier::none;
        int modifier_queries = 0;
        bool fail = false;  // sending throws

        std::vector<platform::KeyStroke> sent() {
            std::lock_guard lock(mutex);
            return strokes;
        }
        void hold(platform::Modifiers modifiers) {
            std::lock_guard lock(mutex);
            held = modifiers;
        }
    };
    explicit FakeKeySynthesizer(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void send_keys(const std::vector<platform::KeyStroke>& strokes) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail) throw std::runtime_error("key synthesis refused");
        m_log->strokes.insert(m_log->strokes.end(), strokes.begin(), strokes.end());
    }
    void type_character(char32_t character) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail) throw std::runtime_error("key synthesis refused");
        m_log->typed.push_back(character);
    }
    platform::Modifiers held_modifiers() override {
        std::lock_guard lock(m_log->mutex);
        ++m_log->modifier_queries;
        return m_log->held;
    }

private:
    std::shared_ptr<Log> m_log;
};

// A clipboard in memory that can be told to fail.
class FakeClipboard final : public desktop::Clipboard {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> texts;
        bool fail = false;
    };
    explicit FakeClipboard(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void set_text(const std::string& text) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail) throw std::runtime_error("clipboard is busy");
        m_log->texts.push_back(text);
    }

private:
    std::shared_ptr<Log> m_log;
};

} // namespace murmo::test
