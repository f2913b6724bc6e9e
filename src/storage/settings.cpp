#include "storage/settings.h"

#include "storage/file_io.h"

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "storage/paths.h"
#include "base/text.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"storage.settings">;

template <class Visit>
void for_each_written_setting(Visit&& visit) {
    std::apply([&visit](const auto*... setting) { (visit(*setting), ...); }, key::kWrittenWithDefault);
}

template <class S>
using ValueOf = typename std::remove_cvref_t<S>::Value;

Json make_defaults() {
    Json d = Json::object();
    for_each_written_setting([&d](const auto& setting) {
        d[setting.key] = SettingCodec<ValueOf<decltype(setting)>>::write(setting.fallback_value());
    });
    return d;
}

// Keys where older versions kept the session tokens. They stay in memory
// until the storage security migration has moved them, and never reach the
// file.
constexpr std::string_view kLegacyTokenKeys[] = {key::access_token.key, key::refresh_token.key};

// Larger settings files are not read: no real one comes near it.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// The file's bytes, or nothing when it holds more than `limit` bytes; reads
// at most one chunk past the limit.
std::optional<std::string> read_at_most(const fs::path& path, std::size_t limit) {
    base::ReadFileResult read = base::read_file_at_most(path, limit);
    if (read.error == base::ReadFileError::too_large) return std::nullopt;
    if (read.error) throw std::runtime_error("cannot read " + path_to_utf8(path));
    return std::move(read.bytes);
}

std::string serialize(const Json& data) {
    // Invalid UTF-8 inside a string is replaced instead of throwing, so one damaged value cannot
    // block every save or a log message.
    return data.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
    // Text is returned bare, without JSON quotes; other values appear as their JSON form.
    return value.is_string() ? value.get<std::string>() : serialize(value);
}

bool is_legacy_token_key(std::string_view key) {
    for (std::string_view legacy : kLegacyTokenKeys) {
        if (key == legacy) return true;
    }
    return false;
}

// Stores every flag of the defaults that is not true or false as its
// reading; returns whether anything changed.
bool normalise_flags(Json& data) {
    bool changed = false;
    for_each_written_setting([&](const auto& setting) {
        if constexpr (std::is_same_v<ValueOf<decltype(setting)>, bool>) {
            Json& stored = data[setting.key];
            if (!stored.is_boolean()) {
                stored = coerce_bool(stored, setting.fallback);
                changed = true;
            }
        }
    });
    return changed;
}

// Puts every closed-set setting whose stored value is not one of its values
// back to its default, and stores a folded one as its readers take it;
// returns whether anything changed.
bool repair_closed_settings(Json& data) {
    bool changed = false;
    for_each_written_setting([&](const auto& setting) {
        using Value = ValueOf<decltype(setting)>;
        if constexpr (kIsClosedSet<Value>) {
            Json& stored = data[setting.key];
            if (auto text = SettingCodec<Value>::text_of(stored)) {
                if (*text != stored.get_ref<const std::string&>()) {
                    stored = std::move(*text);
                    changed = true;
                }
                return;
            }
            log()->warn("Invalid {} '{}'. Resetting to default.", setting.key, describe(stored));
            stored = SettingCodec<Value>::write(setting.fallback_value());
            changed = true;
        }
    });
    return changed;
}

// The keys whose value in `after` is not the one in `before`.
std::vector<std::string> changed_keys(const Json& before, const Json& after) {
    std::vector<std::string> changed;
    for (const auto& [key, value] : after.items()) {
        const auto old = before.find(key);
        if (old == before.end() || *old != value) changed.push_back(key);
    }
    for (const auto& [key, value] : before.items()) {
        if (!after.contains(key)) changed.push_back(key);
    }
    return changed;
}

} // namespace

// Built on first use, which C++ makes safe across threads, and never changed afterwards. That is
// why it can be read without the settings mutex and why references into it stay valid.
const Json& default_settings() {
    static const Json defaults = make_defaults();
    return defaults;
}

bool is_valid_hotkey(std::string_view text) {
    static constexpr std::string_view modifiers[] = {"alt", "cmd", "win", "ctrl", "shift"};
    static constexpr std::string_view named_keys[] = {"esc", "tab", "enter", "space"};
    auto is_one_of = [](std::string_view part, const auto& list) {
        for (std::string_view item : list) {
            if (part == item) return true;
        }
        return false;
    };

    int modifier_parts = 0;
    int shift_parts = 0;
    int key_parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string part = base::to_lower_ascii(base::trim(text.substr(start, end - start)));
        start = end + 1;
        if (part.empty()) continue;
        if (is_one_of(part, modifiers)) {
            ++modifier_parts;
            if (part == "shift") ++shift_parts;
        } else if (is_one_of(part, named_keys) || base::utf8_prefix(part, 1).size() == part.size()) {
            ++key_parts;  // a named key or a single character
        } else {
            return false;
        }
    }
    if (modifier_parts == 0) return false;
    // Shift alone beside a key (or beside itself) is held for every capital
    // letter: such a hotkey would start dictations while the user types.
    if (shift_parts == modifier_parts) return false;
    return key_parts > 0 || modifier_parts >= 2;
}

Settings::Settings(std::optional<fs::path> file) : Settings(SettingsOptions{std::move(file), {}}) {}

Settings::Settings(SettingsOptions options)
    : m_path(options.file ? *options.file : get_config_path()), m_data(default_settings()) {
    try {
        ensure_app_data_dir();
    } catch (const std::exception& e) {
        log()->error("Could not create the data folder: {}", e.what());
    }
    load();
    if (options.security_migration) {
        try {
            options.security_migration(*this);
        } catch (const std::exception& e) {
            log()->error("Storage security migration failed: {}", e.what());
        }
    }
}

void Settings::load() {
    std::optional<std::string> save_error;
    std::vector<std::string> changed;
    {
        std::lock_guard lock(m_mutex);
        save_error = load_locked(changed);
    }
    if (save_error) report_save_failure(*save_error);
    for (const std::string& key : changed) m_observers->notify(key);
}

std::optional<std::string> Settings::load_locked(std::vector<std::string>& changed) {
    if (!fs::exists(m_path)) {
        log()->info("No config file found. Using default settings.");
        return std::nullopt;
    }
    const Json before = m_data;
    bool unparsable = false;
    std::optional<std::string> save_error;
    try {
        const auto text = read_at_most(m_path, kMaxSettingsFileBytes);
        if (!text) {
            unparsable = true;
            throw std::runtime_error("settings file is larger than 1 MiB");
        }
        const Json loaded = Json::parse(*text, nullptr, false);
        if (loaded.is_discarded() || !loaded.is_object()) {
            unparsable = true;
            throw std::runtime_error("settings file does not hold a JSON object");
        }
        for (const auto& [key, value] : loaded.items()) {
            m_data[key] = value;
        }

        const bool normalised = normalise_flags(m_data);

        log()->info("Settings loaded from {}", path_to_utf8(m_path));

        bool repaired = normalised;
        Json& hotkey = m_data[key::hotkey.key];
        if (!hotkey.is_string() || !is_valid_hotkey(hotkey.get<std::string>())) {
            log()->warn("Invalid hotkey '{}'. Resetting to default.", describe(hotkey));
            hotkey = key::hotkey.fallback_value();
            repaired = true;
        }
        if (repair_closed_settings(m_data)) repaired = true;
        // One save for every repair; the legacy token keys stay in the map
        // for the security migration that runs next.
        if (repaired) save_error = save_locked();
    } catch (const std::exception& e) {
        log()->error("Error loading settings. Using defaults.\n{}", e.what());
        if (unparsable) {
            keep_unreadable_copy();
        }
    }
    changed = changed_keys(before, m_data);
    return save_error;
}

// Called while load() holds m_mutex, so it must not use any member that locks; it needs only
// m_path. A failure is logged and loading carries on with the defaults.
void Settings::keep_unreadable_copy() const {
    // The next save rewrites the file with the defaults; keep what the user
    // had so it can still be recovered by hand.
    try {
        // The suffix is appended to the full name, so "config.json" set aside at second 1700000000
        // becomes "config.json.corrupt-1700000000". A second copy within the same second replaces
        // the first.
        fs::path aside = m_path;
        aside += ".corrupt-" + std::to_string(unix_time_seconds());
        // The copy can hold an older version's tokens in the clear, and it
        // takes the mode of its source: narrow the source (about to be
        // replaced by a 0600 file anyway) first, so the copy is never wider.
        platform::restrict_to_owner(m_path);
        fs::copy_file(m_path, aside, fs::copy_options::overwrite_existing);
        if (!platform::restrict_to_owner(aside)) {
            log()->warn("Could not restrict access to {}", path_to_utf8(aside));
        }
        log()->warn("Unreadable settings file kept as {}", path_to_utf8(aside));
    } catch (const std::exception& e) {
        log()->warn("Could not keep a copy of the unreadable settings file\n{}", e.what());
    }
}

// The error is carried out of the locked block so that the handler runs with the mutex free.
bool Settings::save() {
    std::optional<std::string> error;
    {
        std::lock_guard lock(m_mutex);
        error = save_locked();
    }
    if (error) report_save_failure(*error);
    return !error;
}

// Expects m_mutex to be held. Returns nothing on success or the error text on failure, and keeps
// m_unsaved_changes in step with the outcome.
std::optional<std::string> Settings::save_locked() {
    try {
        bool has_legacy_tokens = false;
        for (std::string_view key : kLegacyTokenKeys) {
            if (m_data.contains(key)) has_legacy_tokens = true;
        }
        std::string text;
        // The filtered copy is built only while a legacy token is in the map; m_data keeps the
        // tokens for the migration. Without them the map is serialized directly.
        if (has_legacy_tokens) {
            Json written = Json::object();
            for (const auto& [key, value] : m_data.items()) {
                if (!is_legacy_token_key(key)) written[key] = value;
            }
            text = serialize(written);
        } else {
            text = serialize(m_data);
        }
        // The text is complete before the disk is touched, so a serialization error leaves the
        // existing file as it was. The folder has to exist before the file can be written.
        if (m_path.has_parent_path()) fs::create_directories(m_path.parent_path());
        platform::write_file_atomically(m_path, temp_path_for(m_path), text);
    } catch (const std::exception& e) {
        log()->error("Error saving settings\n{}", e.what());
        // The map is not rolled back, so the values stay readable and the next successful save
        // includes them.
        m_unsaved_changes = true;
        return std::string(e.what());
    }
    m_unsaved_changes = false;
    log()->info("Settings saved to {}", path_to_utf8(m_path));
    return std::nullopt;
}

void Settings::set_save_failure_handler(std::function<void(const std::string& error)> handler) {
    std::lock_guard lock(m_mutex);
    m_save_failure_handler = std::move(handler);
}

bool Settings::has_unsaved_changes() const {
    std::lock_guard lock(m_mutex);
    return m_unsaved_changes;
}

// Must be called without m_mutex held. The handler is copied under the lock and called outside it,
// so it may use the settings or even replace itself, and the copy stays alive if another thread
// changes the handler meanwhile. What it throws is logged and goes no further, so a faulty handler
// cannot make load() or save() throw.
void Settings::report_save_failure(const std::string& error) const {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_save_failure_handler;
    }
    if (!handler) return;
    try {
        handler(error);
    } catch (const std::exception& e) {
        log()->warn("Save failure handler failed\n{}", e.what());
    } catch (...) {
        log()->warn("Save failure handler failed");
    }
}

std::optional<Json> Settings::stored(std::string_view key) const noexcept {
    std::lock_guard lock(m_mutex);
    const auto it = m_data.find(key);
    if (it == m_data.end()) return std::nullopt;
    return *it;
}

void Settings::store(std::string_view key, Json value) {
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_data.find(key);
        changed = it == m_data.end() || *it != value;
        // Written even when equal: 1 and 1.0 compare equal, but the file
        // keeps the form given last.
        m_data[key] = std::move(value);
    }
    if (changed) m_observers->notify(key);
}

bool Settings::contains_key(std::string_view key) const noexcept {
    std::lock_guard lock(m_mutex);
    return m_data.contains(key);
}

void Settings::remove_key(std::string_view key) {
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = m_data.erase(key) > 0;
    }
    if (removed) m_observers->notify(key);
}

bool Settings::is_security_ready() const noexcept {
    return get(key::storage_security_version) >= kStorageSecurityVersion && !get(key::security_migration_failed);
}

std::string Settings::get_security_migration_error() const noexcept {
    return base::trim(get(key::security_migration_error));
}

std::string Settings::get_groq_api_key() const {
    // An absent variable gives empty text here, unlike get_api_key(), which throws.
    return base::trim(platform::env_or_empty("GROQ_API_KEY"));
}

std::string Settings::get_api_key() const {
    std::string key = platform::env_or_empty("OPENAI_API_KEY");
    if (key.empty()) {
        throw std::runtime_error(
            "OPENAI_API_KEY not found in environment variables. Please create a .env file with your API key.");
    }
    return key;
}

} // namespace murmo::storage
