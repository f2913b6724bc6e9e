#include "fakes/fake_credential_store.h"
#include "base/base64.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// A credential store whose calls wait while its gate is shut, as callers of
// a Secret Service that does not answer do; `no_answer` makes every call fail
// as one that ran into its deadline.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool no_answer = false;
    int held = 0;  // calls waiting at the gate
    std::map<std::string, std::string> records;
    std::vector<std::string> calls;

    void set(bool is_open) {
        {
            std::lock_guard lock(mutex);
            open = is_open;
        }
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class GatedStore final : public platform::CredentialStore {
public:
    explicit GatedStore(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    std::optional<std::string> read(const std::string& target) override {
        return pass("read:" + target, [&]() -> std::optional<std::string> {
            const auto it = m_gate->records.find(target);
            if (it == m_gate->records.end()) return std::nullopt;
            return it->second;
        });
    }
    void write(const std::string& target, const std::string& value) override {
        pass("write:" + target, [&] { return m_gate->records[target] = value, std::optional<std::string>(); });
    }
    void remove(const std::string& target) override {
        pass("remove:" + target, [&] { return m_gate->records.erase(target), std::optional<std::string>(); });
    }

private:
    std::optional<std::string> pass(std::string call, const std::function<std::optional<std::string>()>& then) {
        std::unique_lock lock(m_gate->mutex);
        m_gate->calls.push_back(std::move(call));
        ++m_gate->held;
        m_gate->changed.wait(lock, [&] { return m_gate->open; });
        --m_gate->held;
        if (m_gate->no_answer) throw platform::CredentialStoreError("did not answer in time (gated)", true);
        return then();
    }
    std::shared_ptr<Gate> m_gate;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Well under the UI thread's own wait: what fails "at once" never waited for
// the store.
constexpr auto kAtOnce = SecureStore::kUiThreadWait / 2;

struct UiStoreWorld {
    UiStoreWorld() { store->set_ui_thread(std::this_thread::get_id()); }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<SecureStore> store = std::make_unique<SecureStore>(std::make_unique<GatedStore>(gate));

    // The access token as soon as the UI thread is let through; empty
    // when it never is.
    std::string access_token_once_it_answers() {
        std::string read;
        wait_until([&] {
            try {
                read = store->get_access_token();
                return true;
            } catch (const SecureStoreError&) {
                return false;
            }
        });
        return read;
    }
};

// The UI thread waits for a store that does not answer at most its share;
// while that call is out its other operations fail at once without reaching
// the store, other threads wait for the store as before, and once the call
// comes back the UI thread is served again.
TEST(SecureStoreUiThread, NeverWaitsLongerThanItsShareOnAStoreThatDoesNotAnswer) {
    UiStoreWorld w;
    w.store->set_access_token("acc");  // an answering store serves the UI thread as any other
    EXPECT_EQ(w.store->get_access_token(), "acc");

    w.gate->set(false);
    auto started = Clock::now();
    EXPECT_THROW(w.store->get_refresh_token(), SecureStoreError);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, SecureStore::kUiThreadWait - 50ms);
    EXPECT_LT(waited, 3s);

    const std::vector<std::string> before = w.gate->seen();
    const struct {
        const char* label;
        std::function<void(SecureStore&)> operation;
        bool raises;
    } operations[] = {
        {"read", [](SecureStore& s) { s.get_secret("MURMO/x"); }, true},
        {"write", [](SecureStore& s) { s.set_access_token("novo"); }, true},
        {"meta", [](SecureStore& s) { s.set_session_meta(Json{{"a", 1}}); }, true},
        {"remove", [](SecureStore& s) { s.delete_access_token(); }, false},
        {"clear", [](SecureStore& s) { s.clear_session_tokens(); }, false},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.label);
        started = Clock::now();
        if (op.raises) {
            EXPECT_THROW(op.operation(*w.store), SecureStoreError);
        } else {
            EXPECT_NO_THROW(op.operation(*w.store));
        }
        EXPECT_LT(Clock::now() - started, kAtOnce);
    }
    EXPECT_EQ(w.gate->seen(), before) << "nothing reached the store while its call was out";

    // Another thread waits for the store, however long it takes.
    std::string worker_read;
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
        worker_read = w.store->get_access_token();
        worker_done = true;
    });
    std::this_thread::sleep_for(SecureStore::kUiThreadWait + 200ms);
    EXPECT_FALSE(worker_done) << "gave up instead of waiting";
    w.gate->set(true);
    worker.join();
    EXPECT_EQ(worker_read, "acc");
    {
        std::lock_guard lock(w.gate->mutex);
        EXPECT_EQ(w.gate->records[kAccessTokenTarget], "acc") << "a refused write happened";
    }

    EXPECT_EQ(w.access_token_once_it_answers(), "acc");
}

// A call of any thread that ran into its deadline makes the UI thread's
// operations fail at once; a read in the background asks the store again and
// its first answer in time lets them through.
TEST(SecureStoreUiThread, AfterADeadlineItFailsAtOnceUntilTheStoreAnswersAgain) {
    UiStoreWorld w;
    w.gate->records[kAccessTokenTarget] = "acc";
    w.gate->no_answer = true;
    std::thread([&] { EXPECT_THROW(w.store->get_access_token(), SecureStoreError); }).join();

    const auto started = Clock::now();
    EXPECT_THROW(w.store->get_access_token(), SecureStoreError);
    EXPECT_LT(Clock::now() - started, kAtOnce);
    EXPECT_TRUE(wait_until([&] {
        const auto calls = w.gate->seen();
        return std::count(calls.begin(), calls.end(), "read:" + std::string(kSessionMetaTarget)) >= 1;
    })) << "the store is asked again in the background";

    {
        std::lock_guard lock(w.gate->mutex);
        w.gate->no_answer = false;  // the keyring is unlocked
    }
    EXPECT_EQ(w.access_token_once_it_answers(), "acc");
}

// A call the UI thread gave up on may come back after the store is gone.
TEST(SecureStoreUiThread, ACallComingBackAfterTheStoreIsGoneIsHarmless) {
    UiStoreWorld w;
    w.gate->set(false);
    EXPECT_THROW(w.store->set_access_token("tarde"), SecureStoreError);
    w.store.reset();
    w.gate->set(true);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(w.gate->mutex);
        return w.gate->held == 0 && w.gate->records.count(kAccessTokenTarget) == 1;
    }));
}

} // namespace
} // namespace murmo::storage
