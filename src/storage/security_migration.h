#pragma once

#include "storage/local_crypto.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace murmo::storage {

class SecureStore;
class Settings;

struct SecurityMigrationOptions {
    SecureStore* secure_store = nullptr;                    // get_secure_store() when null
    LocalCryptoOptions crypto;                              // its secure store defaults to the one above
    std::optional<std::filesystem::path> data_dir;          // the data folder when absent
    std::optional<std::filesystem::path> outbox_audio_dir;  // "outbox_audio" in the data folder when absent
};

// Moves what older versions kept in the clear into protected storage: the
// tokens of "config.json" into the credential store, the history, the outbox
// and its recordings into the encrypted envelope. Runs until it has
// succeeded once; never throws, a failure is recorded in the settings.
void run_storage_security_migration(Settings& settings, const SecurityMigrationOptions& options = {});

// The migration as the settings store's start-up hook.
std::function<void(Settings&)> make_storage_security_migration(SecurityMigrationOptions options = {});

} // namespace murmo::storage
