#include "storage/settings.h"

#include "storage/file_io.h"

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "storage/dotenv.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/text.h"
#include "storage/uuid.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = get_logger("storage.settings");
    return logger;
}

Json make_defaults() {
    Json d = Json::object();
    d["language"] = "pt";
    d["auto_paste"] = true;
    d["activation_mode"] = "push_to_talk";
    d["hotkey"] = "ctrl+shift";
    d["theme"] = "beige";
    d["gpt_correction"] = true;
    d["correction_style"] = "neutro";
    d["message_format_mode"] = "balanced";
    d["domain_lexicon_profile"] = "none";
    d["transcription_provider"] = "groq";
    d["corrector_provider"] = "groq";
    d["groq_stt_model"] = "whisper-large-v3-turbo";
    d["groq_corrector_model"] = "llama-3.3-70b-versatile";
    d["launch_login"] = false;
    d["show_dock"] = true;
    d["show_floating"] = true;
    d["dictation_fx"] = true;
    d["mute_music"] = false;
    d["onboarding_completed"] = false;
    d["onboarding_version"] = 2;
    d["auth_token"] = "";
    d["user_email"] = "";
    d["remember_me"] = false;
    d["migration_version"] = 0;
    d["storage_security_version"] = 0;
    d["security_migration_failed"] = false;
    d["security_migration_error"] = "";
    d["device_id"] = "";
    d["offline_queue_enabled"] = true;
    d["updates_enabled"] = true;
    d["update_last_checked_at"] = 0.0;
    d["update_available_version"] = "";
    d["update_available_url"] = "";
    d["update_release_url"] = "";
    d["update_notified_version"] = "";
    d["update_last_error"] = "";
    d["update_downloaded_version"] = "";
    d["update_downloaded_path"] = "";
    d["update_downloaded_at"] = 0.0;
    return d;
}

} // namespace

int to_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float()) return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        const std::string text = trim(value.get<std::string>());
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

std::string read_existing_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    return std::move(*bytes);
}

std::string serialize(const Json& data) {
    return data.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
    return value.is_string() ? value.get<std::string>() : serialize(value);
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
        const std::string text = to_lower_ascii(trim(value.get<std::string>()));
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
    int key_parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string part = to_lower_ascii(trim(text.substr(start, end - start)));
        start = end + 1;
        if (part.empty()) continue;
        if (is_one_of(part, modifiers)) {
            ++modifier_parts;
        } else if (is_one_of(part, named_keys) || utf8_prefix(part, 1).size() == part.size()) {
            ++key_parts;  // a named key or a single character
        } else {
            return false;
        }
    }
    if (modifier_parts == 0) return false;
    return key_parts > 0 || modifier_parts >= 2;
}

Settings::Settings(std::optional<fs::path> file) : Settings(SettingsOptions{std::move(file), {}, {}, {}}) {}

Settings::Settings(SettingsOptions options)
    : _path(options.file ? *options.file : get_config_path()),
      _app_dir(options.app_dir ? options.app_dir : get_app_root_dir()),
      _public_config(options.public_config ? *options.public_config : build_public_config()),
      _data(default_settings()) {
    try {
        ensure_app_data_dir();
    } catch (const std::exception& e) {
        log()->error("Could not create the data folder: {}", e.what());
    }
    _load_environment_files();
    _check_public_config();
    _migrate_legacy_config_file();
    load();
    if (options.security_migration) {
        try {
            options.security_migration(*this);
        } catch (const std::exception& e) {
            log()->error("Storage security migration failed: {}", e.what());
        }
    }
    _ensure_device_id();
}

void Settings::_load_environment_files() {
    try {
        if (_app_dir) {
            const fs::path env_file = *_app_dir / ".env";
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

void Settings::_check_public_config() {
    const std::string url = trim(platform::env_or_empty("SUPABASE_URL"));
    const std::string key = trim(platform::env_or_empty("SUPABASE_ANON_KEY"));
    if (!url.empty() && !key.empty()) return;
    if (_public_config.complete()) {
        log()->info("Supabase public config carregado (build) - .env não é necessário");
    } else {
        log()->warn("Supabase não configurado: faltando SUPABASE_URL/SUPABASE_ANON_KEY no .env e no public_config");
    }
}

void Settings::_migrate_legacy_config_file() {
    try {
        if (fs::exists(_path)) return;
        std::vector<fs::path> candidates{fs::current_path() / "data" / "config.json"};
        if (_app_dir) candidates.push_back(*_app_dir / "data" / "config.json");
        for (const fs::path& candidate : candidates) {
            if (!fs::exists(candidate)) continue;
            if (_path.has_parent_path()) fs::create_directories(_path.parent_path());
            fs::copy_file(candidate, _path, fs::copy_options::overwrite_existing);
            log()->info("Config migrated to {}", path_to_utf8(_path));
            return;
        }
    } catch (const std::exception& e) {
        log()->warn("Could not migrate legacy config\n{}", e.what());
    }
}

void Settings::load() {
    std::lock_guard lock(_mutex);
    if (!fs::exists(_path)) {
        log()->info("No config file found. Using default settings.");
        return;
    }
    bool unparsable = false;
    try {
        const Json loaded = Json::parse(read_existing_file(_path), nullptr, false);
        if (loaded.is_discarded() || !loaded.is_object()) {
            unparsable = true;
            throw std::runtime_error("settings file does not hold a JSON object");
        }
        for (const auto& [key, value] : loaded.items()) {
            _data[key] = value;
        }

        bool normalised = false;
        for (const auto& [key, default_value] : default_settings().items()) {
            if (!default_value.is_boolean()) continue;
            Json& stored = _data[key];
            if (!stored.is_boolean()) {
                stored = coerce_bool(stored, default_value.get<bool>());
                normalised = true;
            }
        }
        if (normalised) _save_locked();

        log()->info("Settings loaded from {}", path_to_utf8(_path));

        const Json& hotkey = _data["hotkey"];
        if (!hotkey.is_string() || !is_valid_hotkey(hotkey.get<std::string>())) {
            log()->warn("Invalid hotkey '{}'. Resetting to default.", describe(hotkey));
            _data["hotkey"] = "ctrl+shift";
            _save_locked();
        }
    } catch (const std::exception& e) {
        log()->error("Error loading settings. Using defaults.\n{}", e.what());
        if (unparsable) {
            _keep_unreadable_copy();
        }
    }
}

void Settings::_keep_unreadable_copy() const {
    // The next save rewrites the file with the defaults; keep what the user
    // had so it can still be recovered by hand.
    try {
        fs::path aside = _path;
        aside += ".corrupt-" + std::to_string(unix_time_seconds());
        fs::copy_file(_path, aside, fs::copy_options::overwrite_existing);
        log()->warn("Unreadable settings file kept as {}", path_to_utf8(aside));
    } catch (const std::exception& e) {
        log()->warn("Could not keep a copy of the unreadable settings file\n{}", e.what());
    }
}

bool Settings::save() {
    std::lock_guard lock(_mutex);
    return _save_locked();
}

bool Settings::_save_locked() {
    _data.erase("access_token");
    _data.erase("refresh_token");
    try {
        if (_path.has_parent_path()) fs::create_directories(_path.parent_path());
        platform::write_file_atomically(_path, temp_path_for(_path), serialize(_data));
    } catch (const std::exception& e) {
        log()->error("Error saving settings\n{}", e.what());
        return false;
    }
    log()->info("Settings saved to {}", path_to_utf8(_path));
    return true;
}

Json Settings::get(const std::string& key, const Json& default_value) const {
    std::lock_guard lock(_mutex);
    auto it = _data.find(key);
    return it == _data.end() ? default_value : *it;
}

bool Settings::get_bool(const std::string& key, bool default_value) const {
    return coerce_bool(get(key, default_value), default_value);
}

std::string Settings::get_string(const std::string& key, const std::string& fallback) const {
    const Json value = get(key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

bool Settings::contains(const std::string& key) const {
    std::lock_guard lock(_mutex);
    return _data.contains(key);
}

void Settings::set(const std::string& key, Json value) {
    std::lock_guard lock(_mutex);
    _data[key] = std::move(value);
}

void Settings::remove(const std::string& key) {
    std::lock_guard lock(_mutex);
    _data.erase(key);
}

bool Settings::is_security_ready() const {
    return to_int(get("storage_security_version", 0)) >= STORAGE_SECURITY_VERSION &&
           !get_bool("security_migration_failed", false);
}

std::string Settings::get_security_migration_error() const {
    const Json value = get("security_migration_error");
    if (value.is_null()) return {};
    return trim(describe(value));
}

std::string Settings::get_groq_api_key() const {
    return trim(platform::env_or_empty("GROQ_API_KEY"));
}

std::string Settings::get_api_key() const {
    std::string key = platform::env_or_empty("OPENAI_API_KEY");
    if (key.empty()) {
        throw std::runtime_error(
            "OPENAI_API_KEY not found in environment variables. Please create a .env file with your API key.");
    }
    return key;
}

void Settings::_ensure_device_id() {
    try {
        const std::string current = trim(get_string("device_id"));
        if (!current.empty()) return;
        set("device_id", new_uuid4());
        save();
    } catch (const std::exception& e) {
        log()->warn("Could not generate device_id\n{}", e.what());
    }
}

} // namespace murmo::storage
