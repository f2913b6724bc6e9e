#include "platform/keyboard_listener.h"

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
    case KeyName::other: break;
    }
    return "";
}

void append_utf8(std::string& out, char32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

} // namespace

char32_t to_lower_char(char32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u >= 'A' && u <= 'Z') return c + 0x20;
    if (u < 0xC0) return c;
    // Latin-1: À..Þ except the multiplication sign.
    if (u <= 0xDE) return u == 0xD7 ? c : c + 0x20;
    // Latin Extended-A pairs upper/lower as even/odd, shifted by one in the
    // two runs that start on an odd code point.
    if (u >= 0x100 && u <= 0x137) return (u % 2 == 0) ? c + 1 : c;
    if (u >= 0x139 && u <= 0x148) return (u % 2 == 1) ? c + 1 : c;
    if (u >= 0x14A && u <= 0x177) return (u % 2 == 0) ? c + 1 : c;
    if (u == 0x178) return U'\u00FF';
    if (u >= 0x179 && u <= 0x17E) return (u % 2 == 1) ? c + 1 : c;
    // Greek capitals (0x3A2 is unassigned), Cyrillic capitals.
    if (u >= 0x391 && u <= 0x3A9 && u != 0x3A2) return c + 0x20;
    if (u >= 0x400 && u <= 0x40F) return c + 0x50;
    if (u >= 0x410 && u <= 0x42F) return c + 0x20;
    return c;
}

Key Key::of_char(char32_t c) {
    Key key;
    key.name = KeyName::character;
    key.value = static_cast<std::uint32_t>(to_lower_char(c));
    return key;
}

std::string Key::describe() const {
    if (name == KeyName::character) {
        std::string out;
        append_utf8(out, static_cast<char32_t>(value));
        return out;
    }
    if (name == KeyName::other) {
        char text[24];
        std::snprintf(text, sizeof text, "code 0x%x", static_cast<unsigned>(value));
        return text;
    }
    return key_name_text(name);
}

Key KeyStateFolder::press(std::uint32_t physical, const Key& key) {
    const auto [it, inserted] = _down.try_emplace(physical, key);
    if (inserted) {
        ++_held[key];
    }
    // A repeat keeps the identity its first press had.
    return it->second;
}

std::optional<Key> KeyStateFolder::release(std::uint32_t physical) {
    const auto it = _down.find(physical);
    if (it == _down.end()) {
        return std::nullopt;
    }
    const Key key = it->second;
    _down.erase(it);
    const auto held = _held.find(key);
    if (held != _held.end() && --held->second > 0) {
        return std::nullopt;
    }
    if (held != _held.end()) {
        _held.erase(held);
    }
    return key;
}

void KeyStateFolder::clear() {
    _down.clear();
    _held.clear();
}

} // namespace murmo::platform
