/*
 * Prepares the environment and the config file before the settings store is built, and gives the
 * installation an id afterwards. The steps pass their results on through environment variables and
 * the file system: the .env loads fill what check_public_config reads, and migrate_legacy_config
 * must put the file in place before the store loads it. Failures in the file and id steps end as
 * log warnings, so start-up goes on.
 */
#include "storage/settings_startup.h"

#include "base/logging.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "storage/dotenv.h"
#include "storage/paths.h"
#include "storage/settings.h"

#include <string>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"storage.settings">;

} // namespace

void load_environment_files(const std::optional<fs::path>& app_dir) {
    try {
        if (app_dir) {
            // A known program folder is the whole search: when it holds no .env, the folders above
            // it are not tried.
            const fs::path env_file = *app_dir / ".env";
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
                // The root is its own parent, which ends the climb: from /a/b the loop tries /a/b,
                // /a and /.
                if (dir == dir.parent_path()) break;
            }
        }
    } catch (const std::exception& e) {
        log()->warn("Could not load the program's .env file: {}", e.what());
    }
    // A try of its own, so a failure above does not skip this file.
    try {
        load_dotenv_file(get_app_data_dir() / ".env");
    } catch (...) {
        // An unreadable data-folder .env is not worth stopping for.
        log()->warn("Could not load the data folder's .env file: {}", base::current_exception_text());
    }
}

void check_public_config(const PublicConfig& config) {
    const std::string url = base::trim(platform::env_or_empty("SUPABASE_URL"));
    const std::string key = base::trim(platform::env_or_empty("SUPABASE_ANON_KEY"));
    // Both values are needed: one alone, or one of blanks, falls through to the build's
    // configuration.
    if (!url.empty() && !key.empty()) return;
    if (config.complete()) {
        log()->info("Supabase public config carregado (build) - .env não é necessário");
    } else {
        log()->warn("Supabase não configurado: faltando SUPABASE_URL/SUPABASE_ANON_KEY no .env e no public_config");
    }
}

void migrate_legacy_config(const fs::path& config_file, const std::optional<fs::path>& app_dir) {
    try {
        if (fs::exists(config_file)) return;
        std::vector<fs::path> candidates{fs::current_path() / "data" / "config.json"};
        if (app_dir) candidates.push_back(*app_dir / "data" / "config.json");
        for (const fs::path& candidate : candidates) {
            if (!fs::exists(candidate)) continue;
            // copy_file does not create missing folders, so a first run needs this.
            if (config_file.has_parent_path()) fs::create_directories(config_file.parent_path());
            fs::copy_file(candidate, config_file, fs::copy_options::overwrite_existing);
            log()->info("Config migrated to {}", path_to_utf8(config_file));
            return;
        }
    } catch (const std::exception& e) {
        log()->warn("Could not migrate legacy config\n{}", e.what());
    }
}

void ensure_device_id(Settings& settings) {
    try {
        // An id made of blanks counts as none and is replaced.
        const std::string current = base::trim(settings.get(key::device_id));
        if (!current.empty()) return;
        settings.set(key::device_id, platform::new_uuid4());
        settings.save();
    } catch (const std::exception& e) {
        log()->warn("Could not generate device_id\n{}", e.what());
    }
}

} // namespace murmo::storage
