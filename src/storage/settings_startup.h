#pragma once

#include "storage/public_config.h"

#include <filesystem>
#include <optional>

namespace murmo::storage {

class Settings;

// The start-up steps around the settings store, in the order the
// application takes them: load_environment_files, check_public_config,
// migrate_legacy_config, then the store itself (which loads the file and
// runs the security migration), then ensure_device_id. None throws; each
// logs what went wrong.

// Presets environment variables that are not set yet from the program
// folder's ".env" (without a known program folder, the nearest ".env"
// upwards from the working folder), then from the data folder's.
void load_environment_files(const std::optional<std::filesystem::path>& app_dir);

// Says in the log whether the backend is configured, by the environment or
// by the build's public configuration.
void check_public_config(const PublicConfig& config);

// Copies the "data/config.json" of older versions (in the working folder,
// then in the program folder) to `config_file` while that does not exist.
void migrate_legacy_config(const std::filesystem::path& config_file,
                           const std::optional<std::filesystem::path>& app_dir);

// Gives the installation its id when it has none yet, and saves it.
void ensure_device_id(Settings& settings);

} // namespace murmo::storage
