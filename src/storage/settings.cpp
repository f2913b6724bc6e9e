#include "storage/settings.h"

#include "storage/file_io.h"

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "storage/dotenv.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "storage/paths.h"
#include "base/text.h"
#include "platform/crypto.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <sstream>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"storage.settings">;

Json make_defaults() {
    Json d = Json::object();
    d[key::language] = "pt";
    d[key::auto_paste] = true;
    d[key::activation_mode] = to_text(ActivationMode::push_to_talk);
    d[key::hotkey] = "ctrl+shift";
    d[key::theme] = to_text(Theme::beige);
    d[key::gpt_correction] = true;
    d[key::correction_style] = to_text(CorrectionStyle::neutro);
    d[key::message_format_mode] = to_text(MessageFormatMode::balanced);
    d[key::domain_lexicon_profile] = "none";
    d[key::transcription_provider] = "groq";
    d[key::corrector_provider] = "groq";
    d[key::groq_stt_model] = "whisper-large-v3-turbo";
    d[key::groq_corrector_model] = "llama-3.3-70b-versatile";
    d[key::launch_login] = false;
    d[key::show_dock] = true;
    d[key::show_floating] = true;
    d[key::dictation_fx] = true;
    d[key::mute_music] = false;
    d[key::onboarding_completed] = false;
    d[key::onboarding_version] = 2;
    d[key::auth_token] = "";
    d[key::user_email] = "";
    d[key::remember_me] = false;
    d[key::migration_version] = 0;
    d[key::storage_security_version] = 0;
    d[key::security_migration_failed] = false;
    d[key::security_migration_error] = "";
    d[key::device_id] = "";
    d[key::offline_queue_enabled] = true;
    d[key::updates_enabled] = true;
    d[key::update_last_checked_at] = 0.0;
    d[key::update_available_version] = "";
    d[key::update_available_url] = "";
    d[key::update_release_url] = "";
    d[key::update_notified_version] = "";
    d[key::update_last_error] = "";
    d[key::update_downloaded_version] = "";
    d[key::update_downloaded_path] = "";
    d[key::update_downloaded_at] = 0.0;
    return d;
}

// Settings whose readers only understand a few values; anything else loaded
// from the file is put back to the default above. `folded`: the readers
// compare the value trimmed and lower-cased, so it is stored that way.
struct ClosedSetting {
    std::string_view key;
    bool (*names_a_value)(std::string_view text);
    bool folded = false;
};

template <auto Parse>
bool parses(std::string_view text) {
    return Parse(text).has_value();
}

constexpr ClosedSetting kActivationModeSetting{key::activation_mode, parses<parse_activation_mode>};
constexpr ClosedSetting kThemeSetting{key::theme, parses<parse_theme>};
constexpr ClosedSetting kCorrectionStyleSetting{key::correction_style, parses<parse_correction_style>};
constexpr ClosedSetting kMessageFormatModeSetting{key::message_format_mode, parses<parse_message_format_mode>, true};

constexpr const ClosedSetting* kClosedSettings[] = {
    &kActivationModeSetting,
    &kThemeSetting,
    &kCorrectionStyleSetting,
    &kMessageFormatModeSetting,
};

// Keys where older versions kept the session tokens. They stay in memory
// until the storage security migration has moved them, and never reach the
// file.
constexpr std::string_view kLegacyTokenKeys[] = {key::access_token, key::refresh_token};

// Larger settings files are not read: no real one comes near it.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

} // namespace

int to_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float()) return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        const std::string text = base::trim(value.get<std::string>());
        int out = 0;
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        if (!text.empty() && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, out);
        if (ec == std::errc() && ptr == end && begin != end) return out;
    }
    return 0;
}

namespace {

// The file's bytes, or nothing when it holds more than `limit` bytes.
std::optional<std::string> read_at_most(const fs::path& path, std::size_t limit) {
    base::ReadFileResult read = base::read_file_at_most(path, limit);
    if (read.error == base::ReadFileError::too_large) return std::nullopt;
    if (read.error) throw std::runtime_error("cannot read " + path_to_utf8(path));
    return std::move(read.bytes);
}

std::string serialize(const Json& data) {
    return data.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
    return value.is_string() ? value.get<std::string>() : serialize(value);
}

bool is_legacy_token_key(std::string_view key) {
    for (std::string_view legacy : kLegacyTokenKeys) {
        if (key == legacy) return true;
    }
    return false;
}

// The text of the set's value that `stored` stands for: the stored text itself,
// or for a folded setting that text trimmed and lower-cased. Nothing when it
// names no value of the set.
std::optional<std::string> closed_text(const ClosedSetting& setting, const Json& stored) {
    if (!stored.is_string()) return std::nullopt;
    const std::string& text = stored.get_ref<const std::string&>();
    std::string candidate = setting.folded ? base::to_lower_ascii(base::trim(text)) : text;
    if (!setting.names_a_value(candidate)) return std::nullopt;
    return candidate;
}

// Puts every closed-set setting whose stored value is not one of its values
// back to its default; returns whether anything changed.
bool repair_closed_settings(Json& data) {
    bool changed = false;
    for (const ClosedSetting* setting : kClosedSettings) {
        Json& stored = data[setting->key];
        if (auto text = closed_text(*setting, stored)) {
            if (*text != stored.get_ref<const std::string&>()) {
                stored = std::move(*text);
                changed = true;
            }
            continue;
        }
        log()->warn("Invalid {} '{}'. Resetting to default.", setting->key, describe(stored));
        stored = default_settings().at(setting->key);
        changed = true;
    }
    return changed;
}

} // namespace

const Json& default_settings() {
    static const Json defaults = make_defaults();
    return defaults;
}

bool coerce_bool(const Json& value, bool default_value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return default_value;
    if (value.is_number()) {
        const double number = value.get<double>();
        if (number == 1.0) return true;
        if (number == 0.0) return false;
        return default_value;
    }
    if (value.is_string()) {
        const std::string text = base::to_lower_ascii(base::trim(value.get<std::string>()));
        if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
        if (text.empty() || text == "0" || text == "no" || text == "off" || text == "false") return false;
    }
    return default_value;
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

Settings::Settings(std::optional<fs::path> file) : Settings(SettingsOptions{std::move(file), {}, {}, {}}) {}

Settings::Settings(SettingsOptions options)
    : m_path(options.file ? *options.file : get_config_path()),
      m_app_dir(options.app_dir ? options.app_dir : get_app_root_dir()),
      m_public_config(options.public_config ? *options.public_config : build_public_config()),
      m_data(default_settings()) {
    try {
        ensure_app_data_dir();
    } catch (const std::exception& e) {
        log()->error("Could not create the data folder: {}", e.what());
    }
    load_environment_files();
    check_public_config();
    migrate_legacy_config_file();
    load();
    if (options.security_migration) {
        try {
            options.security_migration(*this);
        } catch (const std::exception& e) {
            log()->error("Storage security migration failed: {}", e.what());
        }
    }
    ensure_device_id();
}

void Settings::load_environment_files() {
    try {
        if (m_app_dir) {
            const fs::path env_file = *m_app_dir / ".env";
            if (fs::exists(env_file)) {
                load_dotenv_file(env_file);
                log()->info("Env loaded from {}", path_to_utf8(env_file));
            }
        } else {
            // Without a known program folder, take the nearest ".env" upwards
            // from the working folder.
            for (fs::path dir = fs::current_path();; dir = dir.parent_path()) {
                if (fs::exists(dir / ".env")) {
                    load_dotenv_file(dir / ".env");
                    break;
                }
                if (dir == dir.parent_path()) break;
            }
        }
    } catch (const std::exception& e) {
        log()->warn("Could not load the program's .env file: {}", e.what());
    }
    try {
        load_dotenv_file(get_app_data_dir() / ".env");
    } catch (...) {
        // An unreadable data-folder .env is not worth stopping for.
    }
}

void Settings::check_public_config() {
    const std::string url = base::trim(platform::env_or_empty("SUPABASE_URL"));
    const std::string key = base::trim(platform::env_or_empty("SUPABASE_ANON_KEY"));
    if (!url.empty() && !key.empty()) return;
    if (m_public_config.complete()) {
        log()->info("Supabase public config carregado (build) - .env não é necessário");
    } else {
        log()->warn("Supabase não configurado: faltando SUPABASE_URL/SUPABASE_ANON_KEY no .env e no public_config");
    }
}

void Settings::migrate_legacy_config_file() {
    try {
        if (fs::exists(m_path)) return;
        std::vector<fs::path> candidates{fs::current_path() / "data" / "config.json"};
        if (m_app_dir) candidates.push_back(*m_app_dir / "data" / "config.json");
        for (const fs::path& candidate : candidates) {
            if (!fs::exists(candidate)) continue;
            if (m_path.has_parent_path()) fs::create_directories(m_path.parent_path());
            fs::copy_file(candidate, m_path, fs::copy_options::overwrite_existing);
            log()->info("Config migrated to {}", path_to_utf8(m_path));
            return;
        }
    } catch (const std::exception& e) {
        log()->warn("Could not migrate legacy config\n{}", e.what());
    }
}

void Settings::load() {
    std::optional<std::string> save_error;
    {
        std::lock_guard lock(m_mutex);
        save_error = load_locked();
    }
    if (save_error) report_save_failure(*save_error);
}

std::optional<std::string> Settings::load_locked() {
    if (!fs::exists(m_path)) {
        log()->info("No config file found. Using default settings.");
        return std::nullopt;
    }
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

        bool normalised = false;
        for (const auto& [key, default_value] : default_settings().items()) {
            if (!default_value.is_boolean()) continue;
            Json& stored = m_data[key];
            if (!stored.is_boolean()) {
                stored = coerce_bool(stored, default_value.get<bool>());
                normalised = true;
            }
        }

        log()->info("Settings loaded from {}", path_to_utf8(m_path));

        bool repaired = normalised;
        Json& hotkey = m_data[key::hotkey];
        if (!hotkey.is_string() || !is_valid_hotkey(hotkey.get<std::string>())) {
            log()->warn("Invalid hotkey '{}'. Resetting to default.", describe(hotkey));
            hotkey = default_settings().at(key::hotkey);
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
    return save_error;
}

void Settings::keep_unreadable_copy() const {
    // The next save rewrites the file with the defaults; keep what the user
    // had so it can still be recovered by hand.
    try {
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

bool Settings::save() {
    std::optional<std::string> error;
    {
        std::lock_guard lock(m_mutex);
        error = save_locked();
    }
    if (error) report_save_failure(*error);
    return !error;
}

std::optional<std::string> Settings::save_locked() {
    try {
        bool has_legacy_tokens = false;
        for (std::string_view key : kLegacyTokenKeys) {
            if (m_data.contains(key)) has_legacy_tokens = true;
        }
        std::string text;
        if (has_legacy_tokens) {
            Json written = Json::object();
            for (const auto& [key, value] : m_data.items()) {
                if (!is_legacy_token_key(key)) written[key] = value;
            }
            text = serialize(written);
        } else {
            text = serialize(m_data);
        }
        if (m_path.has_parent_path()) fs::create_directories(m_path.parent_path());
        platform::write_file_atomically(m_path, temp_path_for(m_path), text);
    } catch (const std::exception& e) {
        log()->error("Error saving settings\n{}", e.what());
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

Json Settings::get(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_data.find(key);
    if (it != m_data.end()) return *it;
    const Json& defaults = default_settings();
    auto fallback = defaults.find(key);
    return fallback == defaults.end() ? Json(nullptr) : *fallback;
}

Json Settings::get(std::string_view key, const Json& default_value) const {
    std::lock_guard lock(m_mutex);
    auto it = m_data.find(key);
    return it == m_data.end() ? default_value : *it;
}

bool Settings::get_bool(std::string_view key) const {
    const Json& defaults = default_settings();
    auto fallback = defaults.find(key);
    return get_bool(key, fallback != defaults.end() && fallback->is_boolean() && fallback->get<bool>());
}

bool Settings::get_bool(std::string_view key, bool default_value) const {
    return coerce_bool(get(key, default_value), default_value);
}

std::string Settings::get_string(std::string_view key) const {
    const Json& defaults = default_settings();
    auto fallback = defaults.find(key);
    return get_string(key, fallback != defaults.end() && fallback->is_string() ? fallback->get<std::string>()
                                                                               : std::string{});
}

std::string Settings::get_string(std::string_view key, const std::string& fallback) const {
    const Json value = get(key, nullptr);
    return value.is_string() ? value.get<std::string>() : fallback;
}

bool Settings::contains(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_data.contains(key);
}

void Settings::set(std::string_view key, Json value) {
    std::lock_guard lock(m_mutex);
    m_data[key] = std::move(value);
}

void Settings::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    m_data.erase(key);
}

namespace {

// The value of a closed-set setting as its readers take it: the default when
// the stored value names none of the set's values.
template <class Value>
Value read_closed(const Settings& settings, const ClosedSetting& setting,
                  std::optional<Value> (*parse)(std::string_view text)) {
    if (const auto text = closed_text(setting, settings.get(setting.key))) return parse(*text).value();
    return parse(default_settings().at(setting.key).get_ref<const std::string&>()).value();
}

} // namespace

ActivationMode Settings::activation_mode() const {
    return read_closed(*this, kActivationModeSetting, parse_activation_mode);
}

Theme Settings::theme() const { return read_closed(*this, kThemeSetting, parse_theme); }

CorrectionStyle Settings::correction_style() const {
    return read_closed(*this, kCorrectionStyleSetting, parse_correction_style);
}

MessageFormatMode Settings::message_format_mode() const {
    return read_closed(*this, kMessageFormatModeSetting, parse_message_format_mode);
}

void Settings::set_activation_mode(ActivationMode mode) { set(key::activation_mode, to_text(mode)); }
void Settings::set_theme(Theme theme) { set(key::theme, to_text(theme)); }
void Settings::set_correction_style(CorrectionStyle style) { set(key::correction_style, to_text(style)); }
void Settings::set_message_format_mode(MessageFormatMode mode) { set(key::message_format_mode, to_text(mode)); }

bool Settings::is_security_ready() const {
    return to_int(get(key::storage_security_version)) >= kStorageSecurityVersion &&
           !get_bool(key::security_migration_failed);
}

std::string Settings::get_security_migration_error() const {
    const Json value = get(key::security_migration_error);
    if (value.is_null()) return {};
    return base::trim(describe(value));
}

std::string Settings::get_groq_api_key() const {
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

void Settings::ensure_device_id() {
    try {
        const std::string current = base::trim(get_string(key::device_id));
        if (!current.empty()) return;
        set(key::device_id, platform::new_uuid4());
        save();
    } catch (const std::exception& e) {
        log()->warn("Could not generate device_id\n{}", e.what());
    }
}

} // namespace murmo::storage
