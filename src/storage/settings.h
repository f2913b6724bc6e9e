#pragma once

#include "storage/public_config.h"
#include "storage/setting.h"
#include "storage/settings_keys.h"
#include "storage/settings_observers.h"
#include "storage/settings_values.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace murmo::storage {

inline constexpr int kStorageSecurityVersion = 1;

// The defaults, in the order they are written to "config.json".
const Json& default_settings();

// Whether a hotkey text such as "ctrl+shift" or "alt+space" is acceptable:
// a modifier other than Shift, with a key or with another modifier.
bool is_valid_hotkey(std::string_view text);

class Settings;

struct SettingsOptions {
    // "config.json" in the data folder when absent.
    std::optional<std::filesystem::path> file;
    // One-time protection of older plaintext files and tokens; run by the
    // constructor after loading. Absent: nothing is migrated.
    std::function<void(Settings&)> security_migration;
};

// Every user preference and small persistent state in one JSON map backed by
// "config.json", read and written through the settings of
// storage/settings_keys.h. All operations are thread-safe; nothing is
// written until save(), which replaces the file atomically.
//
// Each change of a value (a set() to another value, a remove(), a load()
// that finds another value) is announced to the key's subscribers, once the
// store's lock is released, on the thread that made the change.
class Settings {
public:
    // Creates the data folder, loads the file and runs the security
    // migration. The start-up steps around it are in settings_startup.h.
    explicit Settings(std::optional<std::filesystem::path> file = std::nullopt);
    explicit Settings(SettingsOptions options);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Merges the file into the map; never throws.
    void load();
    // Writes the whole map; logs and returns false on failure. The tokens
    // older versions kept ("access_token", "refresh_token") are never
    // written, but stay in the map until the security migration removes them.
    bool save();
    // Called, outside the store's lock, with the error's text each time a
    // save fails, the store's own saves included. Replaces any earlier
    // handler; an empty function removes it.
    void set_save_failure_handler(std::function<void(const std::string& error)> handler);
    // True from a failed save until the next successful one (failures during
    // construction included); the values stay in memory meanwhile and the
    // next successful save writes them.
    bool has_unsaved_changes() const;

    // The stored value as the setting reads it; its fallback when absent.
    // Never fails: a value that does not read as the setting's type is its
    // fallback.
    template <class T>
    T get(const Setting<T>& setting) const noexcept;
    // Only changes the map: save() writes it.
    template <class T>
    void set(const Setting<T>& setting, std::type_identity_t<T> value);
    template <class T>
    bool contains(const Setting<T>& setting) const noexcept {
        return contains_key(setting.key);
    }
    template <class T>
    void remove(const Setting<T>& setting) {
        remove_key(setting.key);
    }
    // `callback` runs after each change of the setting's value.
    template <class T>
    [[nodiscard]] Subscription subscribe(const Setting<T>& setting, std::function<void()> callback) {
        return m_observers->add(std::string(setting.key), std::move(callback));
    }

    bool is_security_ready() const noexcept;
    std::string get_security_migration_error() const noexcept;
    std::string get_groq_api_key() const;
    // Throws std::runtime_error when OPENAI_API_KEY is absent or empty.
    std::string get_api_key() const;

    const std::filesystem::path& file_path() const { return m_path; }

private:
    std::optional<Json> stored(std::string_view key) const noexcept;
    void store(std::string_view key, Json value);
    bool contains_key(std::string_view key) const noexcept;
    void remove_key(std::string_view key);
    // Each returns the error of a failed save, for the caller to report
    // once the lock is released.
    std::optional<std::string> load_locked(std::vector<std::string>& changed);
    std::optional<std::string> save_locked();
    void report_save_failure(const std::string& error) const;
    void keep_unreadable_copy() const;

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
    Json m_data;
    bool m_unsaved_changes = false;
    std::function<void(const std::string& error)> m_save_failure_handler;
    std::shared_ptr<SettingsObservers> m_observers = std::make_shared<SettingsObservers>();
};

template <class T>
T Settings::get(const Setting<T>& setting) const noexcept {
    const std::optional<Json> value = stored(setting.key);
    return value ? setting.read(*value, setting.fallback) : setting.fallback_value();
}

template <class T>
void Settings::set(const Setting<T>& setting, std::type_identity_t<T> value) {
    store(setting.key, SettingCodec<T>::write(value));
}

} // namespace murmo::storage
