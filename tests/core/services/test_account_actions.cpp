// The account actions behind the session and the windows (sign-in, sign-out,
// password reset, support requests) and best-effort telemetry, against the
// backend stand-in; the sign-ins and sign-outs go through the session, as
// the windows ask for them.
#include "core/dictation/dictation_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace murmo::core {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Sign-ins and password resets go through SessionFlow, and their helpers turn its signals into
// return values while the event loop runs. Support requests call AccountActions directly, from a
// second thread through off_main when they reach the network.
class AccountActionsTest : public test::BackendDictationFixture {
protected:
    AccountActionsTest() {
        // An hour between polls keeps the outbox worker's timed rounds out of the tests, so queued
        // items stay where a test can inspect them. The retry waits are short to keep the tests
        // quick, but the login wait is long enough to be measured below.
        m_customize = [](MurmoApp::Environment& env) {
            env.outbox_poll_seconds = 3600;
            env.login_retry_wait = milliseconds(300);
            env.post_check_retry_wait = milliseconds(100);
        };
    }

    // Runs `work` on a thread of its own while the event loop turns, as the
    // windows call the actions that talk to the network.
    template <typename Work>
    auto off_main(Work work) {
        // The lambdas passed in may capture locals by reference, since get() does not return
        // before the work has ended. It also rethrows what the work threw.
        auto future = std::async(std::launch::async, std::move(work));
        wait_until([&] { return future.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(15000));
        return future.get();
    }

    // Through the session, as the login page asks: the refusal of the input
    // at once, else the outcome once it is there.
    std::optional<std::string> sign_in(MurmoApp& app, const std::string& email, const std::string& password,
                                       bool remember_me) {
        SessionFlow& session = app.session();
        if (const auto problem = session.sign_in(SignInOrigin::login_page, {email, password, remember_me})) {
            return problem->text;
        }
        // The outer optional tells whether the signal came, the inner one holds its error, with
        // nullopt for success. So value_or returns nullopt after a successful sign-in, and "no
        // answer" only if the signal never arrived.
        std::optional<std::optional<std::string>> outcome;
        // Declared after `outcome` and so destroyed before it. The connection ends with the
        // listener, and a late signal cannot write into a variable that is gone.
        QObject listener;
        QObject::connect(&session, &SessionFlow::sign_in_finished, &listener,
                         [&](SignInOrigin, const std::optional<std::string>& error) { outcome = error; });
        EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }, milliseconds(15000)));
        return outcome.value_or(std::string("no answer"));
    }

    // Works like sign_in: a refused input is returned directly and no signal is awaited, otherwise
    // the text comes with password_reset_finished.
    std::optional<std::string> reset_password(MurmoApp& app, const std::string& email) {
        SessionFlow& session = app.session();
        if (const auto problem = session.request_password_reset(SignInOrigin::login_page, email)) return problem->text;
        std::optional<std::optional<std::string>> outcome;
        QObject listener;
        QObject::connect(&session, &SessionFlow::password_reset_finished, &listener,
                         [&](SignInOrigin, const std::optional<std::string>& error) { outcome = error; });
        EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }, milliseconds(15000)));
        return outcome.value_or(std::string("no answer"));
    }

    // Counts the session's changes from now on.
    std::shared_ptr<int> count_session_changes(MurmoApp& app) {
        // The connection lasts as long as the session, which can outlive the test's local
        // variable, so the counter is shared with the lambda and not captured by reference.
        auto count = std::make_shared<int>(0);
        QObject::connect(&app.session(), &SessionFlow::session_changed, &app.session(), [count] { ++*count; });
        return count;
    }

    std::vector<json> calls_to(const std::string& endpoint) {
        std::vector<json> out;
        for (const auto& r : m_standin.backend_requests()) {
            if (r["endpoint"] == endpoint) out.push_back(r);
        }
        return out;
    }
};

// One app runs through the cases in order, so a case starts with the session the previous ones
// left. `attempts` counts requests to the token endpoint: 0 when the input is refused before any
// request, 2 when a refusal is asked again after the wait. A `text` of nullopt means the sign-in
// is accepted.
TEST_F(AccountActionsTest, SignInAnswersWithTheTextForEachFailure) {
    auto app = ready_app();
    const auto changes = count_session_changes(*app);
    struct Case {
        const char* label;
        std::string email;
        std::string password;
        std::vector<json> faults;
        std::optional<std::string> text;
        std::size_t attempts;
    };
    const json refused = {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}};
    // The post-check cases differ in how the "user" endpoint fails. A 401 on both tries refuses
    // the sign-in although the token was granted, while a dropped connection lets it go on. The
    // last case has blanks around the e-mail and after the password and still expects success in
    // one attempt.
    const std::vector<Case> cases = {
        {"no e-mail", "  ", kPassword, {}, "Informe seu e-mail.", 0},
        {"no password", kEmail, " ", {}, "Informe sua senha.", 0},
        {"wrong password, asked twice", kEmail, "wrong", {}, "E-mail ou senha inválidos.", 2},
        {"no network", kEmail, kPassword, {{{"endpoint", "token"}, {"kind", "close"}}},
         "Falha ao entrar. Verifique seu e-mail e senha.", 1},
        {"refused at first, then accepted", kEmail, kPassword,
         {{{"endpoint", "token"}, {"kind", "status"}, {"status", 400}, {"count", 1}, {"body", refused.dump()},
           {"content_type", "application/json"}}},
         std::nullopt, 2},
        {"token refused twice by the post-check", kEmail, kPassword,
         {{{"endpoint", "user"}, {"kind", "status"}, {"status", 401}, {"count", 2}}},
         "Falha ao entrar. Verifique seu e-mail e senha.", 1},
        {"post-check unreachable goes on", kEmail, kPassword, {{{"endpoint", "user"}, {"kind", "close"}}},
         std::nullopt, 1},
        {"trailing blanks are not part of the password", " ana@example.com ", "pw-1 ", {}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Makes the number of token requests below belong to this case alone.
        m_standin.clear_requests();
        for (const json& f : c.faults) m_standin.add_backend_fault(f);
        const auto started = std::chrono::steady_clock::now();
        const int changes_before = *changes;
        const auto text = sign_in(*app, c.email, c.password, true);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(calls_to("token").size(), c.attempts);
        // Only the wrong password has two attempts and no fault. The lower bound is the
        // login_retry_wait set in the fixture.
        if (c.attempts == 2 && c.faults.empty()) {
            EXPECT_GE(took, milliseconds(300)) << "a pause between attempts";
        }
        // A failed sign-in must leave an existing session undisturbed: the refused post-check
        // follows an accepted sign-in and still expects no change.
        EXPECT_EQ(*changes - changes_before, c.text ? 0 : 1) << "the services follow each sign-in once";
        if (!c.text) {
            EXPECT_EQ(app->settings().get(storage::key::auth_token), std::string("supabase:") + kUserId);
            EXPECT_EQ(to_text(app->router().mode()), "edge");
            ASSERT_NE(app->outbox_service().worker(), nullptr);
            EXPECT_TRUE(app->outbox_service().worker()->running());
        }
        // Keeps a fault that was not used up from reaching the next case.
        m_standin.clear_backend_faults();
    }
    // Read once after all cases. Requiring the two failure lines also shows that the log was being
    // written, so the absence of the e-mail and the password means something.
    const std::string log = log_text();
    EXPECT_EQ(log.find(kEmail), std::string::npos) << "no e-mail in the log";
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    EXPECT_NE(log.find("Login failed (app-level): SupabaseError 400"), std::string::npos);
    EXPECT_NE(log.find("Login post-check skipped due transient network error"), std::string::npos);
}

// The variable is removed before the app is built and stays so until the test ends. The missing
// configuration is reported ahead of the missing session: the ticket is complete and nobody is
// signed in, yet the answer is not the request to log in.
TEST_F(AccountActionsTest, WithoutABackendSignInSaysItIsNotConfigured) {
    test::ScopedEnv url("SUPABASE_URL", std::nullopt);
    auto app = ready_app();
    EXPECT_EQ(app->account().sign_in(kEmail, kPassword, false),
              "Supabase não configurado (SUPABASE_URL/SUPABASE_ANON_KEY).");
    EXPECT_EQ(app->account().request_password_reset(kEmail),
              "Supabase não configurado (SUPABASE_URL/SUPABASE_ANON_KEY).");
    EXPECT_EQ(app->account().submit_support_ticket({"s", "m", "n", "e@x", "1"}).text, "Supabase não configurado.");
}

// Signed in without remember_me, so the stored e-mail must end up empty, yet the login page still
// receives the address after the bar in its message. It therefore has to be carried apart from
// that setting.
TEST_F(AccountActionsTest, SignOutKeepsTheEMailForTheLoginPageAndLeavesTheServer) {
    auto app = ready_app();
    ASSERT_EQ(sign_in(*app, kEmail, kPassword, false), std::nullopt);
    ASSERT_EQ(to_text(app->router().mode()), "edge");

    const auto changes = count_session_changes(*app);
    app->session().sign_out();
    // rfind at position 0 is a prefix test. Waiting for the prefix alone means a wrong message
    // appears in full in the next check and not as a mere timeout.
    EXPECT_TRUE(wait_until([&] { return !m_window->calls.empty() && m_window->calls.back().rfind("login:", 0) == 0; }));
    EXPECT_EQ(m_window->calls.back(), std::string("login:Você saiu da conta. Faça login para continuar.|") + kEmail);
    EXPECT_TRUE(wait_until([&] { return count_in_log("Conta: Sessão encerrada com sucesso.") == 1; }));
    EXPECT_TRUE(wait_until([&] { return to_text(app->router().mode()) == "none"; }));
    EXPECT_EQ(app->settings().get(storage::key::user_email), "") << "not remembered";
    EXPECT_EQ(app->settings().get(storage::key::auth_token), "");
    EXPECT_TRUE(app->outbox_service().worker()->running()) << "the worker keeps running";
    // Delivers signals still in the queue, so that a second change would be counted before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(*changes, 1) << "the services follow the sign-out once";
}

// A blank address is answered without a request, hence the empty list. The two faults must stay
// distinguishable for the user: a dropped connection is reported as missing internet, a status of
// 500 as a mail that could not be sent for now.
TEST_F(AccountActionsTest, PasswordResetTexts) {
    auto app = ready_app();
    EXPECT_EQ(reset_password(*app, "  "), "Informe seu e-mail para recuperar a senha.");
    EXPECT_TRUE(calls_to("recover").empty());
    EXPECT_EQ(reset_password(*app, kEmail), std::nullopt);
    const auto recover = calls_to("recover");
    ASSERT_EQ(recover.size(), 1u);
    EXPECT_NE(recover[0].dump().find("reset-password"), std::string::npos) << recover[0].dump();
    m_standin.add_backend_fault({{"endpoint", "recover"}, {"kind", "close"}});
    EXPECT_EQ(reset_password(*app, kEmail), "Sem internet. Conecte-se e tente novamente.");
    // Removed before the next fault is added, so that the dropped connection cannot answer in
    // place of the 500.
    m_standin.clear_backend_faults();
    m_standin.add_backend_fault({{"endpoint", "recover"}, {"kind", "status"}, {"status", 500}});
    EXPECT_EQ(reset_password(*app, kEmail), "Não foi possível enviar o e-mail de recuperação agora.");
}

TEST(SupportBody, TheLogTailGoesBelowTheMessageWhenThereIsOne) {
    const SupportTicketRequest request{" Assunto ", " Não cola no Word ", " Ana ", " ana@example.com ", " 11 9999 "};
    EXPECT_EQ(AccountActions::compose_support_body(request, ""),
              "Contato:\nNome: Ana\nEmail: ana@example.com\nTelefone: 11 9999\n\nNão cola no Word");
    EXPECT_EQ(AccountActions::compose_support_body(request, "line 1\nline 2"),
              "Contato:\nNome: Ana\nEmail: ana@example.com\nTelefone: 11 9999\n\nNão cola no Word\n\n---\n"
              "LOG (ultimas linhas):\nline 1\nline 2");

    test::TempDir dir;
    EXPECT_EQ(AccountActions::tail_text_file(dir / "missing.log"), "");
    // Binary mode writes the bytes as given on every platform; the invalid byte, the carriage
    // return and the blank last line are the point of this file.
    std::ofstream(dir / "murmo.log", std::ios::binary) << "first\n"
                                                         << std::string("bad \xff byte") << "\n"
                                                         << "third\r\n\n";
    // The limit counts the blank line at the end: the last two lines are "third" with its carriage
    // return and an empty one, and trimming then leaves "third".
    EXPECT_EQ(AccountActions::tail_text_file(dir / "murmo.log", 2), "third");
    // The three bytes are U+FFFD in UTF-8. The invalid byte is replaced, so the text stays valid
    // UTF-8, as JSON requires.
    EXPECT_EQ(AccountActions::tail_text_file(dir / "murmo.log", 200), "first\nbad \xEF\xBF\xBD byte\nthird");
    {
        std::ofstream many(dir / "long.log", std::ios::binary);
        for (int i = 1; i <= 250; ++i) many << "line " << i << "\n";
    }
    const std::string tail = AccountActions::tail_text_file(dir / "long.log");
    EXPECT_EQ(tail.substr(0, 8), "line 51\n");
    EXPECT_EQ(tail.substr(tail.size() - 8), "line 250");
}

// Takes one app through the outcomes in turn: a blank field, no session, a ticket sent, a server
// error, a dropped connection and a 401. The first two must not cause a request.
TEST_F(AccountActionsTest, SupportRequestsAreCheckedSentAndEndTheSessionOnA401) {
    const auto log_file = m_tmp / "support.log";
    std::ofstream(log_file) << "earlier line\nlast line\n";
    // Assigning m_customize replaces the fixture's settings, so they are copied here and applied
    // first by the new function.
    const auto customize = m_customize;
    m_customize = [&](MurmoApp::Environment& env) {
        customize(env);
        env.support_log_file = log_file;
    };
    auto app = ready_app();
    AccountActions& account = app->account();
    const SupportTicketRequest request{"Assunto", "Mensagem", "Ana", kEmail, "11 9999"};
    SupportTicketRequest no_phone = request;
    no_phone.phone = "  ";
    // Nobody is signed in yet and the answer is still about the fields, so these are checked
    // before the session. Blanks count as a missing phone.
    EXPECT_EQ(account.submit_support_ticket(no_phone).text, "Preencha nome, e-mail, telefone, assunto e mensagem.");
    EXPECT_EQ(account.submit_support_ticket(request).text, "Faça login para enviar.");
    EXPECT_TRUE(calls_to("support_tickets").empty());

    ASSERT_EQ(sign_in(*app, kEmail, kPassword, true), std::nullopt);
    const auto sent = off_main([&] { return account.submit_support_ticket(request); });
    EXPECT_TRUE(sent.sent);
    EXPECT_EQ(sent.text, "Enviado. Obrigado! Vamos analisar e responder.");
    const json rows = m_standin.backend_rows("support_tickets");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["user_id"], kUserId);
    EXPECT_EQ(rows[0]["subject"], "Assunto");
    const std::string body = rows[0]["message"];
    EXPECT_EQ(body.rfind("Contato:\nNome: Ana\nEmail: ana@example.com\nTelefone: 11 9999\n\nMensagem", 0), 0u);
    // The part after the separator is the content of the file named by support_log_file, without
    // its last newline.
    EXPECT_EQ(body.substr(body.find("Mensagem")), "Mensagem\n\n---\nLOG (ultimas linhas):\nearlier line\nlast line");

    m_standin.add_backend_fault({{"endpoint", "support_tickets"}, {"kind", "status"}, {"status", 500}});
    EXPECT_EQ(off_main([&] { return account.submit_support_ticket(request); }).text,
              "Não consegui enviar. Verifique sua internet e tente de novo.");
    m_standin.clear_backend_faults();
    m_standin.add_backend_fault({{"endpoint", "support_tickets"}, {"kind", "close"}});
    EXPECT_EQ(off_main([&] { return account.submit_support_ticket(request); }).text,
              "Não consegui enviar. Tente novamente.");
    m_standin.clear_backend_faults();

    // A 401 does more than fail the request: it ends the session. The token is emptied, the e-mail
    // stays because this sign-in had remember_me set, and the login page opens with both the
    // reason and the address. The 500 and the dropped connection before it left the session in
    // place.
    m_standin.add_backend_fault({{"endpoint", "support_tickets"}, {"kind", "status"}, {"status", 401}});
    // Connected after the sign-in, so the single change expected below comes from the 401.
    const auto changes = count_session_changes(*app);
    const auto expired = off_main([&] { return account.submit_support_ticket(request); });
    EXPECT_FALSE(expired.sent);
    EXPECT_EQ(expired.text, "Sessão expirada. Faça login novamente.");
    EXPECT_EQ(app->settings().get(storage::key::auth_token), "");
    EXPECT_EQ(app->settings().get(storage::key::user_email), kEmail) << "remembered";
    EXPECT_TRUE(wait_until([&] {
        return !m_window->calls.empty() &&
               m_window->calls.back() == std::string("login:Sessão expirada. Faça login novamente.|") + kEmail;
    }));
    EXPECT_EQ(*changes, 1) << "the services follow the end of the session";
    EXPECT_EQ(to_text(app->router().mode()), "none");
}

// The event is either sent or queued by the time record_client_event returns, so the rows and the
// outbox can be read right after it without waiting.
TEST_F(AccountActionsTest, EventsGoOutAtOnceOrWaitInTheOutbox) {
    auto app = ready_app();
    AccountActions& account = app->account();
    account.record_client_event("nobody", "info", "no user yet");
    ASSERT_NE(app->outbox(), nullptr);
    // The time lies far in the future so that queued items count as due; an empty list then means
    // nothing was queued, not that it is waiting.
    EXPECT_TRUE(app->outbox()->list_due(1e12, 100).empty()) << "dropped without a user";

    ASSERT_EQ(sign_in(*app, kEmail, kPassword, false), std::nullopt);
    const std::string long_message(250, 'm');
    // Exercises the fallbacks in one call: an empty type becomes "unknown", an empty severity
    // "error", 250 characters are cut to 200, and details that are not an object, here an array,
    // become an empty object.
    account.record_client_event("", "", long_message, json::array({1}));
    json rows = m_standin.backend_rows("client_events");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["event_type"], "unknown");
    EXPECT_EQ(rows[0]["severity"], "error");
    EXPECT_EQ(rows[0]["message"], std::string(200, 'm'));
    EXPECT_EQ(rows[0]["details"], json::object());
    EXPECT_EQ(rows[0]["user_id"], kUserId);
    EXPECT_EQ(rows[0]["device_id"], app->get_device_id());
    EXPECT_EQ(rows[0]["app_version"], app->get_app_version());

    m_standin.add_backend_fault({{"endpoint", "client_events"}, {"kind", "close"}});
    account.record_client_event("offline_event", "warning", "kept", {{"k", 1}});
    const auto items = app->outbox()->list_due(1e12, 100);
    // Just one item: the event without a user was dropped and the second was delivered directly,
    // so neither may appear here.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].type, outbox::OutboxItemType::client_event);
    // The payload already holds the user, device and version, so the queued event keeps the values
    // it was recorded with.
    EXPECT_EQ(plain(items[0].payload), json({{"user_id", kUserId},
                                      {"device_id", app->get_device_id()},
                                      {"app_version", app->get_app_version()},
                                      {"event_type", "offline_event"},
                                      {"severity", "warning"},
                                      {"message", "kept"},
                                      {"details", {{"k", 1}}}}));

    // A second start while the worker runs starts nothing.
    OutboxService& outbox = app->outbox_service();
    outbox::OutboxWorker* worker = outbox.worker();
    ASSERT_NE(worker, nullptr);
    outbox.ensure_worker();
    EXPECT_EQ(outbox.worker(), worker);
}

} // namespace
} // namespace murmo::core
