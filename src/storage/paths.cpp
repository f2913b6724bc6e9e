#include "storage/paths.h"

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/process.h"

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

fs::path in_data_dir(const char* name) {
    return ensure_app_data_dir() / name;
}

fs::path sub_dir(const char* name) {
    fs::path dir = ensure_app_data_dir() / name;
    fs::create_directories(dir);
    return dir;
}

} // namespace

fs::path path_from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path app_data_dir_for(OsFamily os, const EnvLookup& env, const fs::path& home) {
    switch (os) {
    case OsFamily::windows:
        if (auto appdata = non_empty(env, "APPDATA")) {
            return path_from_utf8(*appdata) / "MURMO";
        }
        if (auto local = non_empty(env, "LOCALAPPDATA")) {
            return path_from_utf8(*local) / "MURMO";
        }
        return home / "AppData" / "Roaming" / "MURMO";
    case OsFamily::macos:
        return home / "Library" / "Application Support" / "MURMO";
    case OsFamily::other:
        break;
    }
    if (auto xdg = non_empty(env, "XDG_DATA_HOME")) {
        return path_from_utf8(*xdg) / "murmo";
    }
    return home / ".local" / "share" / "murmo";
}

fs::path get_app_data_dir() {
    return app_data_dir_for(platform::current_os(), &platform::get_env, platform::home_dir());
}

fs::path ensure_app_data_dir() {
    fs::path dir = get_app_data_dir();
    fs::create_directories(dir);
    // Owner-only, also for a folder an older version created with the
    // default mode. Best effort: a file system without modes (or a folder
    // someone else owns) must not stop the application from starting.
    platform::restrict_to_owner(dir);
    return dir;
}

fs::path get_config_path() { return in_data_dir("config.json"); }
fs::path get_history_path() { return in_data_dir("history.enc"); }
fs::path get_legacy_history_path() { return in_data_dir("history.json"); }
fs::path get_outbox_path() { return in_data_dir("outbox.enc"); }
fs::path get_legacy_outbox_path() { return in_data_dir("outbox.json"); }
fs::path get_outbox_audio_dir() { return sub_dir("outbox_audio"); }
fs::path get_updates_dir() { return sub_dir("updates"); }
fs::path get_log_dir() { return sub_dir("logs"); }
fs::path get_log_path() { return get_log_dir() / "murmo.log"; }

std::optional<fs::path> get_app_root_dir() {
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) {
        return std::nullopt;
    }
    return exe->parent_path();
}

fs::path temp_path_for(const fs::path& target) {
    fs::path tmp = target;
    if (target.has_extension()) {
        tmp.replace_extension(".tmp");
    } else {
        tmp += ".tmp";
    }
    return tmp;
}

} // namespace murmo::storage
