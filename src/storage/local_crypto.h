#pragma once

#include "platform/data_protection.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo::storage {

class SecureStore;

class LocalCryptoError : public std::runtime_error {
public:
    // `key_unavailable`: the data key could not be fetched right now (the
    // credential store did not answer); retrying later may succeed.
    explicit LocalCryptoError(const std::string& message, bool key_unavailable = false)
        : std::runtime_error(message), m_key_unavailable(key_unavailable) {}
    bool key_unavailable() const { return m_key_unavailable; }

private:
    bool m_key_unavailable;
};

inline constexpr std::string_view kMagicV1 = "MURMOv1";
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kEnvelopeOverhead = 7 + kNonceSize + kTagSize;
inline constexpr const char* kLocalDekTarget = "MURMO/local_dek";
inline constexpr const char* kLocalDekFileName = ".murmo_local_dek";
inline constexpr long long kBackupTtlSeconds = 86400;
// Prefix of the copy the settings store keeps of a settings file it could not
// read; the seconds since the epoch follow it.
inline constexpr std::string_view kCorruptConfigPrefix = "config.json.corrupt-";

// Raw AES-256-GCM without associated data: ciphertext followed by the tag.
std::string aes_256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext);
// Nothing when the tag does not verify.
std::optional<std::string> aes_256_gcm_open(std::string_view key, std::string_view nonce,
                                            std::string_view ciphertext, std::string_view tag);

// Where the data-encryption key is kept.
enum class KeyCustody {
    credential_store,  // the system credential store (record "MURMO/local_dek")
    protected_file,    // ".murmo_local_dek" wrapped with the data protector (DPAPI)
};
KeyCustody default_key_custody();  // protected_file on Windows

struct LocalCryptoOptions {
    std::optional<std::filesystem::path> key_dir;  // the data folder when absent
    std::optional<KeyCustody> custody;             // the system's default when absent
    SecureStore* secure_store = nullptr;           // get_secure_store() when null
    platform::DataProtector* protector = nullptr;  // DPAPI when null
};

// An unwrapped data key, wiped from memory when its last holder lets go.
class DataKey;

// Data keys read once and then kept in memory, each under its key location
// and the version of the source it was read from (see LocalCrypto). A lock
// of its own guards them, so using a kept key never waits for a credential
// store that is busy or does not answer.
class KeptKeys {
public:
    // The key kept for `location` when it was read from `version`.
    std::shared_ptr<const DataKey> find(const std::string& location, const std::string& version) const;
    void keep(const std::string& location, std::string version, std::shared_ptr<const DataKey> key);

private:
    struct Kept {
        std::string version;
        std::shared_ptr<const DataKey> key;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Kept> m_kept;
};

// The encrypted envelope around files that hold what the user said:
// "MURMOv1", a fresh 12-byte nonce, the AES-256-GCM ciphertext and its
// 16-byte tag, under one random key per installation. The key is read on
// first use and then kept in memory, like the key of an unlocked password
// database, shared by every instance of the same key location and wiped when
// dropped. From the credential store it is read once and kept by the
// SecureStore it came through (the process's: get_secure_store()), so a
// keyring that later stops answering does not stop the envelope; a
// protected key file is unwrapped once and its key kept while the file stays
// as it was read. A read that fails is not kept: the next operation tries
// again. A payload that does not open under the kept key has the key read
// once more, as another process may have replaced it. Instances may be used
// from any thread.
class LocalCrypto {
public:
    explicit LocalCrypto(std::optional<std::filesystem::path> key_dir = std::nullopt);
    explicit LocalCrypto(LocalCryptoOptions options);
    ~LocalCrypto();

    std::string encrypt_bytes(std::string_view plaintext) const;
    std::string decrypt_bytes(std::string_view payload) const;

    nlohmann::ordered_json read_json(const std::filesystem::path& path,
                                     const nlohmann::ordered_json& default_value) const;
    void write_json(const std::filesystem::path& path, const nlohmann::ordered_json& value) const;
    std::string read_bytes(const std::filesystem::path& path) const;
    void write_bytes(const std::filesystem::path& path, std::string_view plaintext) const;
    // Replaces `path` atomically with an already encrypted payload.
    static void write_payload(const std::filesystem::path& path, std::string_view payload);

    bool migrate_json_file(const std::filesystem::path& legacy_path, const std::filesystem::path& secure_path,
                           const nlohmann::ordered_json& default_obj) const;
    bool migrate_binary_file(const std::filesystem::path& legacy_path,
                             const std::filesystem::path& secure_path) const;
    // Deletes, directly in `folder`, the migration backups ("*.bak.*") and
    // the copies of unreadable settings files ("config.json.corrupt-*") that
    // are at least `ttl_seconds` old; both can hold plaintext of older
    // versions. Copies of an undecryptable history ("history.enc.corrupt-*")
    // are encrypted and kept for recovery. Returns the number deleted.
    static int cleanup_backups(const std::filesystem::path& folder, long long ttl_seconds = kBackupTtlSeconds);

    const std::filesystem::path& key_path() const { return m_key_path; }

    // Serialisation of encrypted JSON files: two-space indent, UTF-8 as is.
    static std::string dump_json(const nlohmann::ordered_json& value);

private:
    // The kept key, or the key read (made when there is none) and kept.
    std::shared_ptr<const DataKey> key() const;
    // The key where it is stored now, kept in place of `stale`; `stale`
    // itself when none is stored (no key is made).
    std::shared_ptr<const DataKey> key_read_again(const std::shared_ptr<const DataKey>& stale) const;
    std::shared_ptr<const DataKey> kept_key() const;
    void keep_key(std::shared_ptr<const DataKey> key) const;
    std::string key_version() const;
    KeptKeys& kept_keys() const;
    DataKey load_key_from_file() const;
    DataKey protect_plain_key_file(std::string& content) const;
    DataKey load_key_from_credential_store() const;
    bool prepare_migration(const std::filesystem::path& legacy_path, const std::filesystem::path& secure_path) const;

    std::filesystem::path m_key_path;
    KeyCustody m_custody;
    SecureStore* m_secure_store;
    platform::DataProtector* m_protector;
    std::unique_ptr<platform::DataProtector> m_own_protector;
};

} // namespace murmo::storage
