/*
 * Checks the one-time move of an older data folder to protected storage: tokens leave config.json
 * for the credential store, and plaintext history, outbox and recordings become encrypted files. A
 * test lays out the old files, opens the settings with the migration hooked into their start-up,
 * and then compares the file, the folder and the fake store's records. Everything must be arranged
 * before that start, because the migration runs inside it. The records live in a state shared by
 * the test and the stores built on it, so they outlast any single store.
 */
#include "fakes/fake_credential_store.h"
#include "storage/local_crypto.h"
#include "storage/secure_store.h"
#include "storage/security_migration.h"
#include "storage/settings.h"
#include "support/settings_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::read_file;
using test::write_file;

// An older installation's data folder and a fresh in-memory credential store.
class SecurityMigrationTest : public ::testing::Test {
protected:
    // Written straight to disk and not through Settings, so the file can hold what a save leaves
    // out, such as access_token.
    void write_config(const Json& config) { write_file(m_data / "config.json", config.dump(2)); }

    // The store is lent as a raw pointer. Options made before new_process() point to a destroyed
    // store afterwards, so ask for new ones for each run.
    SecurityMigrationOptions migration_options() {
        SecurityMigrationOptions migration;
        migration.secure_store = m_store.get();
        migration.data_dir = m_data;
        return migration;
    }

    std::unique_ptr<Settings> start() {
        SettingsOptions options;
        options.file = m_data / "config.json";
        options.security_migration = make_storage_security_migration(migration_options());
        return test::start_settings(std::move(options), m_tmp / "app");
    }

    // Uses the same key folder and store as the migration, so reading a file back through it also
    // shows that the data key was kept where a later reader finds it.
    LocalCrypto crypto() {
        LocalCryptoOptions o;
        o.key_dir = m_data;
        o.secure_store = m_store.get();
        return LocalCrypto(o);
    }

    Json config_file() const { return Json::parse(read_file(m_data / "config.json")); }

    // Members are initialised in the order they are declared, and m_data is built from this one,
    // so it has to stay above it.
    test::TempDir m_tmp;
    fs::path m_data = m_tmp / "data";
    std::shared_ptr<test::FakeCredentialStore::State> m_records = std::make_shared<test::FakeCredentialStore::State>();
    // Stays below m_records: store_on_records() passes that pointer to the fake, which would
    // otherwise get a member not yet constructed.
    std::unique_ptr<SecureStore> m_store = store_on_records();

    std::unique_ptr<SecureStore> store_on_records() {
        return std::make_unique<SecureStore>(std::make_unique<test::FakeCredentialStore>(m_records));
    }
    // What a new process has: a store of its own on the same records, which
    // has read no data key yet.
    void new_process() { m_store = store_on_records(); }
};

TEST_F(SecurityMigrationTest, MovesRememberedTokensWithoutTheBearerPrefix) {
    // The prefix is recognised in either case and with blanks around it: " Bearer abc.def "
    // becomes abc.def, and "bearer   r-123" becomes r-123.
    write_config({{"access_token", " Bearer abc.def "},
                  {"refresh_token", "bearer   r-123"},
                  {"remember_me", true},
                  {"user_email", "  ana@exemplo.com "},
                  {"auth_token", "supabase:u1"}});
    auto settings = start();

    EXPECT_TRUE(settings->is_security_ready());
    EXPECT_EQ(m_records->value(kAccessTokenTarget), "abc.def");
    EXPECT_EQ(m_records->value(kRefreshTokenTarget), "r-123");
    const Json meta = m_store->get_session_meta();
    EXPECT_EQ(meta["remember_me"], true);
    EXPECT_EQ(meta["user_email"], "ana@exemplo.com");
    EXPECT_EQ(meta["auth_token"], "supabase:u1");
    EXPECT_EQ(meta["migrated_from"], "legacy_config_json");
    EXPECT_TRUE(meta["updated_at"].is_number_integer());

    const Json file = config_file();
    EXPECT_FALSE(file.contains("access_token"));
    EXPECT_FALSE(file.contains("refresh_token"));
    // Version 1 marks the migration as done; a later start that finds it leaves the legacy files
    // alone.
    EXPECT_EQ(file["storage_security_version"], 1);
    EXPECT_EQ(file["security_migration_failed"], false);
    EXPECT_EQ(file["security_migration_error"], "");
    // The raw text is searched as well, because the checks by key would miss a token that stayed
    // under another name.
    EXPECT_EQ(read_file(m_data / "config.json").find("abc.def"), std::string::npos);
}

TEST_F(SecurityMigrationTest, DropsTokensWhenNotRemembered) {
    write_config({{"access_token", "Bearer abc"}, {"refresh_token", "r"}, {"remember_me", false}});
    // A session left in the store by an earlier sign-in. Without remember_me the migration has to
    // delete such a record, not merely avoid writing a new one.
    m_records->records[kSessionMetaTarget] = R"({"user_id":"old"})";
    auto settings = start();
    EXPECT_TRUE(settings->is_security_ready());
    EXPECT_TRUE(m_records->records.count(kAccessTokenTarget) == 0);
    EXPECT_TRUE(m_records->records.count(kRefreshTokenTarget) == 0);
    EXPECT_TRUE(m_records->records.count(kSessionMetaTarget) == 0);
    EXPECT_FALSE(config_file().contains("access_token"));
}

TEST_F(SecurityMigrationTest, EncryptsPlaintextHistoryOutboxAndRecordings) {
    const fs::path audio = m_data / "outbox_audio";
    write_file(m_data / "history.json", R"([{"id": 1, "original": "olá"}])");
    // Blank text is not valid JSON, yet it counts as an empty list and not as a failure, so
    // outbox.enc reads back as [].
    write_file(m_data / "outbox.json", "  ");
    // The explicit length keeps the zero byte. As a plain C string the content would end after
    // RIFF, and the test would not show that binary data survives whole.
    write_file(audio / "a.wav", std::string("RIFF\0\x01", 6));
    write_file(audio / "b.wav", "RIFFb");
    // Not a recording, so it has to stay in the folder unchanged and unencrypted.
    write_file(audio / "notes.txt", "keep");
    for (const fs::path& old : {m_data / "x.json.bak.1", audio / "y.wav.bak.2"}) {
        write_file(old, "old");
        // At 25 hours the backups are just past the one-day limit, so they are deleted. The time
        // is set after writing because writing a file renews it.
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(25));
    }
    auto settings = start();
    ASSERT_TRUE(settings->is_security_ready()) << settings->get_security_migration_error();

    const auto c = crypto();
    EXPECT_EQ(c.read_json(m_data / "history.enc", nullptr)[0]["original"], "olá");
    EXPECT_EQ(c.read_json(m_data / "outbox.enc", nullptr), Json::array());
    EXPECT_EQ(c.read_bytes(audio / "a.enc"), std::string("RIFF\0\x01", 6));
    EXPECT_EQ(c.read_bytes(audio / "b.enc"), "RIFFb");
    for (const fs::path& gone : {m_data / "history.json", m_data / "outbox.json", audio / "a.wav", audio / "b.wav",
                                 m_data / "x.json.bak.1", audio / "y.wav.bak.2"}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_EQ(read_file(audio / "notes.txt"), "keep");
    EXPECT_TRUE(m_records->value(kLocalDekTarget).has_value());
}

TEST_F(SecurityMigrationTest, RecordsFailuresAndSucceedsOnALaterStart) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        // Only the beginning is compared, since a parse error goes on with details such as the
        // file's path.
        std::string message_start;
    };
    const Case cases[] = {
        {"store unreachable", [&] { m_records->unreachable = true; }, "Secret Service unavailable (fake)"},
        {"unreadable key file", [&] { write_file(m_data / ".murmo_local_dek", "garbage"); },
         "Invalid local DEK format."},
        {"unparseable history", [&] { write_file(m_data / "history.json", "[1,"); },
         "Could not parse legacy JSON file: "},
    };
    for (const auto& c : cases) {
        // The case before ended with a completed migration. Its config.json would make this start
        // skip the work, so the folder and the records are both emptied.
        fs::remove_all(m_data);
        m_records->records.clear();
        m_records->unreachable = false;
        c.arrange();
        // A store may still hold the data key it read in the case before; a new one has to look
        // for the key again and so meets the arranged fault.
        new_process();
        {
            // The inner block closes these settings before the second start, as the end of a
            // process would.
            auto settings = start();
            EXPECT_FALSE(settings->is_security_ready()) << c.name;
            EXPECT_EQ(settings->get_security_migration_error().rfind(c.message_start, 0), 0u)
                << c.name << ": " << settings->get_security_migration_error();
            const Json file = config_file();
            // The version stays at 0 after a failure, which is what lets the next start try again.
            EXPECT_EQ(file["storage_security_version"], 0) << c.name;
            EXPECT_EQ(file["security_migration_failed"], true) << c.name;
        }
        // The cause goes away; the next start completes the migration.
        m_records->unreachable = false;
        // Both files are removed whatever the case was; fs::remove only returns false for a path
        // that does not exist.
        fs::remove(m_data / ".murmo_local_dek");
        fs::remove(m_data / "history.json");
        new_process();
        auto settings = start();
        EXPECT_TRUE(settings->is_security_ready()) << c.name;
        EXPECT_EQ(settings->get_security_migration_error(), "") << c.name;
    }
}

TEST_F(SecurityMigrationTest, StoredErrorIsCutTo300Characters) {
    // A legacy file deep enough that the parse error names a long path.
    const fs::path deep = m_data / std::string(120, 'd') / std::string(120, 'e') / std::string(120, 'f');
    // The migration looks in the deep folder while config.json stays in m_data. Three names of 120
    // characters give a path of over 360, past the limit of 300 by itself, while each name stays
    // within the 255 bytes usual for a file name.
    SecurityMigrationOptions migration;
    migration.secure_store = m_store.get();
    migration.data_dir = deep;
    write_file(deep / "history.json", "{broken");
    const auto settings = test::start_settings(
        SettingsOptions{m_data / "config.json", make_storage_security_migration(migration)}, m_tmp / "app");
    const std::string error = settings->get_security_migration_error();
    EXPECT_EQ(error.size(), 300u);
    // The beginning of the message survives, so the cut is made at the end.
    EXPECT_EQ(error.rfind("Could not parse legacy JSON file: ", 0), 0u);
}

TEST_F(SecurityMigrationTest, DoesNothingOnceCompleted) {
    write_config({{"storage_security_version", 1}, {"remember_me", true}});
    write_file(m_data / "history.json", "[]");
    auto settings = start();
    EXPECT_TRUE(settings->is_security_ready());
    // A migrated installation must start without a single call to the credential store.
    EXPECT_EQ(m_records->call_count(), 0u);
    EXPECT_TRUE(fs::exists(m_data / "history.json"));
    EXPECT_FALSE(fs::exists(m_data / "history.enc"));
}

// A save leaves the tokens out of the file. Once loading has saved a repair, memory holds the only
// copy, so the migration has to take them from the settings and not from config.json.
TEST_F(SecurityMigrationTest, LegacyTokensSurviveTheSavesLoadingMakesBeforeTheMigration) {
    // Each of these makes loading save the file before the migration runs.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"boolean as text", {{"auto_paste", "false"}}},
        {"boolean as number", {{"dictation_fx", 1}}},
        {"remember_me as text", {{"remember_me", "true"}}},
        {"invalid hotkey", {{"hotkey", "ctrl+f5"}}},
        {"all at once",
         {{"auto_paste", "no"}, {"show_floating", 0}, {"remember_me", " TRUE "}, {"hotkey", "f1"},
          {"activation_mode", "hold"}}},
    };
    for (const auto& [name, extra] : cases) {
        fs::remove_all(m_data);
        m_records->records.clear();
        Json config = {{"access_token", "Bearer acc-1"}, {"refresh_token", "ref-1"}, {"remember_me", true}};
        // update() replaces keys of the same name, so in two cases remember_me becomes a text,
        // "true" or " TRUE ", that must still count as remembered.
        config.update(extra);
        write_config(config);

        auto settings = start();
        EXPECT_TRUE(settings->is_security_ready()) << name << ": " << settings->get_security_migration_error();
        EXPECT_EQ(m_records->value(kAccessTokenTarget), "acc-1") << name;
        EXPECT_EQ(m_records->value(kRefreshTokenTarget), "ref-1") << name;
        const std::string text = read_file(m_data / "config.json");
        EXPECT_EQ(text.find("acc-1"), std::string::npos) << name;
        EXPECT_EQ(text.find("ref-1"), std::string::npos) << name;
        EXPECT_FALSE(settings->contains(key::access_token)) << name << ": consumed by the migration";
    }
}

TEST_F(SecurityMigrationTest, LegacyTokensSurviveAFailedMigrationForARetry) {
    write_config({{"access_token", "acc-2"}, {"refresh_token", "ref-2"}, {"remember_me", "yes"}});
    m_records->unreachable = true;
    auto settings = start();
    ASSERT_FALSE(settings->is_security_ready());
    EXPECT_EQ(read_file(m_data / "config.json").find("acc-2"), std::string::npos) << "never written";

    // The keyring comes up later in the same run.
    m_records->unreachable = false;
    // Run on the same Settings object, because the tokens are no longer in the file and a new
    // start could not find them.
    run_storage_security_migration(*settings, migration_options());
    EXPECT_TRUE(settings->is_security_ready()) << settings->get_security_migration_error();
    EXPECT_EQ(m_records->value(kAccessTokenTarget), "acc-2");
    EXPECT_EQ(m_records->value(kRefreshTokenTarget), "ref-2");
    EXPECT_FALSE(settings->contains(key::access_token));
    EXPECT_FALSE(settings->contains(key::refresh_token));
}

TEST_F(SecurityMigrationTest, ExpiredPlaintextCopiesAreRemovedAtEveryStart) {
    // Version 1 leaves the migration nothing to do, so any file that disappears was removed by the
    // clean-up alone.
    write_config({{"storage_security_version", 1}});
    const fs::path audio = m_data / "outbox_audio";
    // The age is applied after the write, which would otherwise reset the modification time to
    // now.
    const auto make_file = [&](const fs::path& path, std::chrono::hours age) {
        write_file(path, "old");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    };
    const std::vector<std::pair<fs::path, bool>> files = {
        {m_data / "history.json.bak.100", false},
        {m_data / "config.json.corrupt-100", false},
        {audio / "a.wav.bak.100", false},
        {m_data / "history.enc.corrupt-100", true},  // encrypted, kept for recovery
    };
    for (const auto& [path, kept] : files) make_file(path, std::chrono::hours(25));
    // Same kind of name as the deleted config.json.corrupt-100 but one hour old, so only its age
    // can save it.
    make_file(m_data / "config.json.corrupt-200", std::chrono::hours(1));

    auto settings = start();
    EXPECT_TRUE(settings->is_security_ready());
    for (const auto& [path, kept] : files) EXPECT_EQ(fs::exists(path), kept) << path;
    EXPECT_TRUE(fs::exists(m_data / "config.json.corrupt-200")) << "younger than a day";
    // Cleaning up goes by name and age and needs no key, so the credential store is not called
    // here either.
    EXPECT_EQ(m_records->call_count(), 0u);
}

} // namespace
} // namespace murmo::storage
