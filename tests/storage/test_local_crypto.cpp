#include "crypto_fixture.h"
#include "base/base64.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::hex;
using test::unhex;
using test::read_file;
using test::write_file;



// Published AES-256-GCM cases (96-bit IV, no additional data) from the
// original GCM submission, test cases 13 to 15.
struct GcmVector {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};
const GcmVector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0"
     "de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
     "a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(AesGcm, MatchesPublishedVectors) {
    for (const auto& v : kVectors) {
        const std::string sealed = aes_256_gcm_seal(unhex(v.key), unhex(v.iv), unhex(v.plaintext));
        EXPECT_EQ(hex(sealed), std::string(v.ciphertext) + v.tag);
        EXPECT_EQ(aes_256_gcm_open(unhex(v.key), unhex(v.iv), unhex(v.ciphertext), unhex(v.tag)),
                  unhex(v.plaintext));
    }
}

TEST(LocalCrypto, DecryptsAnEnvelopeBuiltFromAPublishedVector) {
    test::CryptoWorld world;
    const auto& v = kVectors[2];
    world.records->records[kLocalDekTarget] = base::base64_encode(unhex(v.key));
    const std::string envelope = "MURMOv1" + unhex(v.iv) + unhex(v.ciphertext) + unhex(v.tag);
    EXPECT_EQ(world.crypto().decrypt_bytes(envelope), unhex(v.plaintext));
}

TEST(LocalCrypto, EnvelopeLayoutAndFreshNonces) {
    test::CryptoWorld world;
    const auto crypto = world.crypto();
    const std::string a = crypto.encrypt_bytes("olá, mundo");
    const std::string b = crypto.encrypt_bytes("olá, mundo");
    EXPECT_EQ(a.size(), std::string("olá, mundo").size() + 35);
    EXPECT_EQ(a.substr(0, 7), "MURMOv1");
    EXPECT_NE(a.substr(7, 12), b.substr(7, 12));
    EXPECT_EQ(crypto.decrypt_bytes(a), "olá, mundo");
    EXPECT_EQ(crypto.decrypt_bytes(b), "olá, mundo");

    const std::string empty = crypto.encrypt_bytes("");
    EXPECT_EQ(empty.size(), 35u);
    EXPECT_EQ(crypto.decrypt_bytes(empty), "");
}

TEST(LocalCrypto, RejectsShortForeignAndTamperedPayloads) {
    test::CryptoWorld world;
    const auto crypto = world.crypto();
    const std::string good = crypto.encrypt_bytes("segredo");

    const std::pair<std::string, std::string> cases[] = {
        {std::string(34, 'x'), "Encrypted payload is too small."},
        {"", "Encrypted payload is too small."},
        {"MURMOv2" + good.substr(7), "Encrypted payload has invalid header."},
        {std::string(35, 'x'), "Encrypted payload has invalid header."},
        {good.substr(0, good.size() - 1), "Decrypt failed. Data is corrupted or key is unavailable."},
    };
    for (const auto& [payload, message] : cases) {
        try {
            crypto.decrypt_bytes(payload);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const LocalCryptoError& e) {
            EXPECT_STREQ(e.what(), message.c_str());
        }
    }
    // Every byte after the magic is covered by the tag.
    for (std::size_t i = 7; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_THROW(crypto.decrypt_bytes(bad), LocalCryptoError) << "byte " << i;
    }
}

TEST(LocalCrypto, KeyInTheCredentialStoreIsCreatedOnceEvenUnderARace) {
    test::CryptoWorld world;
    std::vector<std::thread> threads;
    std::vector<std::string> envelopes(16);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        threads.emplace_back([&, i] { envelopes[i] = world.crypto().encrypt_bytes("x" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    std::size_t writes = 0;
    for (const auto& call : world.records->calls) writes += call == "write:MURMO/local_dek";
    EXPECT_EQ(writes, 1u);
    const auto stored = base::base64_decode_strict(*world.records->value(kLocalDekTarget));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32u);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        EXPECT_EQ(world.crypto().decrypt_bytes(envelopes[i]), "x" + std::to_string(i));
    }
    EXPECT_FALSE(fs::exists(world.dir / ".murmo_local_dek"));  // nothing on disk
}

TEST(LocalCrypto, LegacyPlaintextKeyFileStillDecryptsAndMovesIntoTheStore) {
    test::CryptoWorld world;
    const std::string key(32, '\x07');
    const std::string envelope = "MURMOv1" + std::string(12, '\x01') + aes_256_gcm_seal(key, std::string(12, '\x01'), "antigo");
    write_file(world.dir / ".murmo_local_dek", "PLAINTEXT:" + base::base64_encode(key));

    EXPECT_EQ(world.crypto().decrypt_bytes(envelope), "antigo");
    EXPECT_EQ(world.records->value(kLocalDekTarget), base::base64_encode(key));
    EXPECT_FALSE(fs::exists(world.dir / ".murmo_local_dek"));
    EXPECT_EQ(world.crypto().decrypt_bytes(envelope), "antigo");
}

TEST(LocalCrypto, LegacyKeyFileIsUsedButKeptWhileTheStoreIsUnreachable) {
    test::CryptoWorld world;
    const std::string key(32, '\x09');
    write_file(world.dir / ".murmo_local_dek", "PLAINTEXT:" + base::base64_encode(key));
    world.records->unreachable = true;
    const std::string envelope = world.crypto().encrypt_bytes("ainda legivel");
    EXPECT_TRUE(fs::exists(world.dir / ".murmo_local_dek"));
    world.records->unreachable = false;
    EXPECT_EQ(world.crypto().decrypt_bytes(envelope), "ainda legivel");
}

TEST(LocalCrypto, KeyErrors) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> key_file;
        bool unreachable;
        std::string message;
        bool key_unavailable;
    };
    const Case cases[] = {
        {std::nullopt, "garbage", false, "Invalid local DEK format.", false},
        {std::nullopt, "PLAINTEXT:not base64!", false, "Invalid local DEK fallback format.", false},
        {std::nullopt, "PLAINTEXT:" + base::base64_encode("short"), false, "Invalid local DEK length.", false},
        {base::base64_encode(std::string(16, 'k')), std::nullopt, false, "Invalid local DEK length.", false},
        {"%%%", std::nullopt, false, "Invalid local DEK format.", false},
        {std::nullopt, std::nullopt, true, "Local DEK unavailable: Secret Service unavailable (fake)", true},
    };
    for (const auto& c : cases) {
        test::CryptoWorld world;
        if (c.stored) world.records->records[kLocalDekTarget] = *c.stored;
        if (c.key_file) write_file(world.dir / ".murmo_local_dek", *c.key_file);
        world.records->unreachable = c.unreachable;
        try {
            world.crypto().encrypt_bytes("x");
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const LocalCryptoError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.key_unavailable(), c.key_unavailable) << c.message;
        }
        // Never a key written anywhere in the clear.
        if (!c.key_file) {
            EXPECT_FALSE(fs::exists(world.dir / ".murmo_local_dek"));
        }
    }
}

// A credential store that can fail every call, or keep every call waiting
// until it is let go, like a keyring whose unlock prompt nobody answers.
class UnsteadyCredentialStore final : public platform::CredentialStore {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable let_go;
        bool failing = false;
        bool hanging = false;
        int waiting = 0;  // calls held up right now
        std::map<std::string, int> reads;
        std::map<std::string, std::string> records;
    };
    explicit UnsteadyCredentialStore(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::optional<std::string> read(const std::string& target) override {
        std::unique_lock lock(enter());
        ++m_state->reads[target];
        const auto it = m_state->records.find(target);
        if (it == m_state->records.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& target, const std::string& value) override {
        std::unique_lock lock(enter());
        m_state->records[target] = value;
    }
    void remove(const std::string& target) override {
        std::unique_lock lock(enter());
        m_state->records.erase(target);
    }

private:
    std::unique_lock<std::mutex> enter() {
        std::unique_lock lock(m_state->mutex);
        ++m_state->waiting;
        m_state->let_go.notify_all();
        // Bounded: a test that forgets to let go fails instead of hanging.
        m_state->let_go.wait_for(lock, std::chrono::seconds(30), [&] { return !m_state->hanging; });
        --m_state->waiting;
        if (m_state->failing) throw platform::CredentialStoreError("Secret Service unavailable (test)");
        return lock;
    }
    std::shared_ptr<State> m_state;
};

// Once read, the key serves every instance on that store, whatever the
// credential store does afterwards; a read that failed is not kept.
TEST(LocalCrypto, TheKeyIsReadOnceAndServesWhileTheStoreFailsOrHangs) {
    for (const bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "the store hangs" : "the store fails");
        test::TempDir dir;
        auto state = std::make_shared<UnsteadyCredentialStore::State>();
        SecureStore store(std::make_unique<UnsteadyCredentialStore>(state));
        LocalCryptoOptions options;
        options.key_dir = dir.path();
        options.custody = KeyCustody::credential_store;
        options.secure_store = &store;
        const auto key_reads = [&] {
            std::lock_guard lock(state->mutex);
            return state->reads[kLocalDekTarget];
        };

        state->failing = true;
        try {
            LocalCrypto(options).encrypt_bytes("x");
            ADD_FAILURE() << "encrypted without a key";
        } catch (const LocalCryptoError& e) {
            EXPECT_TRUE(e.key_unavailable()) << e.what();
        }
        state->failing = false;
        const std::string envelope = LocalCrypto(options).encrypt_bytes("olá");  // reads again, creates the key
        EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "olá");
        ASSERT_EQ(key_reads(), 1);

        std::thread session_read;
        {
            std::lock_guard lock(state->mutex);
            state->failing = !hang;
            state->hanging = hang;
        }
        if (hang) {
            // Another thread waits inside the store (holding its lock), as
            // a token read does while the keyring is locked.
            session_read = std::thread([&] {
                try {
                    store.get_access_token();
                } catch (const SecureStoreError&) {
                }
            });
            std::unique_lock lock(state->mutex);
            EXPECT_TRUE(state->let_go.wait_for(lock, std::chrono::seconds(5), [&] { return state->waiting > 0; }));
        }
        auto uses = std::async(std::launch::async, [&] {
            const LocalCrypto crypto(options);
            return crypto.decrypt_bytes(envelope) + "|" + crypto.decrypt_bytes(crypto.encrypt_bytes("de novo"));
        });
        const bool done = uses.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the envelope waited for the credential store";
        {
            std::lock_guard lock(state->mutex);
            state->hanging = false;
            state->failing = false;
        }
        state->let_go.notify_all();
        EXPECT_EQ(uses.get(), "olá|de novo");
        if (session_read.joinable()) session_read.join();
        EXPECT_EQ(key_reads(), 1);
    }
}

// Another process (the app, seen from a tool or a test) that found no key
// made a new one: what does not open under the kept key has the key read
// again, and from then on the new key is the one used. When there is no key
// stored at all, none is made in place of the kept one.
TEST(LocalCrypto, AKeyReplacedByAnotherProcessIsReadAgain) {
    test::CryptoWorld world;
    const std::string old_envelope = world.crypto().encrypt_bytes("antes");

    SecureStore other_process(std::make_unique<test::FakeCredentialStore>(world.records));
    world.records->records.clear();
    LocalCryptoOptions other = world.options();
    other.secure_store = &other_process;
    const std::string new_envelope = LocalCrypto(other).encrypt_bytes("depois");

    EXPECT_EQ(world.crypto().decrypt_bytes(new_envelope), "depois");
    EXPECT_EQ(LocalCrypto(other).decrypt_bytes(world.crypto().encrypt_bytes("de novo")), "de novo");
    EXPECT_THROW(world.crypto().decrypt_bytes(old_envelope), LocalCryptoError);

    // The record gone: the kept key still serves and nothing is written.
    const std::string kept_envelope = world.crypto().encrypt_bytes("guardada");
    world.records->records.clear();
    EXPECT_THROW(world.crypto().decrypt_bytes(old_envelope), LocalCryptoError);
    EXPECT_FALSE(world.records->value(kLocalDekTarget).has_value());
    EXPECT_EQ(world.crypto().decrypt_bytes(kept_envelope), "guardada");
}

// A protector that counts what it unwraps.
class CountingProtector final : public platform::DataProtector {
public:
    std::string protect(std::string_view data, const std::string& description) override {
        return m_inner.protect(data, description);
    }
    std::string unprotect(std::string_view data) override {
        ++unwrapped;
        return m_inner.unprotect(data);
    }
    int unwrapped = 0;

private:
    test::FakeDataProtector m_inner;
};

LocalCryptoOptions protected_file_options(const test::TempDir& dir, platform::DataProtector& protector) {
    LocalCryptoOptions options;
    options.key_dir = dir.path();
    options.custody = KeyCustody::protected_file;
    options.protector = &protector;
    return options;
}

TEST(LocalCrypto, ProtectedKeyFileCustody) {
    test::TempDir dir;
    test::FakeDataProtector protector;
    const LocalCryptoOptions options = protected_file_options(dir, protector);

    const std::string envelope = LocalCrypto(options).encrypt_bytes("chave no arquivo");
    ASSERT_TRUE(fs::exists(dir / ".murmo_local_dek"));
    EXPECT_FALSE(fs::exists(dir / ".murmo_local_dek.tmp"));
    EXPECT_EQ(protector.descriptions, std::vector<std::string>{"MURMO/local_dek"});
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "chave no arquivo");

    // A deleted key file means a new key: older files are lost to it.
    fs::remove(dir / ".murmo_local_dek");
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(LocalCrypto(options).encrypt_bytes("novo")), "novo");
    EXPECT_THROW(LocalCrypto(options).decrypt_bytes(envelope), LocalCryptoError);

    write_file(dir / ".murmo_local_dek", "not a protected blob");
    try {
        LocalCrypto(options).encrypt_bytes("x");
        ADD_FAILURE();
    } catch (const LocalCryptoError& e) {
        EXPECT_STREQ(e.what(), "Could not unprotect local DEK with DPAPI.");
    }
    fs::remove(dir / ".murmo_local_dek");
    protector.fail_protect = true;
    try {
        LocalCrypto(options).encrypt_bytes("x");
        ADD_FAILURE();
    } catch (const LocalCryptoError& e) {
        EXPECT_STREQ(e.what(), "Could not protect local DEK with DPAPI.");
    }
    EXPECT_FALSE(fs::exists(dir / ".murmo_local_dek"));
}

// The key file is unwrapped once and its key kept while the file stays as it
// was; another file (a key file put back from elsewhere) is read anew.
TEST(LocalCrypto, AProtectedKeyFileIsUnwrappedOnceWhileItStaysTheSame) {
    test::TempDir dir;
    CountingProtector protector;
    const LocalCryptoOptions options = protected_file_options(dir, protector);
    const std::string first(32, '\x11');
    const std::string second(32, '\x22');
    const auto envelope_under = [](const std::string& key, const std::string& text) {
        return "MURMOv1" + std::string(12, '\x05') + aes_256_gcm_seal(key, std::string(12, '\x05'), text);
    };
    write_file(dir / ".murmo_local_dek", protector.protect(first, kLocalDekTarget));

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope_under(first, "um")), "um");
    }
    EXPECT_EQ(protector.unwrapped, 1);

    // Same size, so only its time tells it apart: set a second later, as a
    // replacement within one tick of the file system's clock goes unseen.
    const auto before = fs::last_write_time(dir / ".murmo_local_dek");
    write_file(dir / ".murmo_local_dek", protector.protect(second, kLocalDekTarget));
    fs::last_write_time(dir / ".murmo_local_dek", before + std::chrono::seconds(1));
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope_under(second, "dois")), "dois");
    EXPECT_EQ(protector.unwrapped, 2);
    // What does not open under it has the file read again, to no avail.
    EXPECT_THROW(LocalCrypto(options).decrypt_bytes(envelope_under(first, "um")), LocalCryptoError);
    EXPECT_EQ(protector.unwrapped, 3);
}

TEST(LocalCrypto, APlainKeyFileOpensItsFilesAndIsRewrittenProtected) {
    test::TempDir dir;
    test::FakeDataProtector protector;
    const LocalCryptoOptions options = protected_file_options(dir, protector);
    const std::string key(32, '\x07');
    const std::string envelope = "MURMOv1" + std::string(12, '\x02') + aes_256_gcm_seal(key, std::string(12, '\x02'), "antes");
    write_file(dir / ".murmo_local_dek", "PLAINTEXT:" + base::base64_encode(key));

    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "antes");
    const std::string rewritten = read_file(dir / ".murmo_local_dek");
    EXPECT_EQ(rewritten.find("PLAINTEXT:"), std::string::npos);
    EXPECT_EQ(protector.unprotect(rewritten), key);
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "antes");

    // A protector that refuses leaves the plain file for the next start.
    write_file(dir / ".murmo_local_dek", "PLAINTEXT:" + base::base64_encode(key));
    protector.fail_protect = true;
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "antes");
    EXPECT_EQ(read_file(dir / ".murmo_local_dek"), "PLAINTEXT:" + base::base64_encode(key));

    write_file(dir / ".murmo_local_dek", "PLAINTEXT:not base64!");
    try {
        LocalCrypto(options).decrypt_bytes(envelope);
        ADD_FAILURE();
    } catch (const LocalCryptoError& e) {
        EXPECT_STREQ(e.what(), "Invalid local DEK fallback format.");
    }
}

TEST(LocalCrypto, FilesAreWrittenThroughATemporaryAndReadBack) {
    test::CryptoWorld world;
    const auto crypto = world.crypto();
    const fs::path file = world.dir / "sub" / "history.enc";
    nlohmann::ordered_json value = {{"b", "olá"}, {"a", 1}};
    crypto.write_json(file, value);
    EXPECT_FALSE(fs::exists(world.dir / "sub" / "history.tmp"));
    EXPECT_EQ(crypto.read_json(file, nullptr).dump(), value.dump());
    EXPECT_EQ(crypto.decrypt_bytes(read_file(file)), "{\n  \"b\": \"olá\",\n  \"a\": 1\n}");
    EXPECT_EQ(crypto.read_json(world.dir / "missing.enc", 42), 42);

    const auto expect_error = [](const auto& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const LocalCryptoError& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    expect_error([&] { crypto.read_bytes(world.dir / "missing.enc"); },
                 "Encrypted file not found: " + (world.dir / "missing.enc").string());
    crypto.write_bytes(world.dir / "bad.enc", "{not json");
    expect_error([&] { crypto.read_json(world.dir / "bad.enc", nullptr); },
                 "Invalid JSON in encrypted file: " + (world.dir / "bad.enc").string());
}

TEST(LocalCrypto, MigratesLegacyFilesWithBackups) {
    test::CryptoWorld world;
    const auto crypto = world.crypto();
    const auto backups = [&](const std::string& prefix) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(world.dir.path())) {
            if (e.path().filename().string().rfind(prefix + ".bak.", 0) == 0) found.push_back(e.path());
        }
        return found;
    };

    write_file(world.dir / "history.json", "  [{\"id\": 1, \"original\": \"olá\"}]\n");
    EXPECT_TRUE(crypto.migrate_json_file(world.dir / "history.json", world.dir / "history.enc",
                                         nlohmann::ordered_json::array()));
    EXPECT_FALSE(fs::exists(world.dir / "history.json"));
    EXPECT_EQ(crypto.read_json(world.dir / "history.enc", nullptr)[0]["original"], "olá");
    ASSERT_EQ(backups("history.json").size(), 1u);
    EXPECT_EQ(read_file(backups("history.json")[0]), "  [{\"id\": 1, \"original\": \"olá\"}]\n");

    // Whitespace or null becomes the default value.
    for (const char* content : {" \n\t", "null"}) {
        fs::remove(world.dir / "outbox.enc");
        write_file(world.dir / "outbox.json", content);
        EXPECT_TRUE(crypto.migrate_json_file(world.dir / "outbox.json", world.dir / "outbox.enc",
                                             nlohmann::ordered_json::array()));
        EXPECT_EQ(crypto.read_json(world.dir / "outbox.enc", nullptr), nlohmann::ordered_json::array());
    }

    // Both present: the encrypted file stays as it is, the legacy one becomes a backup.
    const std::string before = read_file(world.dir / "history.enc");
    write_file(world.dir / "history.json", "[]");
    EXPECT_FALSE(crypto.migrate_json_file(world.dir / "history.json", world.dir / "history.enc",
                                          nlohmann::ordered_json::array()));
    EXPECT_EQ(read_file(world.dir / "history.enc"), before);
    EXPECT_FALSE(fs::exists(world.dir / "history.json"));

    // Unparseable: error, nothing written, the legacy file stays.
    write_file(world.dir / "broken.json", "[1, 2");
    try {
        crypto.migrate_json_file(world.dir / "broken.json", world.dir / "broken.enc", nullptr);
        ADD_FAILURE();
    } catch (const LocalCryptoError& e) {
        EXPECT_EQ(e.what(), "Could not parse legacy JSON file: " + (world.dir / "broken.json").string());
    }
    EXPECT_TRUE(fs::exists(world.dir / "broken.json"));
    EXPECT_FALSE(fs::exists(world.dir / "broken.enc"));

    EXPECT_FALSE(crypto.migrate_json_file(world.dir / "none.json", world.dir / "none.enc", nullptr));

    const std::string wav("RIFF\0\0\0\0WAVE\xff\x00", 14);
    write_file(world.dir / "rec.wav", wav);
    EXPECT_TRUE(crypto.migrate_binary_file(world.dir / "rec.wav", world.dir / "rec.enc"));
    EXPECT_EQ(crypto.read_bytes(world.dir / "rec.enc"), wav);
    EXPECT_FALSE(fs::exists(world.dir / "rec.wav"));
}

TEST(LocalCrypto, CleanupDeletesBackupsADayOldOrMore) {
    test::CryptoWorld world;
    const auto crypto = world.crypto();
    const auto age = [&](const std::string& name, long long seconds) {
        write_file(world.dir / name, "x");
        fs::last_write_time(world.dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    age("history.json.bak.1", 86400);
    age("outbox.json.bak.2", 90000);
    age("history.json.bak.3", 86000);
    age("history.json", 999999);
    fs::create_directory(world.dir / "dir.bak.4");
    EXPECT_EQ(crypto.cleanup_backups(world.dir.path()), 2);
    EXPECT_FALSE(fs::exists(world.dir / "history.json.bak.1"));
    EXPECT_TRUE(fs::exists(world.dir / "history.json.bak.3"));
    EXPECT_TRUE(fs::exists(world.dir / "history.json"));
    EXPECT_TRUE(fs::exists(world.dir / "dir.bak.4"));
    EXPECT_EQ(crypto.cleanup_backups(world.dir / "absent"), 0);
}

TEST(LocalCrypto, CleanupAlsoExpiresSettingsCopiesButNotHistoryCopies) {
    test::TempDir dir;
    const auto age = [&](const std::string& name, long long seconds) {
        write_file(dir / name, "x");
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    age("config.json.corrupt-1", 86400);
    age("config.json.corrupt-2", 86000);
    age("history.enc.corrupt-3", 999999);
    age("other.json.corrupt-4", 999999);
    EXPECT_EQ(LocalCrypto::cleanup_backups(dir.path()), 1);
    EXPECT_FALSE(fs::exists(dir / "config.json.corrupt-1"));
    EXPECT_TRUE(fs::exists(dir / "config.json.corrupt-2"));
    EXPECT_TRUE(fs::exists(dir / "history.enc.corrupt-3"));
    EXPECT_TRUE(fs::exists(dir / "other.json.corrupt-4"));
}

} // namespace
} // namespace murmo::storage
