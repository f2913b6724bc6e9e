#include "platform/keyboard_listener.h"

#include "base/unicode.h"

#include <cstdio>

namespace murmo::platform {
namespace {

const char* key_name_text(KeyName name) {
    switch (name) {
    case KeyName::ctrl: return "ctrl";
    case KeyName::ctrl_l: return "ctrl_l";
    case KeyName::ctrl_r: return "ctrl_r";
    case KeyName::shift: return "shift";
    case KeyName::shift_l: return "shift_l";
    case KeyName::shift_r: return "shift_r";
    case KeyName::alt: return "alt";
    case KeyName::alt_l: return "alt_l";
    case KeyName::alt_r: return "alt_r";
    case KeyName::cmd: return "cmd";
    case KeyName::cmd_l: return "cmd_l";
    case KeyName::cmd_r: return "cmd_r";
    case KeyName::space: return "space";
    case KeyName::enter: return "enter";
    case KeyName::tab: return "tab";
    case KeyName::esc: return "esc";
    case KeyName::character:
    case KeyName::other:
    case KeyName::pointer_button: break;
    }
    return "";
}


} // namespace

Key Key::of_char(char32_t c) {
    Key key;
    key.name = KeyName::character;
    key.value = static_cast<std::uint32_t>(base::to_lower_char(c));
    return key;
}

std::string Key::describe() const {
    if (name == KeyName::character) {
        std::string out;
        base::append_utf8(out, static_cast<char32_t>(value));
        return out;
    }
    if (name == KeyName::other) {
        char text[24];
        std::snprintf(text, sizeof text, "code 0x%x", static_cast<unsigned>(value));
        return text;
    }
    if (name == KeyName::pointer_button) return "button " + std::to_string(value);
    return key_name_text(name);
}

Key KeyStateFolder::press(std::uint32_t physical, const Key& key) {
    const auto [it, inserted] = m_down.try_emplace(physical, key);
    if (inserted) {
        ++m_held[key];
    }
    // A repeat keeps the identity its first press had.
    return it->second;
}

std::optional<Key> KeyStateFolder::release(std::uint32_t physical) {
    const auto it = m_down.find(physical);
    if (it == m_down.end()) {
        return std::nullopt;
    }
    const Key key = it->second;
    m_down.erase(it);
    const auto held = m_held.find(key);
    if (held != m_held.end() && --held->second > 0) {
        return std::nullopt;
    }
    if (held != m_held.end()) {
        m_held.erase(held);
    }
    return key;
}

void KeyStateFolder::clear() {
    m_down.clear();
    m_held.clear();
}

} // namespace murmo::platform
