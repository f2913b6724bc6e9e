#pragma once

#include "platform/os.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace murmo::storage {

// Every file MURMO writes lives in one per-user data folder. These functions
// are the only place that knows where it is and what its shared files are
// called. None of them catches errors: a folder that cannot be created
// surfaces as std::filesystem::filesystem_error.

std::filesystem::path get_app_data_dir();      // creates nothing
// Creates it with parents and leaves it owner-only (0700 on POSIX systems,
// also when it already existed with wider access).
std::filesystem::path ensure_app_data_dir();

std::filesystem::path get_config_path();          // "config.json"
std::filesystem::path get_history_path();         // "history.enc"
std::filesystem::path get_legacy_history_path();  // "history.json"
std::filesystem::path get_outbox_path();          // "outbox.enc"
std::filesystem::path get_legacy_outbox_path();   // "outbox.json"
std::filesystem::path get_outbox_audio_dir();     // "outbox_audio/", created
std::filesystem::path get_updates_dir();          // "updates/", created
std::filesystem::path get_log_dir();              // "logs/", created
std::filesystem::path get_log_path();             // "logs/murmo.log"

// The folder holding the program itself (its assets lie directly in it), or
// nothing when the system cannot tell.
std::optional<std::filesystem::path> get_app_root_dir();

// Short-lived sibling used for atomic replaces: the last extension replaced
// by ".tmp", or ".tmp" appended when the name has none.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// UTF-8 text to a path and back, the same on every system.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// The data-folder rule of each system, exposed so every branch can be tested
// on any machine.
using OsFamily = platform::OsFamily;
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::filesystem::path app_data_dir_for(OsFamily os, const EnvLookup& env, const std::filesystem::path& home);

} // namespace murmo::storage
