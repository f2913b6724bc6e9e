#pragma once

#include "platform/keyboard_listener.h"

#include <memory>
#include <mutex>
#include <string>

namespace murmo::test {

// A keyboard listener driven by the test. Its state is shared, so a test
// keeps a handle on it after a factory handed the listener over; `refuse`
// makes start() fail like a desktop without a keyboard listener.
class FakeKeyboardListener final : public platform::KeyboardListener {
public:
    struct State {
        std::mutex mutex;
        KeyCallback on_press;
        KeyCallback on_release;
        int starts = 0;
        int stops = 0;
        int created = 0;
        bool running = false;
        bool refuse = false;
        std::string error = "no X11 display: DISPLAY is not set";

        // Deliver a key event as the listener thread would; nothing happens
        // while the listener is not running.
        void press(const platform::Key& key) { deliver(key, true); }
        void release(const platform::Key& key) { deliver(key, false); }
        void tap(const platform::Key& key) {
            press(key);
            release(key);
        }
        bool is_running() {
            std::lock_guard lock(mutex);
            return running;
        }

    private:
        void deliver(const platform::Key& key, bool pressed) {
            KeyCallback callback;
            {
                std::lock_guard lock(mutex);
                if (!running) return;
                callback = pressed ? on_press : on_release;
            }
            if (callback) callback(key);
        }
    };

    explicit FakeKeyboardListener(std::shared_ptr<State> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->created;
    }
    ~FakeKeyboardListener() override { stop(); }

    // A factory for HotkeyManager that hands out listeners sharing `state`.
    static auto factory(std::shared_ptr<State> state) {
        return [state]() -> std::unique_ptr<platform::KeyboardListener> {
            return std::make_unique<FakeKeyboardListener>(state);
        };
    }

    bool start(KeyCallback on_press, KeyCallback on_release) override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->starts;
        if (m_state->refuse) return false;
        m_state->on_press = std::move(on_press);
        m_state->on_release = std::move(on_release);
        m_state->running = true;
        m_started = true;
        return true;
    }

    void stop() override {
        std::lock_guard lock(m_state->mutex);
        if (!m_started) return;
        m_started = false;
        ++m_state->stops;
        m_state->running = false;
        m_state->on_press = nullptr;
        m_state->on_release = nullptr;
    }

    std::string last_error() const override {
        std::lock_guard lock(m_state->mutex);
        return m_state->refuse ? m_state->error : std::string{};
    }

private:
    std::shared_ptr<State> m_state;
    bool m_started = false;
};

} // namespace murmo::test
