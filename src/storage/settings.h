#pragma once

#include "storage/public_config.h"
#include "storage/settings_keys.h"
#include "storage/settings_values.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::storage {

using Json = nlohmann::ordered_json;

inline constexpr int kStorageSecurityVersion = 1;

// The defaults, in the order they are written to "config.json".
const Json& default_settings();

// Legacy-tolerant boolean reading of a stored value.
bool coerce_bool(const Json& value, bool default_value);

// Integer reading that tolerates the forms older files used ("1", 1.0,
// true); anything unreadable is 0.
int to_int(const Json& value);

// Whether a hotkey text such as "ctrl+shift" or "alt+space" is acceptable:
// a modifier other than Shift, with a key or with another modifier.
bool is_valid_hotkey(std::string_view text);

class Settings;

struct SettingsOptions {
    // "config.json" in the data folder when absent.
    std::optional<std::filesystem::path> file;
    // Folder holding the program (for its ".env" and a legacy "data/config.json");
    // taken from the running executable when absent.
    std::optional<std::filesystem::path> app_dir;
    // One-time protection of older plaintext files and tokens; run by the
    // constructor after loading. Absent: nothing is migrated.
    std::function<void(Settings&)> security_migration;
    // Build-time backend values; the generated ones when absent.
    std::optional<PublicConfig> public_config;
};

// Every user preference and small persistent state in one JSON map backed by
// "config.json". All operations are thread-safe; nothing is written until
// save(), which replaces the file atomically.
class Settings {
public:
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

    // The keys are those of storage/settings_keys.h. The one-argument reads
    // fall back to the key's default in default_settings(); the others to
    // what the caller passes.

    // The stored value; the key's default when it is absent (null for a key
    // without one).
    Json get(std::string_view key) const;
    Json get(std::string_view key, const Json& default_value) const;
    // The stored value read as a flag (see coerce_bool); the key's default
    // when it is absent or unreadable, false for a key without a flag default.
    bool get_bool(std::string_view key) const;
    bool get_bool(std::string_view key, bool default_value) const;
    // The stored text; the key's default when the key is absent or holds no
    // text, "" for a key without a text default.
    std::string get_string(std::string_view key) const;
    std::string get_string(std::string_view key, const std::string& fallback) const;
    bool contains(std::string_view key) const;
    void set(std::string_view key, Json value);
    void remove(std::string_view key);

    // The closed-set settings. A stored value that is not one of the set
    // reads as the default, as loading would repair it; "message_format_mode"
    // is compared trimmed and lower-cased, like its readers always did. The
    // setters only change the map: save() writes it.
    ActivationMode activation_mode() const;
    Theme theme() const;
    CorrectionStyle correction_style() const;
    MessageFormatMode message_format_mode() const;
    void set_activation_mode(ActivationMode mode);
    void set_theme(Theme theme);
    void set_correction_style(CorrectionStyle style);
    void set_message_format_mode(MessageFormatMode mode);

    bool is_security_ready() const;
    std::string get_security_migration_error() const;
    std::string get_groq_api_key() const;
    // Throws std::runtime_error when OPENAI_API_KEY is absent or empty.
    std::string get_api_key() const;

    const std::filesystem::path& file_path() const { return m_path; }

private:
    void load_environment_files();
    void check_public_config();
    void migrate_legacy_config_file();
    void ensure_device_id();
    // Each returns the error of a failed save, for the caller to report
    // once the lock is released.
    std::optional<std::string> load_locked();
    std::optional<std::string> save_locked();
    void report_save_failure(const std::string& error) const;
    void keep_unreadable_copy() const;

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
    std::optional<std::filesystem::path> m_app_dir;
    PublicConfig m_public_config;
    Json m_data;
    bool m_unsaved_changes = false;
    std::function<void(const std::string& error)> m_save_failure_handler;
};

} // namespace murmo::storage
