#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murmo::platform {

// What a key is, independent of the keyboard layout's shift levels.
// Modifiers come in their left, right and generic forms (the generic form is
// what a system reports when it cannot tell the sides apart); keys that type a
// character are named by the character they type without modifiers, in lower
// case, so Ctrl+G and Shift+G are both the "g" key; everything else is named
// by the system's own code (an X keysym, a Windows virtual-key code).
enum class KeyName : std::uint8_t {
    other,  // a key known only by its code
    character,
    ctrl, ctrl_l, ctrl_r,
    shift, shift_l, shift_r,
    alt, alt_l, alt_r,
    cmd, cmd_l, cmd_r,
    space, enter, tab, esc,
    // A button of the mouse (its number in `value`), reported as a press and
    // a release at once where the desktop tells them: Ctrl+Shift+click is a
    // shortcut like Ctrl+Shift+Right.
    pointer_button,
};

struct Key {
    KeyName name = KeyName::other;
    // The character (a Unicode code point, lower case) for KeyName::character,
    // the system's code for KeyName::other, 0 otherwise.
    std::uint32_t value = 0;

    constexpr Key() = default;
    // A named key (a modifier variant or one of the special keys).
    constexpr Key(KeyName key_name) : name(key_name) {}  // NOLINT(google-explicit-constructor)

    // The key that types `c`; upper-case letters give the same key as their
    // lower-case form.
    static Key of_char(char32_t c);
    static constexpr Key of_code(std::uint32_t code) {
        Key key;
        key.name = KeyName::other;
        key.value = code;
        return key;
    }

    friend constexpr bool operator==(const Key&, const Key&) = default;

    // For log lines and test messages: "ctrl_l", "g", "code 0xffbe".
    std::string describe() const;
};


} // namespace murmo::platform

template <>
struct std::hash<murmo::platform::Key> {
    std::size_t operator()(const murmo::platform::Key& key) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(key.name) << 32) | key.value);
    }
};

namespace murmo::platform {

// Receives the key presses and releases of the whole desktop on a thread of
// its own without consuming them: every other application still gets its keys.
// A key held down may repeat its press (where the system auto-repeats) but a
// release is reported once, and only for a key that was reported pressed.
class KeyboardListener {
public:
    using KeyCallback = std::function<void(const Key&)>;

    virtual ~KeyboardListener() = default;

    // Starts the listener thread. Returns false, with last_error() saying why,
    // when the desktop offers no way to listen (no X11 display, a server
    // without the needed extension, a refused hook). Calling it while running
    // does nothing and returns true.
    virtual bool start(KeyCallback on_press, KeyCallback on_release) = 0;
    // Stops and joins the thread; no callback runs once it returns. Safe to
    // call twice or without start(). Must not be called from a callback.
    virtual void stop() = 0;
    virtual std::string last_error() const = 0;
};

// For systems without a global keyboard: never starts.
class NullKeyboardListener final : public KeyboardListener {
public:
    bool start(KeyCallback, KeyCallback) override { return false; }
    void stop() override {}
    std::string last_error() const override { return "this system offers no global keyboard listener"; }
};

// Turns the raw down/up stream of physical keys into the reports a listener
// gives: a press for every down event (repeats included), a release only for a
// key that is down, and, when two physical keys share an identity (the main
// and keypad Enter), the release only once the last of them goes up. Duplicate
// or stray releases, which some event sources deliver, are dropped.
class KeyStateFolder {
public:
    // The identity to report as pressed: `key`, or for a repeat the identity
    // the first press of that physical key had.
    Key press(std::uint32_t physical, const Key& key);
    // The identity to report as released (the one its press had, even when
    // the layout changed meanwhile), or nothing.
    std::optional<Key> release(std::uint32_t physical);
    void clear();

private:
    std::unordered_map<std::uint32_t, Key> m_down;  // physical code -> identity
    std::unordered_map<Key, int> m_held;  // identity -> physical keys down
};

// Linux: X11 through XInput2 raw key events. Windows: a low-level keyboard
// hook.
std::unique_ptr<KeyboardListener> make_keyboard_listener();

} // namespace murmo::platform
