#pragma once

// Settings stores for tests: opened the way the application's start-up opens
// them, and given values of any type the way a hand-edited or older file
// holds them.
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/settings_startup.h"
#include "support/test_support.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace murmo::test {

// The store as MurmoApp's start-up makes it: the ".env" files of `app_dir`
// and of the data folder, the public-configuration check, a legacy
// "data/config.json", the store itself (load and security migration), and a
// device id.
inline std::unique_ptr<storage::Settings> start_settings(storage::SettingsOptions options,
                                                        const std::optional<std::filesystem::path>& app_dir,
                                                        const storage::PublicConfig& public_config = {}) {
    if (!options.file) options.file = storage::get_config_path();
    storage::load_environment_files(app_dir);
    storage::check_public_config(public_config);
    storage::migrate_legacy_config(*options.file, app_dir);
    auto settings = std::make_unique<storage::Settings>(std::move(options));
    storage::ensure_device_id(*settings);
    return settings;
}

// Puts `values` (an object of keys and values of any type) into the store's
// file and loads it again, as if the user had edited the file: the store
// saves first, so nothing it held is lost, and loading repairs what it
// always repairs.
inline void store_raw(storage::Settings& settings, const storage::Json& values) {
    settings.save();
    storage::Json file = storage::Json::parse(read_file(settings.file_path()));
    for (const auto& [name, value] : values.items()) file[name] = value;
    write_file(settings.file_path(), file.dump(2));
    settings.load();
}

} // namespace murmo::test
