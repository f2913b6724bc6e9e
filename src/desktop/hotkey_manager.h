#pragma once

#include "platform/keyboard_listener.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace murmo::desktop {

// Watches the desktop's keyboard for one key combination ("ctrl+shift",
// "ctrl+alt+g", ...) and reports with true when it becomes held and with false
// when it stops being held. Reports are debounced against key bounce and
// auto-repeat (0.3 s between two reported presses, and between two reported
// releases).
//
// set_hotkey, start_listening and stop_listening belong to one thread (the
// controller's); on_press and on_release run on the listener's thread, and so
// does the callback, outside every lock of this class, so it may call back
// into the manager's queries.
class HotkeyManager {
public:
    using Clock = std::function<double()>;  // wall-clock seconds
    using ListenerFactory = std::function<std::unique_ptr<platform::KeyboardListener>()>;

    explicit HotkeyManager(ListenerFactory factory = {}, Clock clock = {});
    ~HotkeyManager();

    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Parses and installs a combination: parts joined by "+", letter case and
    // spaces around parts ignored; "ctrl", "shift", "alt", "win"/"cmd" need
    // one key of their group, "space", "enter", "tab", "esc" and any single
    // character need that key. A text that names nothing usable falls back to
    // "ctrl+shift" with a warning; never fails.
    void set_hotkey(const std::string& hotkey_string);

    // Starts from a clean state (nothing held, nothing active, no debounce
    // history) with a new platform listener. When the desktop offers no
    // listener a warning says why and the manager stays idle; nothing else
    // fails.
    void start_listening(std::function<void(bool)> callback);
    void stop_listening();

    // Key events from the listener.
    void on_press(const platform::Key& key);
    void on_release(const platform::Key& key);

    bool is_active() const;
    bool is_listening() const;
    // The combination text in effect (after a fallback: "ctrl+shift").
    std::string hotkey() const;

private:
    using KeySet = std::unordered_set<platform::Key>;

    bool combination_held() const;  // with m_lock held
    bool debounced(double now, const std::optional<double>& last) const;
    void run_callback(bool pressed);

    ListenerFactory m_factory;
    Clock m_clock;
    std::unique_ptr<platform::KeyboardListener> m_listener;
    std::atomic<bool> m_listening{false};
    KeySet m_current_keys;  // listener thread only
    std::function<void(bool)> m_hotkey_callback;

    mutable std::mutex m_lock;
    // The combination; replaced by set_hotkey, read on the listener thread.
    std::vector<KeySet> m_required_groups;
    KeySet m_required_keys;
    std::string m_hotkey;
    bool m_is_active = false;
    bool m_callback_in_progress = false;
    // Times of the last reported press and release; none since the start.
    std::optional<double> m_last_press_time;
    std::optional<double> m_last_release_time;
    const double m_debounce_delay = 0.3;
};

} // namespace murmo::desktop
