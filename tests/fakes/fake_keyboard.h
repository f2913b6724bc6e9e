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

    explicit FakeKeyboardListener(std::shared_ptr<State> state) : _state(std::move(state)) {
        std::lock_guard lock(_state->mutex);
        ++_state->created;
    }
    ~FakeKeyboardListener() override { stop(); }

    // A factory for HotkeyManager that hands out listeners sharing `state`.
    static auto factory(std::shared_ptr<State> state) {
        return [state]() -> std::unique_ptr<platform::KeyboardListener> {
            return std::make_unique<FakeKeyboardListener>(state);
        };
    }

    bool start(KeyCallback on_press, KeyCallback on_release) override {
        std::lock_guard lock(_state->mutex);
        ++_state->starts;
        if (_state->refuse) return false;
        _state->on_press = std::move(on_press);
        _state->on_release = std::move(on_release);
        _state->running = true;
        _started = true;
        return true;
    }

    void stop() override {
        std::lock_guard lock(_state->mutex);
        if (!_started) return;
        _started = false;
        ++_state->stops;
        _state->running = false;
        _state->on_press = nullptr;
        _state->on_release = nullptr;
    }

    std::string last_error() const override {
        std::lock_guard lock(_state->mutex);
        return _state->refuse ? _state->error : std::string{};
    }

private:
    std::shared_ptr<State> _state;
    bool _started = false;
};

} // namespace murmo::test
