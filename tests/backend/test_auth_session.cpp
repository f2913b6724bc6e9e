// Sign-in, refresh and the session's freshness rules, over real HTTP against
// the stand-in backend, with the secret store on an in-memory credential
// store (test_backend_integration.cpp uses the real Secret Service).
#include "backend_fixture.h"

#include "backend/auth_service.h"
#include "backend/session_manager.h"
#include "storage/settings_keys.h"
#include "support/log_capture.h"

#include <atomic>
#include <barrier>
#include <thread>

namespace murmo::backend {
namespace {

using test::BackendFixture;
using nlohmann::json;
namespace key = storage::key;
using namespace std::chrono_literals;

class AuthSessionTest : public BackendFixture {
protected:
    std::shared_ptr<AuthService> make_auth(storage::Settings* settings) {
        return std::make_shared<AuthService>(make_client(), settings, &m_store);
    }
    bool stored(const char* target) { return m_credentials->value(target).has_value(); }
};

TEST_F(AuthSessionTest, RememberMeDecidesWhatOutlivesTheProcess) {
    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        auto settings = make_settings();
        test::LogCapture log("backend.auth");
        const AuthSession session =
            make_auth(settings.get())->login(test::kUserEmail, test::kUserPassword, remember);
        EXPECT_EQ(session.user_id, test::kUserId);
        EXPECT_EQ(session.email, test::kUserEmail);
        EXPECT_GT(session.expires_in, 0);

        EXPECT_EQ(stored(storage::kAccessTokenTarget), remember);
        EXPECT_EQ(stored(storage::kRefreshTokenTarget), remember);
        const json meta = m_store.get_session_meta();
        EXPECT_EQ(meta["user_id"], test::kUserId);
        EXPECT_EQ(meta["email"], test::kUserEmail);
        EXPECT_EQ(meta["remember_me"], remember);
        EXPECT_NEAR(meta["updated_at"].get<double>(), static_cast<double>(test::epoch_now()), 5);

        // What the settings file says: who, never a token.
        auto reread = make_settings();
        EXPECT_EQ(reread->get(key::auth_token), std::string("supabase:") + test::kUserId);
        EXPECT_EQ(reread->get(key::user_email), test::kUserEmail);
        EXPECT_EQ(reread->get(key::remember_me), remember);
        const std::string file = test::read_file(m_dir / "config.json");
        EXPECT_EQ(file.find(session.access_token), std::string::npos);
        EXPECT_EQ(file.find(session.refresh_token), std::string::npos);

        // One diagnostic line, with lengths only.
        const auto lines = log.matching("INFO Auth session persisted: user_id=");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("remember_me=") + (remember ? "true" : "false")), std::string::npos);
        EXPECT_NE(lines[0].find("access_dots=2"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("ttl_s=3"), std::string::npos) << lines[0];
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(session.access_token), std::string::npos);
            EXPECT_EQ(line.find(session.refresh_token), std::string::npos);
        }

        // A restart: a new service on the same storage.
        auto restarted = std::make_shared<AuthService>(make_client(), reread.get(), &m_store);
        EXPECT_EQ(restarted->is_authenticated(), remember);
        SessionManager manager(restarted);
        if (remember) {
            EXPECT_EQ(manager.ensure_fresh_access_token(), session.access_token);
        } else {
            EXPECT_THROW(
                {
                    try {
                        manager.ensure_fresh_access_token();
                    } catch (const LoginRequiredError& e) {
                        EXPECT_STREQ(e.what(), "missing_access_token");
                        throw;
                    }
                },
                LoginRequiredError);
        }
        m_store.clear_session_tokens();
    }
    // Remembered sessions were read back without asking the server.
    EXPECT_EQ(requests_to("user").size(), 0u);
}

TEST_F(AuthSessionTest, AnswersAreParsedFlatOrNestedAndLoseTheirBearerPrefix) {
    const json user = {{"id", "u-1"}, {"email", "e@x"}};
    const std::vector<json> answers = {
        {{"access_token", "Bearer a.b.c"}, {"refresh_token", "bearer r1"}, {"expires_in", 3600}, {"user", user}},
        {{"session", {{"access_token", "Bearer a.b.c"}, {"refresh_token", "bearer r1"}, {"expires_in", 3600},
                      {"user", user}}}},
    };
    for (const json& answer : answers) {
        const AuthSession session = parse_auth_session(answer);
        EXPECT_EQ(session.user_id, "u-1");
        EXPECT_EQ(session.email, "e@x");
        EXPECT_EQ(session.expires_in, 3600);
        EXPECT_EQ(session.access_token, "Bearer a.b.c");  // as sent; persisting strips it
    }
    EXPECT_THROW(parse_auth_session(json::array()), std::runtime_error);

    // Through the real exchange: the server sends prefixed tokens.
    standin().add_backend_fault({{"endpoint", "token"}, {"status", 200}, {"content_type", "application/json"},
                                 {"body", json{{"session", answers[1]["session"]}}.dump()}});
    auto settings = make_settings();
    auto auth = make_auth(settings.get());
    auth->login(test::kUserEmail, test::kUserPassword, true);
    EXPECT_EQ(auth->get_access_token(), "a.b.c");
    EXPECT_EQ(auth->get_refresh_token(), "r1");
    EXPECT_EQ(m_credentials->value(storage::kAccessTokenTarget), "a.b.c");
    EXPECT_EQ(m_credentials->value(storage::kRefreshTokenTarget), "r1");
    EXPECT_EQ(settings->get(key::auth_token), "supabase:u-1");
}

TEST_F(AuthSessionTest, WrongCredentialsReachTheCallerAsTheyCame) {
    auto settings = make_settings();
    auto auth = make_auth(settings.get());
    try {
        auth->login(test::kUserEmail, "errada");
        ADD_FAILURE() << "signed in with a wrong password";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 400);
        EXPECT_EQ(e.payload()["error_description"], "Invalid login credentials");
    }
    EXPECT_FALSE(auth->is_authenticated());
    EXPECT_EQ(settings->get(key::auth_token), "");
}

TEST_F(AuthSessionTest, LogoutKeepsTheEmailOnlyWhenAskedAndRemembered) {
    struct Case {
        bool remember;
        bool keep_email;
        std::string email_after;
    };
    const std::vector<Case> cases = {
        {true, true, test::kUserEmail},
        {true, false, ""},
        {false, true, ""},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.remember) + std::to_string(c.keep_email));
        auto settings = make_settings();
        auto auth = make_auth(settings.get());
        auth->login(test::kUserEmail, test::kUserPassword, c.remember);
        auth->logout(c.keep_email);
        EXPECT_FALSE(auth->is_authenticated());
        EXPECT_EQ(auth->get_refresh_token(), "");
        EXPECT_FALSE(stored(storage::kAccessTokenTarget));
        EXPECT_FALSE(stored(storage::kSessionMetaTarget));
        auto reread = make_settings();
        EXPECT_EQ(reread->get(key::user_email), c.email_after);
        EXPECT_FALSE(reread->get(key::remember_me));
        EXPECT_EQ(reread->get(key::auth_token), "");
    }
}

TEST_F(AuthSessionTest, ASecretStoreFailureWhilePersistingLeavesNothingBehind) {
    auto settings = make_settings();
    auto auth = make_auth(settings.get());
    {
        std::lock_guard lock(m_credentials->mutex);
        m_credentials->unreachable = true;
    }
    try {
        auth->login(test::kUserEmail, test::kUserPassword, true);
        ADD_FAILURE() << "signed in without protecting the session";
    } catch (const SupabaseError& e) {
        EXPECT_STREQ(e.what(), "Falha ao proteger sessão local. Faça login novamente.");
        EXPECT_EQ(e.status_code(), std::nullopt);
    }
    // Nothing cached, nothing in the settings; reading the store now fails.
    EXPECT_THROW(auth->get_access_token(), SupabaseError);
    EXPECT_EQ(auth->get_refresh_token(), "");
    EXPECT_EQ(settings->get(key::auth_token), "");
    EXPECT_EQ(settings->get(key::user_email), "");
    EXPECT_FALSE(test::read_file(m_dir / "config.json").find(test::kUserId) != std::string::npos);
}

TEST_F(AuthSessionTest, PasswordResetAndCurrentUser) {
    auto settings = make_settings();
    auto auth = make_auth(settings.get());
    EXPECT_THROW(auth->request_password_reset("   "), std::invalid_argument);
    EXPECT_TRUE(requests_to("recover").empty());
    auth->request_password_reset("  ana@example.com  ", "https://murmo.app/reset-password");
    const auto recover = requests_to("recover");
    ASSERT_EQ(recover.size(), 1u);
    EXPECT_EQ(recover[0]["body"]["email"], "ana@example.com");

    try {
        auth->get_current_user();
        ADD_FAILURE() << "a user without a session";
    } catch (const SupabaseError& e) {
        EXPECT_STREQ(e.what(), "Sessão não encontrada");
    }
    auth->login(test::kUserEmail, test::kUserPassword);
    EXPECT_EQ(auth->get_current_user()["id"], test::kUserId);
}

// A session manager on tokens the test chose, with a clock it controls.
class FreshnessTest : public AuthSessionTest {
protected:
    void put_session(const std::string& access, const std::string& refresh) {
        m_store.set_access_token(access);
        m_store.set_refresh_token(refresh);
    }
    std::shared_ptr<AuthService> m_auth;
    std::atomic<std::int64_t> m_now{test::epoch_now()};
    SessionManager::Clock clock() {
        return [this] { return m_now.load(); };
    }
};

TEST_F(FreshnessTest, SixtySecondsLeftRefreshesSixtyOneDoNot) {
    const std::int64_t exp = test::epoch_now() + 3600;
    const json tokens = standin().issue_tokens(test::kUserEmail, 3600);
    const std::string access = test::unsigned_jwt({{"exp", exp}, {"sub", test::kUserId}});
    put_session(access, tokens["refresh_token"]);
    auto settings = make_settings();
    m_auth = make_auth(settings.get());
    SessionManager manager(m_auth, clock());

    m_now = exp - 61;
    EXPECT_EQ(manager.ensure_fresh_access_token(), access);
    EXPECT_TRUE(requests_to("token").empty());

    m_now = exp - 60;
    const std::string fresh = manager.ensure_fresh_access_token();
    EXPECT_NE(fresh, access);
    EXPECT_EQ(requests_to("token").size(), 1u);
    EXPECT_EQ(m_auth->get_access_token(), fresh);
}

TEST_F(FreshnessTest, TokensWithoutReadableExpiryAreUsedAsTheyAre) {
    for (const std::string& access : {std::string("opaque-token"), test::unsigned_jwt({{"sub", "x"}})}) {
        put_session(access, "r");
        auto settings = make_settings();
        SessionManager manager(make_auth(settings.get()), clock());
        EXPECT_EQ(manager.ensure_fresh_access_token(), access);
    }
    EXPECT_TRUE(requests_to("token").empty());
}

TEST_F(FreshnessTest, TwoThreadsNearExpiryCauseOneRefresh) {
    const json tokens = standin().issue_tokens(test::kUserEmail, 30);  // below the 60 s minimum
    put_session(tokens["access_token"], tokens["refresh_token"]);
    auto settings = make_settings();
    SessionManager manager(make_auth(settings.get()));
    // The refresh is slow, so the second thread waits for it on the lock.
    standin().add_backend_fault({{"endpoint", "token"}, {"status", 0}, {"delay_ms", 500}});

    std::barrier start(2);
    std::string results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            start.arrive_and_wait();
            results[i] = manager.ensure_fresh_access_token();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(requests_to("token").size(), 1u);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], tokens["access_token"].get<std::string>());
}

TEST_F(FreshnessTest, IgnoringTheLifetimeAlwaysRefreshesAndRotationHolds) {
    const json tokens = standin().issue_tokens(test::kUserEmail, 3600);
    put_session(tokens["access_token"], tokens["refresh_token"]);
    auto settings = make_settings();
    auto auth = make_auth(settings.get());
    SessionManager manager(auth);

    EXPECT_EQ(manager.force_refresh_access_token(false), tokens["access_token"]);  // an hour left: no call
    EXPECT_TRUE(requests_to("token").empty());
    manager.force_refresh_access_token(true);
    const std::string second_refresh = auth->get_refresh_token();
    const std::string third = manager.force_refresh_access_token(true);
    EXPECT_EQ(requests_to("token").size(), 2u);
    EXPECT_NE(second_refresh, tokens["refresh_token"].get<std::string>());
    EXPECT_NE(auth->get_refresh_token(), second_refresh) << "each refresh hands out a new refresh token";
    // The refreshed session works; the refresh token used first is spent.
    EXPECT_EQ(auth->client()->auth_get_user(third)["id"], test::kUserId);
    try {
        auth->refresh(tokens["refresh_token"]);
        ADD_FAILURE() << "a used refresh token was accepted again";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 400);
        EXPECT_NE(e.payload()["error_description"].get<std::string>().find("Invalid Refresh Token"),
                  std::string::npos);
    }
}

TEST_F(FreshnessTest, RefreshFailuresAreSortedIntoOfflineOrLoginRequired) {
    struct Case {
        std::string name;
        json fault;  // null: no fault
        bool no_refresh_token = false;
        bool unreachable = false;
        bool login_required;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"400", {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}, false, false, true, "refresh_invalid"},
        {"401", {{"status", 401}}, false, false, true, "refresh_invalid"},
        {"403", {{"status", 403}}, false, false, true, "refresh_invalid"},
        {"500", {{"status", 500}}, false, false, false, "refresh_failed"},
        {"503", {{"status", 503}}, false, false, false, "refresh_failed"},
        {"not an object", {{"status", 200}, {"body", "[]"}, {"content_type", "application/json"}}, false, false, false,
         "refresh_failed"},
        {"cut off", {{"kind", "close"}}, false, false, false, "offline_refresh"},
        {"no network", nullptr, false, true, false, "offline_refresh"},
        {"no refresh token", nullptr, true, false, true, "refresh_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().clear_backend_faults();
        const json tokens = standin().issue_tokens(test::kUserEmail, 10);
        m_store.clear_session_tokens();
        m_store.set_access_token(tokens["access_token"]);
        if (!c.no_refresh_token) m_store.set_refresh_token(tokens["refresh_token"]);
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["endpoint"] = "token";
            standin().add_backend_fault(fault);
        }
        auto settings = make_settings();
        auto client = c.unreachable ? std::make_shared<SupabaseClient>(SupabaseConfig{"http://127.0.0.1:1", "k", "", 2})
                                    : make_client();
        SessionManager manager(std::make_shared<AuthService>(client, settings.get(), &m_store));
        try {
            manager.ensure_fresh_access_token();
            ADD_FAILURE() << "the refresh did not fail";
        } catch (const LoginRequiredError& e) {
            EXPECT_TRUE(c.login_required);
            EXPECT_EQ(e.what(), c.reason);
        } catch (const OfflineError& e) {
            EXPECT_FALSE(c.login_required);
            EXPECT_EQ(e.what(), c.reason);
        }
    }
}

TEST_F(FreshnessTest, FailuresCarryTheirCause) {
    const json tokens = standin().issue_tokens(test::kUserEmail, 10);
    put_session(tokens["access_token"], tokens["refresh_token"]);
    standin().add_backend_fault({{"endpoint", "token"}, {"status", 503}});
    auto settings = make_settings();
    SessionManager manager(make_auth(settings.get()));
    try {
        manager.ensure_fresh_access_token();
        FAIL() << "no failure";
    } catch (const OfflineError& e) {
        try {
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const SupabaseError& cause) {
            EXPECT_EQ(cause.status_code(), 503);
        }
    }
}

} // namespace
} // namespace murmo::backend
