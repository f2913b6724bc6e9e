#include "storage/security_migration.h"

#include "base/logging.h"
#include "storage/paths.h"
#include "storage/secure_store.h"
#include "storage/settings.h"
#include "base/text.h"

#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"storage.security_migration">;

// Bounds only the error text kept in the settings; the log line gets the whole message.
constexpr std::size_t kMaxErrorChars = 300;

// "Bearer abc" (any letter case) becomes "abc".
std::string clean_token(const std::string& value) {
    std::string token = base::trim(value);
    if (base::starts_with_ci(token, "bearer ")) token = base::trim(std::string_view(token).substr(token.find(' ') + 1));
    return token;
}

void move_session_tokens(Settings& settings, SecureStore& store) {
    const std::string access = clean_token(settings.get(key::access_token));
    const std::string refresh = clean_token(settings.get(key::refresh_token));
    const bool remember_me = settings.get(key::remember_me);
    if (remember_me) {
        if (!access.empty()) store.set_access_token(access);
        if (!refresh.empty()) store.set_refresh_token(refresh);
    }
    Json meta = store.get_session_meta();
    meta["remember_me"] = remember_me;
    meta["user_email"] = base::trim(settings.get(key::user_email));
    meta["auth_token"] = base::trim(settings.get(key::auth_token));
    meta["migrated_from"] = "legacy_config_json";
    store.set_session_meta(meta);
    settings.remove(key::access_token);
    settings.remove(key::refresh_token);
    if (!remember_me) store.clear_session_tokens();
}

fs::path data_dir_of(const SecurityMigrationOptions& options) {
    return options.data_dir ? *options.data_dir : ensure_app_data_dir();
}

fs::path audio_dir_of(const SecurityMigrationOptions& options, const fs::path& data_dir) {
    return options.outbox_audio_dir ? *options.outbox_audio_dir : data_dir / "outbox_audio";
}

// Plaintext copies left by earlier starts (migration backups, copies of an
// unreadable settings file) expire a day after they were made, whether or
// not the migration still has work to do.
void remove_expired_plaintext_copies(const Settings& settings, const SecurityMigrationOptions& options) {
    try {
        const fs::path data_dir = data_dir_of(options);
        std::vector<fs::path> folders{data_dir, audio_dir_of(options, data_dir)};
        const fs::path config_dir = settings.file_path().parent_path();
        std::error_code ec;
        // The settings file can lie outside the data folder. If the comparison fails, for example
        // on a missing path, it yields false and the folder is added.
        if (!config_dir.empty() && !fs::equivalent(config_dir, data_dir, ec)) folders.push_back(config_dir);
        int removed = 0;
        for (const fs::path& folder : folders) removed += LocalCrypto::cleanup_backups(folder, kBackupTtlSeconds);
        if (removed > 0) log()->info("Removed {} expired plaintext copies", removed);
    } catch (const std::exception& e) {
        log()->warn("Could not remove expired plaintext copies\n{}", e.what());
    }
}

void encrypt_legacy_files(const SecurityMigrationOptions& options, SecureStore& store) {
    LocalCryptoOptions crypto_options = options.crypto;
    if (crypto_options.secure_store == nullptr) crypto_options.secure_store = &store;
    const fs::path data_dir = data_dir_of(options);
    if (!crypto_options.key_dir) crypto_options.key_dir = data_dir;
    const fs::path audio_dir = audio_dir_of(options, data_dir);

    // The trial encryption comes before the file migrations, so a key failure leaves history,
    // outbox and recordings untouched.
    const LocalCrypto crypto(crypto_options);
    // Creates or unlocks the data key: a key that cannot be had fails here.
    crypto.encrypt_bytes("murmo-security-check");

    crypto.migrate_json_file(data_dir / "history.json", data_dir / "history.enc", Json::array());
    crypto.migrate_json_file(data_dir / "outbox.json", data_dir / "outbox.enc", Json::array());

    // With an error code a missing audio folder just reads as false and is skipped instead of
    // failing the migration.
    std::error_code ec;
    if (fs::is_directory(audio_dir, ec)) {
        // The list is complete before the first file is migrated, so the folder does not change
        // while it is being walked.
        std::vector<fs::path> recordings;
        for (const auto& entry : fs::directory_iterator(audio_dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".wav") recordings.push_back(entry.path());
        }
        for (const auto& wav : recordings) {
            fs::path encrypted = wav;
            encrypted.replace_extension(".enc");
            crypto.migrate_binary_file(wav, encrypted);
        }
    }
    // Expired backups of both folders were removed before this run started.
}

} // namespace

void run_storage_security_migration(Settings& settings, const SecurityMigrationOptions& options) {
    remove_expired_plaintext_copies(settings, options);
    if (settings.get(key::storage_security_version) >= kStorageSecurityVersion) return;
    try {
        SecureStore& store = options.secure_store ? *options.secure_store : get_secure_store();
        move_session_tokens(settings, store);
        encrypt_legacy_files(options, store);

        settings.set(key::storage_security_version, kStorageSecurityVersion);
        settings.set(key::security_migration_failed, false);
        settings.set(key::security_migration_error, "");
        settings.save();
        log()->info("Storage security migration completed (v={})", kStorageSecurityVersion);
    } catch (const std::exception& e) {
        settings.set(key::security_migration_failed, true);
        settings.set(key::security_migration_error, base::utf8_prefix(e.what(), kMaxErrorChars));
        try {
            settings.save();
        } catch (...) {
            // The failure stays in memory and is tried again with the migration.
            log()->warn("The migration's failure could not be saved: {}", base::current_exception_text());
        }
        log()->error("Storage security migration failed\n{}", e.what());
    }
}

std::function<void(Settings&)> make_storage_security_migration(SecurityMigrationOptions options) {
    // The hook owns its copy of the options, but a secure_store pointer in them is not owned and
    // must still be valid when the hook runs.
    return [options = std::move(options)](Settings& settings) { run_storage_security_migration(settings, options); };
}

} // namespace murmo::storage
