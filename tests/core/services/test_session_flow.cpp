// The session on its own, its work replaced: the input is checked in one
// place and what it refuses never reaches the work, each sign-in and
// sign-out changes the session once, and the scripted sign-in of
// MURMO_SIGN_IN_FILE.
#include "core/services/session_flow.h"
#include "support/settings_support.h"

#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmo::core {
namespace {

using std::chrono::milliseconds;

class SessionFlowTest : public testing::Test {
protected:
    SessionFlowTest() {
        // One application object per process at a time; the other tests of
        // this program make their own.
        if (QCoreApplication::instance() == nullptr) m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
        test::write_file(m_dir / "config.json", R"({"user_email": "ana@exemplo.com", "remember_me": true})");
        m_settings = test::start_settings(storage::SettingsOptions{m_dir / "config.json", {}}, m_dir / "app");
    }

    // A session whose work records what reached it.
    SessionFlow& session() {
        // Built on first use and then reused, so the records add up over a whole test, including
        // over the rows of a table.
        if (m_session) return *m_session;
        SessionServices services;
        services.settings = m_settings.get();
        // An empty result means success and a text is the failure shown to the user. The call is
        // noted before the password is judged, so a sign-in refused here still appears in m_sent,
        // unlike input the session itself refused.
        services.sign_in = [this](const std::string& email, const std::string& password,
                                  bool remember) -> std::optional<std::string> {
            std::lock_guard lock(m_mutex);
            m_sent.push_back(email + "|" + password + "|" + (remember ? "1" : "0"));
            if (password == "errada") return "E-mail ou senha inválidos.";
            return std::nullopt;
        };
        services.password_reset = [this](const std::string& email) -> std::optional<std::string> {
            std::lock_guard lock(m_mutex);
            m_sent.push_back("reset:" + email);
            return std::nullopt;
        };
        services.clear_session = [this](bool keep_email) {
            std::lock_guard lock(m_mutex);
            m_sent.push_back(keep_email ? "clear:keep" : "clear");
        };
        m_session = std::make_unique<SessionFlow>(std::move(services));
        // The session is also the context object, so a signal emitted from another thread is
        // queued to the session's thread. That is why these records need no lock.
        QObject::connect(m_session.get(), &SessionFlow::session_changed, m_session.get(), [this] { ++m_changes; });
        QObject::connect(m_session.get(), &SessionFlow::sign_in_finished, m_session.get(),
                         [this](SignInOrigin, const std::optional<std::string>& error) {
                             m_outcomes.push_back(error.value_or("ok"));
                         });
        QObject::connect(m_session.get(), &SessionFlow::login_required, m_session.get(),
                         [this](const std::string& reason, const std::string& email) {
                             m_logins.push_back(reason + "|" + email);
                         });
        return *m_session;
    }

    // Returns a copy made under the lock, so the caller can compare it while tasks may still be
    // adding entries.
    std::vector<std::string> sent() {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    // Turns the event loop until `done` holds or the time is up.
    static bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return true;
    }

    // Until the session's tasks have ended and what they posted has run.
    void settle() {
        // Uses m_session directly, so session() must have been called before. A timeout here
        // leaves settle() but not the calling test, which goes on with the records as they are.
        ASSERT_TRUE(wait_until([&] { return m_session->running_tasks() == 0; }));
        QCoreApplication::processEvents();
    }

    // QCoreApplication keeps a reference to argc and uses argv throughout its life, so these three
    // are declared ahead of m_app and outlive it.
    int m_argc = 1;
    char m_name[16] = "session_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
    test::TempDir m_dir;
    std::unique_ptr<storage::Settings> m_settings;
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
    int m_changes = 0;
    std::vector<std::string> m_outcomes;
    std::vector<std::string> m_logins;
    // Before the rest goes: its tasks use the records above.
    std::unique_ptr<SessionFlow> m_session;
};

TEST_F(SessionFlowTest, InputIsCheckedHereAndWhatIsRefusedNeverReachesTheWork) {
    const struct {
        const char* what;
        // Selects the wording: the onboarding refusals end in "para continuar", the others do not.
        SignInOrigin origin;
        const char* email;
        const char* password;
        std::optional<std::string> refusal;
        // Compared only when a refusal is expected; in the accepted row it is a filler.
        SessionField field;
    } cases[] = {
        {"no e-mail", SignInOrigin::login_page, "", "segredo", "Informe seu e-mail.", SessionField::email},
        {"blank e-mail", SignInOrigin::script, " \t\n", "segredo", "Informe seu e-mail.", SessionField::email},
        {"no password", SignInOrigin::login_page, "ana@exemplo.com", "", "Informe sua senha.", SessionField::password},
        {"blank password, first run", SignInOrigin::onboarding, "ana@exemplo.com", "   ",
         "Informe sua senha para continuar.", SessionField::password},
        {"blank e-mail, first run", SignInOrigin::onboarding, " ", "", "Informe seu e-mail para continuar.",
         SessionField::email},
        {"unicode blanks around", SignInOrigin::login_page, "\u00a0 ana@exemplo.com ", "\tpw-1 \u3000", std::nullopt,
         SessionField::email},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned problem covers the input check alone. An empty result means the sign-in was
        // accepted and its work started, with the outcome following later by signal.
        const auto problem = session().sign_in(c.origin, {c.email, c.password, true});
        // Has to stop the test on a mismatch, because both optionals are dereferenced next on the
        // strength of this comparison.
        ASSERT_EQ(problem.has_value(), c.refusal.has_value());
        if (problem) {
            EXPECT_EQ(problem->text, *c.refusal);
            EXPECT_EQ(problem->field, c.field);
        }
    }
    // A blank address is refused for a reset and for a local sign-in as well. Neither may leave a
    // "reset:" entry or a token for the checks at the end.
    const auto reset = session().request_password_reset(SignInOrigin::onboarding, "  ");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text, "Informe seu e-mail para recuperar a senha.");
    EXPECT_EQ(session().sign_in_locally(" ", true)->text, "Informe seu e-mail.");
    settle();
    EXPECT_EQ(sent(), std::vector<std::string>{"ana@exemplo.com|pw-1|1"}) << "only the trimmed, complete one";
    EXPECT_EQ(m_settings->get(storage::key::auth_token), "") << "nothing stored for a refusal";
}

TEST_F(SessionFlowTest, EverySignInAndSignOutChangesTheSessionOnce) {
    // The input is complete, so no problem is returned; the wrong password shows up only in the
    // outcome, after the work has run.
    ASSERT_FALSE(session().sign_in(SignInOrigin::login_page, {"ana@exemplo.com", "errada", false}));
    settle();
    EXPECT_EQ(m_outcomes, std::vector<std::string>{"E-mail ou senha inválidos."});
    EXPECT_EQ(m_changes, 0) << "a failed sign-in changes nothing";

    ASSERT_FALSE(session().sign_in(SignInOrigin::login_page, {"ana@exemplo.com", "segredo", false}));
    settle();
    EXPECT_EQ(m_changes, 1);

    session().sign_out();
    settle();
    EXPECT_EQ(m_changes, 2);
    EXPECT_EQ(m_logins, std::vector<std::string>{"Você saiu da conta. Faça login para continuar.|ana@exemplo.com"});

    // Takes the same path as signing out, with a different reason on the login page and one more
    // "clear:keep" in the record.
    session().end_expired_session();
    settle();
    EXPECT_EQ(m_changes, 3);
    EXPECT_EQ(m_logins.back(), "Sessão expirada. Faça login novamente.|ana@exemplo.com");

    ASSERT_FALSE(session().sign_in_locally(" Ana@Exemplo.com ", false));
    EXPECT_EQ(m_changes, 4);
    EXPECT_EQ(m_settings->get(storage::key::auth_token), "local:ana@exemplo.com");
    EXPECT_EQ(m_settings->get(storage::key::user_email), "") << "not remembered";

    // Already forgotten elsewhere (from any thread): once more, and the login page.
    std::thread([&] { session().session_ended("Sessão expirada. Faça login novamente.", "bia@exemplo.com"); }).join();
    // The thread has already been joined, but its call still reaches the records through this
    // thread's event loop, so the count has to be waited for.
    ASSERT_TRUE(wait_until([&] { return m_changes == 5; }));
    EXPECT_EQ(m_logins.back(), "Sessão expirada. Faça login novamente.|bia@exemplo.com");

    // One more turn of the loop, so that a second notification for the same ending would be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_changes, 5);
    // The two clears come from sign_out() and end_expired_session(). The local sign-in never
    // reaches the sign-in work, and session_ended() clears nothing, because the session it reports
    // is already forgotten.
    EXPECT_EQ(sent(), (std::vector<std::string>{"ana@exemplo.com|errada|0", "ana@exemplo.com|segredo|0", "clear:keep",
                                                "clear:keep"}));
}

TEST_F(SessionFlowTest, TheScriptedSignInSignsInAsTheLoginPageWould) {
    test::LogCapture log("core.app");
    const struct {
        const char* what;
        std::optional<std::string> file;  // none: no such file
        const char* line;
    } cases[] = {
        {"complete", R"({"email": " ana@exemplo.com ", "password": "pw-1", "remember_me": true})",
         "INFO Scripted sign-in succeeded"},
        {"refused by the server", R"({"email": "ana@exemplo.com", "password": "errada"})",
         "WARNING Scripted sign-in failed: E-mail ou senha inválidos."},
        {"no e-mail", R"({"password": "pw-1"})", "WARNING Scripted sign-in failed: Informe seu e-mail."},
        {"unreadable", std::string("{"), "WARNING Scripted sign-in: cannot read its file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = m_dir / "sign-in.json";
        test::write_file(file, c.file.value_or(""));
        // Stays in scope until the row's sign-in has ended and its log line has been seen.
        test::ScopedEnv env("MURMO_SIGN_IN_FILE", file.string());
        session().start_scripted_sign_in();
        settle();
        ASSERT_TRUE(wait_until([&] { return log.any_starts_with(c.line); })) << c.line;
    }
    // Only the first two rows reach the work. The first is trimmed and carries remember_me as 1;
    // the second leaves it out and gets 0. Just one of them succeeds, hence a single change.
    EXPECT_EQ(sent(), (std::vector<std::string>{"ana@exemplo.com|pw-1|1", "ana@exemplo.com|errada|0"}));
    EXPECT_EQ(m_changes, 1);

    // The start-up's look at the stored session waits for the script's end.
    std::vector<std::string> order;
    // Connected after the table has run, so the order holds nothing but the events of the sign-in
    // below.
    QObject::connect(&session(), &SessionFlow::stored_session_checked, &session(),
                     [&](bool signed_in) { order.push_back(signed_in ? "stored:yes" : "stored:no"); });
    QObject::connect(&session(), &SessionFlow::session_changed, &session(), [&] { order.emplace_back("signed in"); });
    const auto file = m_dir / "sign-in.json";
    test::write_file(file, R"({"email": "ana@exemplo.com", "password": "pw-1"})");
    {
        test::ScopedEnv env("MURMO_SIGN_IN_FILE", file.string());
        session().start_scripted_sign_in();
    }
    // Asked while the scripted sign-in is still under way. The answer must not come at once, and
    // must follow "signed in"; it is "stored:no" even after a success because the replaced work
    // writes no token to the settings.
    session().check_stored_session();
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(wait_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"signed in", "stored:no"}));

    // Without the variable nothing happens.
    test::ScopedEnv unset("MURMO_SIGN_IN_FILE", std::nullopt);
    session().start_scripted_sign_in();
    EXPECT_EQ(session().running_tasks(), 0U);
}

} // namespace
} // namespace murmo::core
