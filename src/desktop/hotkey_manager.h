#pragma once

#include "platform/keyboard_listener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmo::desktop {

// What the hotkey did.
enum class HotkeyEvent : std::uint8_t {
    pressed,    // the combination became held
    released,   // it stopped being held after a press
    // The press turned out to be part of a shortcut (Ctrl+Shift+Right with
    // the hotkey "ctrl+shift"); no release follows it.
    cancelled,
};

// Whether the combination a hotkey text names fires while the user types
// ordinary text: it has none of Ctrl, Alt and Win, and names a key or Shift
// alone ("t", "shift+t", "shift+1", "space", "enter", "shift"). Parts are read
// as set_hotkey reads them; a part it does not know counts as a key.
bool fires_while_typing(const std::string& hotkey_string);

// Whether the combination set_hotkey puts in effect for this text (after its
// fallbacks) is made of modifiers only ("ctrl+shift"): only the presses of
// such a combination may be followed by HotkeyEvent::cancelled.
bool is_modifier_only(const std::string& hotkey_string);

// Watches the desktop's keyboard for one key combination ("ctrl+shift",
// "ctrl+alt+g", ...) and reports when it becomes held and when it stops being
// held. Reports are debounced against key bounce and auto-repeat (0.3 s
// between two reported presses, and between two reported releases).
//
// A combination that names a key needs its keys held, and other keys held
// beside them do not matter. A combination of modifiers only is part of many
// shortcuts (Ctrl+Shift+Right selects a word), so any other key makes the
// chord a shortcut: one that goes down while the combination is held cancels
// the press reported (HotkeyEvent::cancelled, and no release follows), and a
// key other than a modifier that is already down when the combination
// completes keeps the press from being reported. Either way the chord stays a
// shortcut until the combination is no longer held. A key that went down
// more than 2 s before (without a repeat since) does not count: its release
// is taken for lost, as happens when the system locks the screen or an
// elevated window takes the focus.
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
    // character need that key. A text that names nothing usable, or a
    // combination that fires while typing (fires_while_typing), falls back
    // to "ctrl+shift" with a warning; never fails.
    void set_hotkey(const std::string& hotkey_string);

    // Starts from a clean state (nothing held, nothing active, no debounce
    // history) with a new platform listener. When the desktop offers no
    // listener a warning says why and the manager stays idle; nothing else
    // fails.
    void start_listening(std::function<void(HotkeyEvent)> callback);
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

    // With m_lock held.
    bool combination_held() const;
    bool part_of_combination(const platform::Key& key) const;
    bool other_key_held(double now) const;
    bool debounced(double now, const std::optional<double>& last) const;
    void run_callback(HotkeyEvent event);

    ListenerFactory m_factory;
    Clock m_clock;
    std::unique_ptr<platform::KeyboardListener> m_listener;
    std::atomic<bool> m_listening{false};
    // Listener thread only: the keys held, with the time of their latest
    // press (a repeat renews it), and whether the chord held now is a
    // shortcut (modifier-only combinations).
    std::unordered_map<platform::Key, double> m_current_keys;
    bool m_chord_is_shortcut = false;
    std::function<void(HotkeyEvent)> m_hotkey_callback;

    mutable std::mutex m_lock;
    // The combination; replaced by set_hotkey, read on the listener thread.
    std::vector<KeySet> m_required_groups;
    KeySet m_required_keys;
    bool m_modifier_only = false;
    std::string m_hotkey;
    bool m_is_active = false;
    bool m_callback_in_progress = false;
    // Times of the last reported press and release; none since the start.
    std::optional<double> m_last_press_time;
    std::optional<double> m_last_release_time;
    const double m_debounce_delay = 0.3;
    // How long a key held before a modifier-only combination still makes
    // the chord a shortcut.
    const double m_held_key_memory = 2.0;
};

} // namespace murmo::desktop
