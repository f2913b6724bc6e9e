/*
 * Tests SecureStore against an in-memory credential store whose records, call list and
 * reachability the tests can read and change directly. Values go in through the store's setters
 * and are checked in the shared state, or are planted there and read back through the getters. A
 * second source is a legacy JSON file of Base64 values, which is consulted for records the
 * credential store lacks and loses entries as they are deleted or rewritten.
 */
#include "fakes/fake_credential_store.h"
#include "base/base64.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The member order matters: legacy is built from dir, and store from both records and legacy. The
// fake shares records with the test, which can therefore plant values and switch off the store
// after SecureStore has taken ownership of the fake.
struct StoreWorld {
    test::TempDir dir;
    std::shared_ptr<test::FakeCredentialStore::State> records = std::make_shared<test::FakeCredentialStore::State>();
    fs::path legacy = dir / ".secure_store_fallback.json";
    SecureStore store{std::make_unique<test::FakeCredentialStore>(records), legacy};
};

TEST(SecureStore, TokensRoundTripAndEmptyMeansDeleted) {
    StoreWorld w;
    EXPECT_EQ(w.store.get_access_token(), "");  // never written: empty, no error
    w.store.set_access_token("acc-1");
    w.store.set_refresh_token("ref-1");
    EXPECT_EQ(w.records->value(kAccessTokenTarget), "acc-1");
    EXPECT_EQ(w.store.get_access_token(), "acc-1");
    EXPECT_EQ(w.store.get_refresh_token(), "ref-1");

    w.store.set_access_token("");
    EXPECT_FALSE(w.records->value(kAccessTokenTarget).has_value());
    EXPECT_EQ(w.store.get_access_token(), "");

    w.store.set_session_meta(Json{{"user_id", "u"}});
    // Drops the calls made by the setup, so the comparison below sees just those of
    // clear_session_tokens, in order.
    w.records->calls.clear();
    w.store.clear_session_tokens();
    EXPECT_EQ(w.records->calls, (std::vector<std::string>{"remove:MURMO/session/access", "remove:MURMO/session/refresh",
                                                          "remove:MURMO/session/meta"}));
    EXPECT_TRUE(w.records->records.empty());
    w.store.clear_session_tokens();  // nothing there: still fine
}

TEST(SecureStore, SessionMetaIsCompactAsciiAndKeepsItsTimestamp) {
    StoreWorld w;
    w.store.set_session_meta(Json{{"email", "joão@exemplo.com"}, {"remember_me", true}, {"updated_at", 123}});
    EXPECT_EQ(w.records->value(kSessionMetaTarget),
              R"({"email":"jo\u00e3o@exemplo.com","remember_me":true,"updated_at":123})");
    EXPECT_EQ(w.store.get_session_meta()["email"], "joão@exemplo.com");

    w.store.set_session_meta(Json{{"user_email", "açaí"}});
    const Json meta = w.store.get_session_meta();
    EXPECT_EQ(meta["user_email"], "açaí");
    EXPECT_TRUE(meta["updated_at"].is_number_integer());
    // No updated_at was passed this time, so the setter must have added one. A lower bound is
    // enough to tell a clock value from a zero or a placeholder.
    EXPECT_GT(meta["updated_at"].get<long long>(), 1700000000);

    // Text that does not parse and valid JSON that is not an object both read as an empty object,
    // so callers can look up keys without checking the type first.
    for (const char* raw : {"not json", "[1,2]", "\"text\""}) {
        w.records->records[kSessionMetaTarget] = raw;
        EXPECT_EQ(w.store.get_session_meta(), Json::object()) << raw;
    }
}

TEST(SecureStore, InvalidUtf8ReadsAsEmpty) {
    StoreWorld w;
    // These two bytes can't occur in UTF-8 text.
    w.records->records["MURMO/x"] = "\xff\xfe";
    EXPECT_EQ(w.store.get_secret("MURMO/x"), "");
}

TEST(SecureStore, UnreachableStoreRaisesOnReadAndWriteButNotOnDelete) {
    StoreWorld w;
    w.records->unreachable = true;
    EXPECT_THROW(w.store.get_access_token(), SecureStoreError);
    EXPECT_THROW(w.store.set_access_token("t"), SecureStoreError);
    // Deletion tolerates an unreachable store, so signing out does not fail because the keyring is
    // down, whereas reads and writes must report it.
    EXPECT_NO_THROW(w.store.delete_access_token());
    EXPECT_NO_THROW(w.store.clear_session_tokens());
    EXPECT_FALSE(fs::exists(w.legacy));  // nothing ever falls back to a file
}

TEST(SecureStore, LegacyFallbackFileIsReadAndCleanedButNeverWritten) {
    StoreWorld w;
    test::write_file(w.legacy, Json{{kAccessTokenTarget, base::base64_encode("old-access")},
                                    {kRefreshTokenTarget, base::base64_encode("old-refresh")},
                                    {"MURMO/bad", "***"}}
                                   .dump(2));
    EXPECT_EQ(w.store.get_access_token(), "old-access");
    EXPECT_EQ(w.store.get_secret("MURMO/bad"), "");  // not Base64: no record
    EXPECT_EQ(w.store.get_secret("MURMO/absent"), "");

    // A record the store holds wins over the file.
    w.records->records[kRefreshTokenTarget] = "new-refresh";
    EXPECT_EQ(w.store.get_refresh_token(), "new-refresh");

    // The bytes are compared, not the parsed content, so even rewriting the file with the same
    // entries would show up.
    const std::string before = test::read_file(w.legacy);
    w.store.delete_secret("MURMO/absent");
    EXPECT_EQ(test::read_file(w.legacy), before);  // not held: untouched

    w.store.delete_access_token();
    EXPECT_EQ(w.store.get_access_token(), "");
    // Deleting has to reach the file as well: an entry left there would be found again by the next
    // read. The other entries stay.
    const Json left = Json::parse(test::read_file(w.legacy));
    EXPECT_FALSE(left.contains(kAccessTokenTarget));
    EXPECT_TRUE(left.contains(kRefreshTokenTarget));

    // Writing a record moves it out of the plain file.
    w.store.set_refresh_token("fresh");
    EXPECT_FALSE(Json::parse(test::read_file(w.legacy)).contains(kRefreshTokenTarget));
    EXPECT_EQ(w.records->value(kRefreshTokenTarget), "fresh");

    test::write_file(w.legacy, "not an object");
    // A damaged legacy file counts as holding no records; the read returns empty instead of
    // raising.
    EXPECT_EQ(w.store.get_secret(kAccessTokenTarget), "");
}

} // namespace
} // namespace murmo::storage
