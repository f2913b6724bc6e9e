/*
 * Seals and opens the local data files with AES-256-GCM under one data key, and finds, creates and
 * keeps that key. Writing goes from JSON or bytes through encrypt_bytes to an atomic file write;
 * reading runs the same path backwards. The key rests either wrapped in a key file or as Base64 in
 * the credential store; key() loads it once and shares it through KeptKeys under the key file's
 * path. Loading happens under key_mutex, while KeptKeys has a lock of its own for lookups.
 * Migration writes the encrypted file before it backs up and removes the plain one.
 */
#include "storage/local_crypto.h"

#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/os.h"
#include "base/base64.h"
#include "base/read_file.h"
#include "storage/file_io.h"
#include "base/json_parse.h"
#include "base/logging.h"
#include "storage/paths.h"
#include "storage/secure_store.h"
#include "base/text.h"


#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr auto log = &base::component_logger<"storage.crypto">;

constexpr const char* kDecryptFailed = "Decrypt failed. Data is corrupted or key is unavailable.";

// The cryptography library's own failures, in the envelope's error type.
template <typename Operation>
auto crypto_call(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const platform::CryptoError& e) {
        throw LocalCryptoError(e.what());
    }
}

void seal_into(std::string_view key, std::string_view nonce, std::string_view plaintext, std::string& out,
               std::size_t offset) {
    crypto_call([&] { platform::aes256_gcm_seal_into(key, nonce, plaintext, out, offset); });
}

std::string random_bytes(std::size_t n) {
    return crypto_call([&] { return platform::random_bytes(n); });
}

void wipe(std::string& bytes) noexcept { platform::secure_zero(bytes); }

constexpr std::string_view kPlainKeyPrefix = "PLAINTEXT:";

// The key of a key file in the older plain form ("PLAINTEXT:" and the key in
// Base64). The file's content is wiped either way.
std::string decode_plain_key_file(std::string& content) {
    // Both callers have checked for the prefix, so cutting it off stays within the content.
    auto decoded = base::base64_decode_strict(std::string_view(content).substr(kPlainKeyPrefix.size()));
    wipe(content);
    if (!decoded) throw LocalCryptoError("Invalid local DEK fallback format.");
    return std::move(*decoded);
}

// Key creation (and the move of a legacy key) happens under this lock, so
// threads making their first use together end up with one key.
std::mutex& key_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A copy must exist before the original goes: "a.json" becomes "a.json.bak.1700000000", and a
// failed copy throws with the original still in place. An absent file is no error.
// cleanup_backups() later finds the copy by the ".bak." in its name.
void back_up_and_remove(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    const std::string name = path_to_utf8(path.filename());
    fs::path backup = path;
    backup += ".bak." + std::to_string(unix_time_seconds());
    // Two backups within the same second share a name; overwriting keeps the second from failing.
    if (!fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec) || ec) {
        throw LocalCryptoError("Could not write migration backup for " + name);
    }
    if (!fs::remove(path, ec) || ec) {
        throw LocalCryptoError("Could not remove legacy plaintext file " + name);
    }
}

} // namespace

// The unwrapped key, wiped when it goes out of scope.
class DataKey {
public:
    explicit DataKey(std::string bytes) : m_bytes(std::move(bytes)) {
        if (m_bytes.size() != kKeySize) {
            // The destructor does not run when a constructor throws, so the bytes are wiped here
            // by hand.
            wipe(m_bytes);
            throw LocalCryptoError("Invalid local DEK length.");
        }
    }
    ~DataKey() { wipe(m_bytes); }
    // A moved-from string has unspecified content; clearing it leaves the source empty, so just
    // one object holds the key.
    DataKey(DataKey&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.m_bytes.clear(); }
    DataKey(const DataKey&) = delete;
    DataKey& operator=(const DataKey&) = delete;
    DataKey& operator=(DataKey&&) = delete;
    std::string_view bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// A kept key counts only under the version it was stored with. Another version gives null just as
// a missing entry does, and the caller then loads the key anew. The shared pointer keeps the key
// alive for its user even when keep() replaces the entry meanwhile.
std::shared_ptr<const DataKey> KeptKeys::find(const std::string& location, const std::string& version) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_kept.find(location);
    if (it == m_kept.end() || it->second.version != version) return nullptr;
    return it->second.key;
}

void KeptKeys::keep(const std::string& location, std::string version, std::shared_ptr<const DataKey> key) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier key of that location; the old one is wiped once its last user lets go of
    // it.
    m_kept[location] = Kept{std::move(version), std::move(key)};
}

namespace {

// The key of the credential store's record (Base64); the record's text is
// wiped either way.
DataKey decode_stored_key(std::string& record) {
    auto decoded = base::base64_decode_strict(record);
    wipe(record);
    if (!decoded) throw LocalCryptoError("Invalid local DEK format.");
    return DataKey(std::move(*decoded));
}

// The keys unwrapped from protected key files, by file, for the life of the
// process.
KeptKeys& file_keys() {
    static KeptKeys keys;
    return keys;
}

// What tells a key file's content apart without reading it: its size and
// the time of its last change. Empty when it cannot be told (no file).
std::string file_version(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto changed = fs::last_write_time(path, ec);
    if (ec) return {};
    // Size and change time joined, so a 178-byte file gives "178@" and a tick count. A rewrite
    // that keeps the size is told apart by the time alone.
    return std::to_string(size) + "@" + std::to_string(changed.time_since_epoch().count());
}

} // namespace

std::string aes_256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    // GCM ciphertext is as long as the plaintext, and the tag follows it: 5 bytes of text give 5 +
    // kTagSize bytes.
    std::string out(plaintext.size() + kTagSize, '\0');
    seal_into(key, nonce, plaintext, out, 0);
    return out;
}

std::optional<std::string> aes_256_gcm_open(std::string_view key, std::string_view nonce,
                                            std::string_view ciphertext, std::string_view tag) {
    return crypto_call([&] { return platform::aes256_gcm_open(key, nonce, ciphertext, tag); });
}

KeyCustody default_key_custody() {
    return platform::current_os() == platform::OsFamily::windows ? KeyCustody::protected_file
                                                                  : KeyCustody::credential_store;
}

LocalCrypto::LocalCrypto(std::optional<fs::path> key_dir)
    : LocalCrypto([&] {
          // Sets the folder alone and leaves custody, store and protector at their defaults for
          // the other constructor to fill in.
          LocalCryptoOptions options;
          options.key_dir = std::move(key_dir);
          return options;
      }()) {}

LocalCrypto::LocalCrypto(LocalCryptoOptions options)
    : m_custody(options.custody.value_or(default_key_custody())),
      m_secure_store(options.secure_store),
      m_protector(options.protector) {
    fs::path dir = options.key_dir ? *options.key_dir : ensure_app_data_dir();
    std::error_code ec;
    // A failure to create the folder is not reported here; it shows when the key file has to be
    // written.
    fs::create_directories(dir, ec);
    m_key_path = dir / kLocalDekFileName;
    // A store or protector passed in is only pointed to, so it must outlive this object. Of the
    // defaults, the protector is owned here.
    if (m_custody == KeyCustody::credential_store && m_secure_store == nullptr) m_secure_store = &get_secure_store();
    if (m_custody == KeyCustody::protected_file && m_protector == nullptr) {
        m_own_protector = platform::make_data_protector();
        m_protector = m_own_protector.get();
    }
}

LocalCrypto::~LocalCrypto() = default;

// Keys from key files are shared by the whole process, so several LocalCrypto objects on one
// folder unwrap the key once. Keys from a credential store stay with that store, so another store
// does not see them.
KeptKeys& LocalCrypto::kept_keys() const {
    return m_custody == KeyCustody::protected_file ? file_keys() : m_secure_store->kept_keys();
}

// A key file that was replaced or removed holds another key, or none; the
// key of the credential store's record is the same for the store's life.
std::string LocalCrypto::key_version() const {
    return m_custody == KeyCustody::protected_file ? file_version(m_key_path) : std::string();
}

std::shared_ptr<const DataKey> LocalCrypto::kept_key() const {
    const std::string version = key_version();
    if (m_custody == KeyCustody::protected_file && version.empty()) return nullptr;  // no file: nothing to match
    return kept_keys().find(path_to_utf8(m_key_path), version);
}

void LocalCrypto::keep_key(std::shared_ptr<const DataKey> key) const {
    // Taken after the load, because loading may itself create or rewrite the key file; a version
    // from before that would not match at the next lookup.
    std::string version = key_version();
    if (m_custody == KeyCustody::protected_file && version.empty()) return;
    kept_keys().keep(path_to_utf8(m_key_path), std::move(version), std::move(key));
}

std::shared_ptr<const DataKey> LocalCrypto::key() const {
    crypto_call([] { platform::require_aes256_gcm(); });  // a missing cipher is reported before any key is made
    if (auto key = kept_key()) return key;
    // The lookup above spares the usual case this lock. After a miss a thread may wait here while
    // another creates the key, so it has to look again before loading.
    std::lock_guard lock(key_mutex());
    if (auto key = kept_key()) return key;  // read by another thread meanwhile
    auto key = std::make_shared<const DataKey>(m_custody == KeyCustody::protected_file
                                                   ? load_key_from_file()
                                                   : load_key_from_credential_store());
    keep_key(key);
    return key;
}

std::shared_ptr<const DataKey> LocalCrypto::key_read_again(const std::shared_ptr<const DataKey>& stale) const {
    std::lock_guard lock(key_mutex());
    // Compared by pointer: a kept key that is another object than the one that failed was loaded
    // since, so it is returned without another read.
    if (auto key = kept_key(); key && key != stale) return key;  // read again by another thread meanwhile
    std::shared_ptr<const DataKey> stored;
    if (m_custody == KeyCustody::protected_file) {
        std::error_code ec;
        // The existence check comes first because load_key_from_file() makes a new key when there
        // is no file, which is of no use for opening an existing payload.
        if (fs::exists(m_key_path, ec)) stored = std::make_shared<const DataKey>(load_key_from_file());
    } else {
        std::string record;
        try {
            record = m_secure_store->get_secret(kLocalDekTarget);
        } catch (const SecureStoreError& e) {
            // The second argument is true where the credential store itself fails, here and in
            // load_key_from_credential_store(), and left out for a record that does not decode.
            throw LocalCryptoError(std::string("Local DEK unavailable: ") + e.what(), true);
        }
        if (!record.empty()) stored = std::make_shared<const DataKey>(decode_stored_key(record));
    }
    if (!stored) return stale;  // none there now: the kept one is still the only one
    // Replaces the stale key, so later calls to key() start with this one.
    keep_key(stored);
    return stored;
}

// Called with key_mutex held. A new key is made only when no key file is found; a file that is
// there but cannot be read or unwrapped throws, since a fresh key would not open anything sealed
// under the old one.
DataKey LocalCrypto::load_key_from_file() const {
    std::error_code ec;
    if (fs::exists(m_key_path, ec)) {
        auto wrapped = base::read_file(m_key_path);
        if (!wrapped) throw LocalCryptoError("Could not unprotect local DEK with DPAPI.");
        if (wrapped->rfind(kPlainKeyPrefix, 0) == 0) return protect_plain_key_file(*wrapped);
        try {
            return DataKey(m_protector->unprotect(*wrapped));
        } catch (const LocalCryptoError&) {
            // Keeps the message about a wrong key length from being replaced by the general one
            // below.
            throw;
        } catch (const std::exception&) {
            throw LocalCryptoError("Could not unprotect local DEK with DPAPI.");
        }
    }
    std::string fresh = random_bytes(kKeySize);
    std::string wrapped;
    try {
        wrapped = m_protector->protect(fresh, kLocalDekTarget);
    } catch (const std::exception&) {
        // `fresh` is a plain string that does not wipe itself, unlike DataKey, so each way out by
        // an exception wipes it.
        wipe(fresh);
        throw LocalCryptoError("Could not protect local DEK with DPAPI.");
    }
    fs::path temp = m_key_path;
    temp += ".tmp";
    try {
        // The key is handed out only after this write succeeds; otherwise data could be sealed
        // under a key that is gone when the process ends.
        platform::write_file_atomically(m_key_path, temp, wrapped);
    } catch (const std::exception& e) {
        wipe(fresh);
        throw LocalCryptoError(std::string("Could not write local DEK file: ") + e.what());
    }
    log()->info("Created local data-encryption key");
    return DataKey(std::move(fresh));
}

// A key file of the older plain form ("PLAINTEXT:" and the key in Base64),
// which earlier versions wrote where they could not protect the key. Its key
// still opens the files written under it; the file is rewritten wrapped, so
// the key stops lying on the disk in the clear. When that rewrite fails the
// key is still used and the next start tries again.
DataKey LocalCrypto::protect_plain_key_file(std::string& content) const {
    // Outside the try on purpose: a key that does not decode or has the wrong length must throw,
    // while a failed rewrite is only logged.
    DataKey key(decode_plain_key_file(content));
    try {
        const std::string wrapped = m_protector->protect(key.bytes(), kLocalDekTarget);
        fs::path temp = m_key_path;
        temp += ".tmp";
        platform::write_file_atomically(m_key_path, temp, wrapped);
        log()->info("Plain local data key file rewritten protected with DPAPI");
    } catch (const std::exception& e) {
        log()->warn("Could not protect the plain local data key file\n{}", e.what());
    }
    return key;
}

// Called with key_mutex held. Looks for the key in the store's record, then in a plain key file,
// and makes a new one only when the store answered and neither is there.
DataKey LocalCrypto::load_key_from_credential_store() const {
    std::string stored;
    std::optional<std::string> store_error;
    try {
        stored = m_secure_store->get_secret(kLocalDekTarget);
    } catch (const SecureStoreError& e) {
        // Remembered rather than thrown, because a plain key file may still supply the key.
        store_error = e.what();
    }
    if (!stored.empty()) return decode_stored_key(stored);

    std::error_code ec;
    if (fs::exists(m_key_path, ec)) {
        auto content = base::read_file(m_key_path);
        if (!content) throw LocalCryptoError("Invalid local DEK format.");
        // Only the plain form can be read here. Other content throws instead of leading to a new
        // key, which could not open data sealed under the old one.
        if (content->rfind(kPlainKeyPrefix, 0) != 0) {
            wipe(*content);
            throw LocalCryptoError("Invalid local DEK format.");
        }
        DataKey key(decode_plain_key_file(*content));
        // With the store failing, the key is used from the file and the file stays; the move is
        // left to a later load.
        if (!store_error) {
            // The key file holds the key in the clear. Move the key into the
            // credential store and drop the file once the store gives it back.
            try {
                std::string encoded = base::base64_encode(key.bytes());
                m_secure_store->set_secret(kLocalDekTarget, encoded);
                // Read back before the file is removed, since the file may hold the only copy of
                // the key. When the two differ the file stays and its key is still used.
                std::string check = m_secure_store->get_secret(kLocalDekTarget);
                const bool same = check == encoded;
                wipe(encoded);
                wipe(check);
                if (same) {
                    fs::remove(m_key_path, ec);
                    log()->info("Local data key moved into the credential store; plain key file removed");
                }
            } catch (const std::exception& e) {
                log()->warn("Could not move the local data key into the credential store\n{}", e.what());
            }
        }
        return key;
    }

    // A store that cannot be read may hold a key already. Making another would leave the data
    // sealed under the first one unreadable, so this throws instead.
    if (store_error) {
        throw LocalCryptoError("Local DEK unavailable: " + *store_error, true);
    }
    std::string fresh = random_bytes(kKeySize);
    // Stored as text: the 32 bytes of an AES-256 key become 44 Base64 characters.
    std::string encoded = base::base64_encode(fresh);
    try {
        m_secure_store->set_secret(kLocalDekTarget, encoded);
    } catch (const SecureStoreError& e) {
        wipe(fresh);
        wipe(encoded);
        throw LocalCryptoError(std::string("Could not store local DEK: ") + e.what(), true);
    }
    wipe(encoded);
    log()->info("Created local data-encryption key");
    return DataKey(std::move(fresh));
}

std::string LocalCrypto::encrypt_bytes(std::string_view plaintext) const {
    const auto key = this->key();
    // GCM must not use a nonce twice under one key, so each call draws a new one; sealing the same
    // text twice therefore gives different payloads.
    const std::string nonce = random_bytes(kNonceSize);
    std::string out;
    // The payload is magic, nonce, ciphertext and tag, in that order. It is sized once, and the
    // seal writes the last two in place right behind the nonce.
    out.resize(kEnvelopeOverhead + plaintext.size());
    out.replace(0, kMagicV1.size(), kMagicV1);
    out.replace(kMagicV1.size(), kNonceSize, nonce);
    seal_into(key->bytes(), nonce, plaintext, out, kMagicV1.size() + kNonceSize);
    return out;
}

std::string LocalCrypto::decrypt_bytes(std::string_view payload) const {
    // This check keeps the cuts below within the payload. One of exactly kEnvelopeOverhead bytes
    // passes and stands for an empty plaintext.
    if (payload.size() < kEnvelopeOverhead) throw LocalCryptoError("Encrypted payload is too small.");
    if (payload.substr(0, kMagicV1.size()) != kMagicV1) throw LocalCryptoError("Encrypted payload has invalid header.");
    const std::string_view nonce = payload.substr(kMagicV1.size(), kNonceSize);
    const std::string_view body = payload.substr(kMagicV1.size() + kNonceSize);
    // The tag is the tail of the body: were it 16 bytes, a body of 40 would split into 24 of
    // ciphertext and 16 of tag.
    const std::string_view ciphertext = body.substr(0, body.size() - kTagSize);
    const std::string_view tag = body.substr(body.size() - kTagSize);
    const auto key = this->key();
    auto plain = aes_256_gcm_open(key->bytes(), nonce, ciphertext, tag);
    if (!plain) {
        // A kept key goes stale when another process replaces the record or
        // the key file (it found none and made a new key): a payload that
        // does not open under it reads the key once more. A failure to read
        // it is told as such, since the payload may well be sound.
        const auto fresh = key_read_again(key);
        // Compared by content, since the reread may give the same key in a new object, and a
        // second attempt under equal bytes would fail again.
        if (fresh->bytes() != key->bytes()) plain = aes_256_gcm_open(fresh->bytes(), nonce, ciphertext, tag);
    }
    if (!plain) throw LocalCryptoError(kDecryptFailed);
    return std::move(*plain);
}

// Two-space indent with non-ASCII text left as it is. Invalid UTF-8 is written as the replacement
// character, where the library's default would throw and the save would fail.
std::string LocalCrypto::dump_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Only an absent file gives the default. One that does not decrypt or parse throws, so a caller
// cannot mistake damaged data for an empty start.
Json LocalCrypto::read_json(const fs::path& path, const Json& default_value) const {
    std::error_code ec;
    if (!fs::exists(path, ec)) return default_value;
    auto value = base::parse_json(read_bytes(path));
    if (!value) throw LocalCryptoError("Invalid JSON in encrypted file: " + path_to_utf8(path));
    return std::move(*value);
}

void LocalCrypto::write_json(const fs::path& path, const Json& value) const { write_bytes(path, dump_json(value)); }

std::string LocalCrypto::read_bytes(const fs::path& path) const {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw LocalCryptoError("Encrypted file not found: " + path_to_utf8(path));
    const auto payload = base::read_file(path);
    if (!payload) throw LocalCryptoError("Encrypted file not found: " + path_to_utf8(path));
    return decrypt_bytes(*payload);
}

void LocalCrypto::write_bytes(const fs::path& path, std::string_view plaintext) const {
    write_payload(path, encrypt_bytes(plaintext));
}

void LocalCrypto::write_payload(const fs::path& path, std::string_view payload) {
    // A bare file name has no parent path, and creating an empty path would fail. A folder that
    // cannot be created throws a filesystem error, not LocalCryptoError.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    platform::write_file_atomically(path, temp_path_for(path), payload);
}

// Returns true when there is a plain file to convert. If the encrypted file exists already it
// wins: the plain one is backed up and removed without being merged. Old backups in the plain
// file's folder are cleared on each call.
bool LocalCrypto::prepare_migration(const fs::path& legacy_path, const fs::path& secure_path) const {
    cleanup_backups(legacy_path.parent_path(), kBackupTtlSeconds);
    std::error_code ec;
    if (fs::exists(secure_path, ec)) {
        back_up_and_remove(legacy_path);
        return false;
    }
    return fs::exists(legacy_path, ec);
}

bool LocalCrypto::migrate_json_file(const fs::path& legacy_path, const fs::path& secure_path,
                                    const Json& default_obj) const {
    if (!prepare_migration(legacy_path, secure_path)) return false;
    const auto raw = base::read_file(legacy_path);
    if (!raw) throw LocalCryptoError("Could not parse legacy JSON file: " + path_to_utf8(legacy_path));
    const std::string text = base::trim(base::utf8_sanitize(*raw));
    // An empty or blank file, or one holding just null, migrates as the default.
    Json value = default_obj;
    if (!text.empty()) {
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            throw LocalCryptoError("Could not parse legacy JSON file: " + path_to_utf8(legacy_path));
        }
        if (!parsed.is_null()) value = std::move(parsed);
    }
    // Written before the plain file is touched, so a failure here leaves that file as it was. If
    // the backup step then fails, the next run finds the encrypted file and finishes the removal
    // in prepare_migration().
    write_json(secure_path, value);
    back_up_and_remove(legacy_path);
    return true;
}

bool LocalCrypto::migrate_binary_file(const fs::path& legacy_path, const fs::path& secure_path) const {
    if (!prepare_migration(legacy_path, secure_path)) return false;
    const auto raw = base::read_file(legacy_path);
    if (!raw) throw LocalCryptoError("Could not read legacy file: " + path_to_utf8(legacy_path));
    // The bytes go in unchanged, without trimming or parsing; an empty file becomes an encrypted
    // empty one.
    write_bytes(secure_path, *raw);
    back_up_and_remove(legacy_path);
    return true;
}

namespace {

bool is_stale_plaintext_copy_name(const std::string& name) {
    // ".bak." counts anywhere in the name, the other prefix only at its start.
    return name.find(".bak.") != std::string::npos || name.rfind(kCorruptConfigPrefix, 0) == 0;
}

} // namespace

// Returns how many files were deleted. Subfolders are not entered, and an empty or missing folder
// gives 0.
int LocalCrypto::cleanup_backups(const fs::path& folder, long long ttl_seconds) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return 0;
    int deleted = 0;
    const auto now = std::chrono::system_clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so one that cannot be examined or removed is skipped,
        // while an error in `ec` ends the walk.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        if (!is_stale_plaintext_copy_name(path_to_utf8(it->path().filename()))) continue;
        const auto modified = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec) continue;
        // File times may count from another epoch than the system clock, hence the conversion.
        // With a limit of 3600, an age of 3599 seconds stays and 3600 goes; a time in the future
        // gives a negative age and stays.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(
            now - std::chrono::file_clock::to_sys(modified));
        if (age.count() < ttl_seconds) continue;
        if (fs::remove(it->path(), entry_ec) && !entry_ec) ++deleted;
    }
    return deleted;
}

} // namespace murmo::storage
