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

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = base::get_logger("desktop.hotkey");
    return logger;
}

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

} // namespace

HotkeyManager::HotkeyManager(ListenerFactory factory, Clock clock)
    : m_factory(factory ? std::move(factory) : ListenerFactory(&platform::make_keyboard_listener)),
      m_clock(clock ? std::move(clock) : Clock(&wall_clock_seconds)) {}

HotkeyManager::~HotkeyManager() { stop_listening(); }

void HotkeyManager::set_hotkey(const std::string& hotkey_string) {
    ParsedHotkey parsed = parse(hotkey_string);
    std::string in_effect = hotkey_string;
    const std::size_t known = parsed.groups.size() + parsed.keys.size();
    if (known == 0 || (!parsed.unknown.empty() && known <= 1)) {
        log()->warn("Invalid hotkey '{}' (parts: {}). Falling back to ctrl+shift.", hotkey_string,
                    join_parts(parsed.unknown));
        parsed = parse(kFallbackHotkey);
        in_effect = kFallbackHotkey;
    }
    {
        std::lock_guard lock(m_lock);
        m_required_groups = std::move(parsed.groups);
        m_required_keys = std::move(parsed.keys);
        m_hotkey = in_effect;
    }
    log()->info("Hotkey set to: {}", in_effect);
}

void HotkeyManager::start_listening(std::function<void(bool)> callback) {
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

bool HotkeyManager::debounced(double now, const std::optional<double>& last) const {
    if (!last) return false;
    // A clock stepped back (time synchronisation) must not silence the
    // hotkey until it catches up again.
    const double elapsed = now - *last;
    return elapsed >= 0.0 && elapsed < m_debounce_delay;
}

void HotkeyManager::on_press(const Key& key) {
    m_current_keys.insert(key);
    {
        std::lock_guard lock(m_lock);
        if (!combination_held()) return;
    }
    const double now = m_clock();
    {
        std::lock_guard lock(m_lock);
        if (debounced(now, m_last_press_time)) return;
        if (m_is_active || m_callback_in_progress) return;
        m_is_active = true;
        m_callback_in_progress = true;
        m_last_press_time = now;
    }
    run_callback(true);
}

void HotkeyManager::on_release(const Key& key) {
    m_current_keys.erase(key);
    {
        std::lock_guard lock(m_lock);
        if (!m_is_active) return;
        if (combination_held()) return;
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
    run_callback(false);
}

void HotkeyManager::run_callback(bool pressed) {
    if (m_hotkey_callback) {
        const HotkeyManager* outer = t_in_callback;
        t_in_callback = this;
        try {
            m_hotkey_callback(pressed);
        } catch (const std::exception& e) {
            log()->error("Error in hotkey callback ({}): {}", pressed ? "press" : "release", e.what());
        } catch (...) {
            log()->error("Error in hotkey callback ({}): unknown exception", pressed ? "press" : "release");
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
