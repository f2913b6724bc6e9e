#include "desktop/hotkey_manager.h"

#include "base/unicode.h"
#include "base/logging.h"
#include "base/text.h"

#include <chrono>
#include <exception>
#include <string_view>

namespace murmo::desktop {
namespace {

using platform::Key;
using platform::KeyName;

constexpr const char* kFallbackHotkey = "ctrl+shift";

constexpr auto log = &base::component_logger<"desktop.hotkey">;

// The manager whose callback runs on this thread, if any: the listener cannot
// be stopped from inside its own callback (that would join its own thread).
thread_local const HotkeyManager* t_in_callback = nullptr;

double wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

// The code point when `text` is exactly one well-formed UTF-8 character that
// is not a control character.
std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t end = 0;
    bool valid = true;
    const char32_t c = base::decode_utf8(text, end, valid);
    if (!valid || end != text.size() || c < 0x20 || c == 0x7F) return std::nullopt;
    return c;
}

std::optional<std::unordered_set<Key>> modifier_group(std::string_view part) {
    if (part == "ctrl") return std::unordered_set<Key>{KeyName::ctrl_l, KeyName::ctrl_r, KeyName::ctrl};
    if (part == "shift") return std::unordered_set<Key>{KeyName::shift_l, KeyName::shift_r, KeyName::shift};
    if (part == "alt") return std::unordered_set<Key>{KeyName::alt_l, KeyName::alt_r, KeyName::alt};
    if (part == "win" || part == "cmd") return std::unordered_set<Key>{KeyName::cmd, KeyName::cmd_l, KeyName::cmd_r};
    return std::nullopt;
}

std::optional<Key> named_key(std::string_view part) {
    if (part == "space") return Key(KeyName::space);
    if (part == "enter") return Key(KeyName::enter);
    if (part == "tab") return Key(KeyName::tab);
    if (part == "esc") return Key(KeyName::esc);
    if (const auto c = single_character(part)) return Key::of_char(*c);
    return std::nullopt;
}

struct ParsedHotkey {
    std::vector<std::unordered_set<Key>> groups;
    std::unordered_set<Key> keys;
    std::vector<std::string> unknown;
    // Ctrl, Alt or Win among the groups: typing never holds them.
    bool beyond_shift = false;
};

ParsedHotkey parse(const std::string& text) {
    ParsedHotkey parsed;
    const std::string lowered = base::to_lower_ascii(text);
    std::string_view rest = lowered;
    for (;;) {
        const auto plus = rest.find('+');
        const std::string part = base::trim(rest.substr(0, plus));
        if (!part.empty()) {
            if (auto group = modifier_group(part)) {
                parsed.beyond_shift = parsed.beyond_shift || part != "shift";
                parsed.groups.push_back(std::move(*group));
            } else if (const auto key = named_key(part)) {
                parsed.keys.insert(*key);
            } else {
                parsed.unknown.emplace_back(part);
            }
        }
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    return parsed;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out + "]";
}

bool typing_combination(const ParsedHotkey& parsed) {
    if (parsed.beyond_shift) return false;
    return !parsed.keys.empty() || !parsed.unknown.empty() || !parsed.groups.empty();
}

// The combination set_hotkey installs for a text, and the warning that says
// why it is not the text's own (empty when it is).
struct ResolvedHotkey {
    ParsedHotkey parsed;
    std::string in_effect;
    std::string warning;
};

ResolvedHotkey resolve(const std::string& text) {
    ResolvedHotkey resolved{parse(text), text, {}};
    const ParsedHotkey& parsed = resolved.parsed;
    const std::size_t known = parsed.groups.size() + parsed.keys.size();
    if (known == 0 || (!parsed.unknown.empty() && known <= 1)) {
        resolved.warning = "Invalid hotkey '" + text + "' (parts: " + join_parts(parsed.unknown) +
                           "). Falling back to ctrl+shift.";
    } else if (typing_combination(parsed)) {
        resolved.warning = "Hotkey '" + text + "' would fire while typing. Falling back to ctrl+shift.";
    }
    if (!resolved.warning.empty()) {
        resolved.parsed = parse(kFallbackHotkey);
        resolved.in_effect = kFallbackHotkey;
    }
    return resolved;
}

bool is_modifier(const Key& key) {
    switch (key.name) {
    case KeyName::ctrl:
    case KeyName::ctrl_l:
    case KeyName::ctrl_r:
    case KeyName::shift:
    case KeyName::shift_l:
    case KeyName::shift_r:
    case KeyName::alt:
    case KeyName::alt_l:
    case KeyName::alt_r:
    case KeyName::cmd:
    case KeyName::cmd_l:
    case KeyName::cmd_r: return true;
    default: return false;
    }
}

const char* event_name(HotkeyEvent event) {
    switch (event) {
    case HotkeyEvent::pressed: return "press";
    case HotkeyEvent::released: return "release";
    case HotkeyEvent::cancelled: return "cancel";
    }
    return "";
}

} // namespace

bool fires_while_typing(const std::string& hotkey_string) { return typing_combination(parse(hotkey_string)); }

bool is_modifier_only(const std::string& hotkey_string) {
    const ResolvedHotkey resolved = resolve(hotkey_string);
    return resolved.parsed.keys.empty() && !resolved.parsed.groups.empty();
}

HotkeyManager::HotkeyManager(ListenerFactory factory, Clock clock)
    : m_factory(factory ? std::move(factory) : ListenerFactory(&platform::make_keyboard_listener)),
      m_clock(clock ? std::move(clock) : Clock(&wall_clock_seconds)) {}

HotkeyManager::~HotkeyManager() { stop_listening(); }

void HotkeyManager::set_hotkey(const std::string& hotkey_string) {
    ResolvedHotkey resolved = resolve(hotkey_string);
    if (!resolved.warning.empty()) log()->warn(resolved.warning);
    {
        std::lock_guard lock(m_lock);
        m_modifier_only = resolved.parsed.keys.empty() && !resolved.parsed.groups.empty();
        m_required_groups = std::move(resolved.parsed.groups);
        m_required_keys = std::move(resolved.parsed.keys);
        m_hotkey = resolved.in_effect;
    }
    log()->info("Hotkey set to: {}", resolved.in_effect);
}

void HotkeyManager::start_listening(std::function<void(HotkeyEvent)> callback) {
    if (t_in_callback == this) {
        log()->error("Hotkey listener cannot be restarted from its own callback; ignored");
        return;
    }
    // The old listener goes first: its thread must be gone before the state
    // it touches is reset.
    if (m_listener) {
        m_listener->stop();
        m_listener.reset();
        m_listening.store(false);
    }
    m_hotkey_callback = std::move(callback);
    m_current_keys.clear();
    m_chord_is_shortcut = false;
    {
        std::lock_guard lock(m_lock);
        m_is_active = false;
        m_callback_in_progress = false;
        m_last_press_time.reset();
        m_last_release_time.reset();
    }

    // Without a listener the application goes on without its hotkey; the
    // window's record button still works.
    std::unique_ptr<platform::KeyboardListener> listener;
    try {
        listener = m_factory();
        if (!listener) {
            log()->warn("Global hotkey unavailable: this system offers no keyboard listener");
            return;
        }
        const bool started = listener->start([this](const Key& key) { on_press(key); },
                                             [this](const Key& key) { on_release(key); });
        if (!started) {
            log()->warn("Global hotkey unavailable: {}", listener->last_error());
            return;
        }
    } catch (const std::exception& e) {
        log()->warn("Global hotkey unavailable: {}", e.what());
        return;
    }
    m_listener = std::move(listener);
    m_listening.store(true);
    log()->info("Hotkey listener started");
}

void HotkeyManager::stop_listening() {
    if (t_in_callback == this) {
        log()->error("Hotkey listener cannot be stopped from its own callback; ignored");
        return;
    }
    if (!m_listener) return;
    m_listener->stop();
    m_listener.reset();
    m_listening.store(false);
    log()->info("Hotkey listener stopped");
}

bool HotkeyManager::combination_held() const {
    // Before any set_hotkey there is no combination, and nothing matches it.
    if (m_required_keys.empty() && m_required_groups.empty()) return false;
    for (const Key& key : m_required_keys) {
        if (!m_current_keys.contains(key)) return false;
    }
    for (const KeySet& group : m_required_groups) {
        bool any = false;
        for (const Key& key : group) {
            if (m_current_keys.contains(key)) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    return true;
}

bool HotkeyManager::part_of_combination(const Key& key) const {
    if (m_required_keys.contains(key)) return true;
    for (const KeySet& group : m_required_groups) {
        if (group.contains(key)) return true;
    }
    return false;
}

bool HotkeyManager::other_key_held(double now) const {
    for (const auto& [key, pressed_at] : m_current_keys) {
        if (is_modifier(key) || part_of_combination(key)) continue;
        // A clock stepped back keeps the key counted.
        if (now - pressed_at < m_held_key_memory) return true;
    }
    return false;
}

bool HotkeyManager::debounced(double now, const std::optional<double>& last) const {
    if (!last) return false;
    // A clock stepped back (time synchronisation) must not silence the
    // hotkey until it catches up again.
    const double elapsed = now - *last;
    return elapsed >= 0.0 && elapsed < m_debounce_delay;
}

void HotkeyManager::on_press(const Key& key) {
    const double now = m_clock();
    m_current_keys[key] = now;
    HotkeyEvent event = HotkeyEvent::pressed;
    {
        std::lock_guard lock(m_lock);
        if (m_modifier_only && !part_of_combination(key)) {
            // A key beside a combination of modifiers: a shortcut.
            if (!combination_held()) return;
            m_chord_is_shortcut = true;
            if (!m_is_active || m_callback_in_progress) return;
            m_is_active = false;
            m_callback_in_progress = true;
            event = HotkeyEvent::cancelled;
        } else {
            if (!combination_held()) return;
            if (m_modifier_only) {
                if (m_chord_is_shortcut) return;
                // The combination completed around a key held already
                // (T held, then Ctrl+Shift).
                if (other_key_held(now)) {
                    m_chord_is_shortcut = true;
                    return;
                }
            }
            if (debounced(now, m_last_press_time)) return;
            if (m_is_active || m_callback_in_progress) return;
            m_is_active = true;
            m_callback_in_progress = true;
            m_last_press_time = now;
        }
    }
    run_callback(event);
}

void HotkeyManager::on_release(const Key& key) {
    m_current_keys.erase(key);
    {
        std::lock_guard lock(m_lock);
        const bool held = combination_held();
        if (!held) m_chord_is_shortcut = false;
        if (!m_is_active || held) return;
    }
    const double now = m_clock();
    {
        std::lock_guard lock(m_lock);
        if (debounced(now, m_last_release_time)) return;
        if (!m_is_active || m_callback_in_progress) return;
        m_callback_in_progress = true;
        m_is_active = false;
        m_last_release_time = now;
    }
    run_callback(HotkeyEvent::released);
}

void HotkeyManager::run_callback(HotkeyEvent event) {
    if (m_hotkey_callback) {
        const HotkeyManager* outer = t_in_callback;
        t_in_callback = this;
        try {
            m_hotkey_callback(event);
        } catch (const std::exception& e) {
            log()->error("Error in hotkey callback ({}): {}", event_name(event), e.what());
        } catch (...) {
            log()->error("Error in hotkey callback ({}): unknown exception", event_name(event));
        }
        t_in_callback = outer;
    }
    std::lock_guard lock(m_lock);
    m_callback_in_progress = false;
}

bool HotkeyManager::is_active() const {
    std::lock_guard lock(m_lock);
    return m_is_active;
}

bool HotkeyManager::is_listening() const { return m_listening.load(); }

std::string HotkeyManager::hotkey() const {
    std::lock_guard lock(m_lock);
    return m_hotkey;
}

} // namespace murmo::desktop
