// The main window and the first-run onboarding of the real executable on the
// test desktop (see desktop_fixture.h), against the backend stand-in. The
// windows are driven through AT-SPI by the controls' visible texts
// (tests/ui/atspi_press.py); e-mail and password are typed with xdotool.
#include "e2e/desktop_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <signal.h>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::kTarget;
using test::pump_for;
using test::pump_until;
using test::qs;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-1";
constexpr const char* kText = "Isto e um teste do murmo.";

class MainWindowDesktopTest : public test::DesktopDictationFixture {
protected:
    void SetUp() override {
        test::DesktopDictationFixture::SetUp();
        if (IsSkipped()) return;
        // Qt joins the accessibility bus only when it is already there.
        int status = 0;
        test::run_command("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.a11y.Bus.GetAddress >/dev/null 2>&1",
                          &status);
        ASSERT_EQ(status, 0) << "no accessibility bus on the session bus";
        m_standin.set_backend_users(json::array({{{"email", kEmail}, {"password", kPassword}, {"id", "u-1"}}}));
    }

    static std::vector<std::pair<QString, QString>> accessible_env() {
        return {{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}};
    }

    // Runs the AT-SPI client on murmo with these steps; its output. Only
    // controls that are showing count.
    std::string drive(const QStringList& steps, int* exit_code = nullptr) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral(MURMO_ATSPI_SCRIPT), QStringLiteral("--pid"),
                              QString::number(m_murmo->processId()), QStringLiteral("--showing"),
                              QStringLiteral("--find-timeout"), QStringLiteral("25")};
        arguments << steps;
        client.start(QStringLiteral(MURMO_ATSPI_PYTHON), arguments);
        pump_until([&] { return client.state() == QProcess::NotRunning; }, 120s);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(2000);
        }
        const int code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        if (exit_code != nullptr) *exit_code = code;
        return QString::fromUtf8(client.readAll()).toStdString();
    }

    // Every step must pass.
    void steps(const QStringList& list) {
        int code = -1;
        const std::string output = drive(list, &code);
        ASSERT_EQ(code, 0) << output << "\n" << log_text();
    }

    // Types into the control that has the keyboard focus.
    static void type(const std::string& text) {
        ASSERT_EQ(test::run(QStringLiteral("xdotool"),
                            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), qs(text)}),
                  0);
    }

    // Focuses the field named so (a password field has a role of its own)
    // and types into it.
    void type_into(const QString& field, const std::string& text) {
        const bool secret = field == QStringLiteral("Senha") || field == QStringLiteral("Chave da API");
        const QString role = secret ? QStringLiteral("password text") : QStringLiteral("text");
        steps({QStringLiteral("focus ") + role + QLatin1Char('=') + field});
        type(text);
    }

    // Replaces what a field holds (found by its role and name) with `text`.
    void replace_in(const QString& role, const QString& field, const std::string& text) {
        steps({QStringLiteral("focus ") + role + QLatin1Char('=') + field});
        ASSERT_EQ(test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")}), 0);
        ASSERT_EQ(test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("BackSpace")}), 0);
        if (!text.empty()) type(text);
    }

    // A first start on a machine with nothing set up: no backend address, no
    // development key.
    void start_with_nothing() {
        m_no_service = true;
        m_ready = "| WARNING | core.app | Transcription not configured (login/Supabase required)";
        start_murmo({{"onboarding_completed", false}}, false, accessible_env());
    }

    // The text of the first showing label whose name starts with `prefix`.
    std::string label_text(const QString& prefix) {
        const std::string output = drive({QStringLiteral("text label=") + prefix + QLatin1Char('*')});
        const auto at = output.find(" text=");
        return at == std::string::npos ? output : output.substr(at + 6);
    }

    // A start on a fresh data folder: the onboarding comes first.
    void start_fresh() {
        m_ready = "| WARNING | core.app | Transcription not configured (login/Supabase required)";
        start_murmo({{"onboarding_completed", false}}, true, accessible_env());
    }

    // A start signed in as the login page would, onboarding done.
    void start_signed_in() {
        const fs::path request = m_tmp / "sign-in.json";
        test::write_file(request, json({{"email", kEmail}, {"password", kPassword}, {"remember_me", true}}).dump());
        auto env = accessible_env();
        env.emplace_back(QStringLiteral("MURMO_SIGN_IN_FILE"), qs(request.string()));
        start_murmo(json::object(), true, env);
        ASSERT_EQ(settings()["auth_token"], "supabase:u-1");
    }
};

TEST_F(MainWindowDesktopTest, FirstStartWalksThroughTheOnboardingToTheHomePage) {
    start_fresh();
    steps({QStringLiteral("exists label=Bem-vindo ao MURMO"), QStringLiteral("press push button=Continuar"),
           QStringLiteral("exists label=Ative sua conta")});
    type_into(QStringLiteral("Email"), kEmail);
    type_into(QStringLiteral("Senha"), kPassword);
    steps({QStringLiteral("press check box=Lembrar de mim"), QStringLiteral("press push button=Entrar"),
           QStringLiteral("exists label=Vamos testar seu áudio")});
    EXPECT_EQ(settings()["onboarding_completed"], true);
    EXPECT_EQ(settings()["onboarding_version"], 2);
    ASSERT_TRUE(wait_for_log("Transcription mode changed: none -> edge")) << log_text();

    // The test dictation: its text shows in the dialog, and nothing else
    // happens with it.
    test::PasteTarget target(kTarget, QStringLiteral("onboarding"));
    ASSERT_TRUE(target.ready());
    dictate();
    steps({QStringLiteral("exists label=Teste concluído com sucesso.")});
    const std::string shown = drive({QStringLiteral("text text=Resultado do teste")});
    EXPECT_NE(shown.find(std::string("text=") + kText), std::string::npos) << shown;
    pump_for(1500ms);
    EXPECT_EQ(target.text(), "") << "nothing is pasted during the onboarding";
    EXPECT_FALSE(fs::exists(data_dir() / "history.enc")) << "nothing goes into the history";

    steps({QStringLiteral("press push button=Finalizar"), QStringLiteral("gone label=Vamos testar seu áudio"),
           QStringLiteral("exists label=Histórico recente"), QStringLiteral("exists label=Clique para gravar")});

    // A second start goes straight to the home page.
    ::kill(static_cast<pid_t>(m_murmo->processId()), SIGTERM);
    ASSERT_TRUE(m_murmo->waitForFinished(15000));
    m_ready = "| INFO | core.app | Transcription: Supabase Edge (server-side)";
    launch_murmo(true, accessible_env());
    steps({QStringLiteral("exists label=Histórico recente")});
    int code = -1;
    const std::string output = drive({QStringLiteral("exists label=Bem-vindo ao MURMO")}, &code);
    EXPECT_NE(code, 0) << "no onboarding on the second start: " << output;
}

TEST_F(MainWindowDesktopTest, AWrongPasswordIsToldAfterTwoAttempts) {
    start_fresh();
    steps({QStringLiteral("press push button=Continuar")});
    type_into(QStringLiteral("Email"), kEmail);
    type_into(QStringLiteral("Senha"), "errada");
    const std::size_t before = backend_calls("token");
    steps({QStringLiteral("press push button=Entrar"), QStringLiteral("exists label=E-mail ou senha inválidos.")});
    EXPECT_EQ(backend_calls("token"), before + 2);
    EXPECT_EQ(settings().value("onboarding_completed", false), false);
    EXPECT_EQ(log_count("errada"), 0U) << "the password never reaches the log";
}

TEST_F(MainWindowDesktopTest, ARevokedSessionLocksTheWindowOnTheLoginPage) {
    // Access tokens that expire at once: the next dictation has to refresh.
    m_standin.set_backend_config({{"access_token_lifetime_s", 2}});
    start_signed_in();
    steps({QStringLiteral("exists label=Histórico recente")});
    m_standin.revoke_sessions(kEmail);
    pump_for(3s);
    // The first dictation fails and is kept for later; the next press finds
    // the session gone.
    dictate();
    ASSERT_TRUE(wait_for_log("Error during transcription\nReenviando em breve")) << log_text();
    keys("keydown");
    ASSERT_TRUE(wait_for_log("Auth recovery failed — redirecting to login")) << log_text();
    keys("keyup");
    steps({QStringLiteral("exists label=Sessão expirada. Faça login novamente."), QStringLiteral("exists label=Login")});
    const std::string email = drive({QStringLiteral("text text=Email")});
    EXPECT_NE(email.find(std::string("text=") + kEmail), std::string::npos) << email;

    // Locked: the navigation does not lead away, a sign-in lifts the lock.
    int code = -1;
    drive({QStringLiteral("press push button=Suporte")}, &code);
    steps({QStringLiteral("exists label=Sessão expirada. Faça login novamente.")});
    type_into(QStringLiteral("Senha"), kPassword);
    steps({QStringLiteral("press push button=Entrar"), QStringLiteral("exists label=Histórico recente")});
    EXPECT_TRUE(pump_until([&] { return settings()["auth_token"] == "supabase:u-1"; }, 10s));
}

TEST_F(MainWindowDesktopTest, ASupportTicketFromThePageReachesTheBackend) {
    start_signed_in();
    steps({QStringLiteral("press push button=Suporte"), QStringLiteral("exists label=Enviar mensagem")});
    type_into(QStringLiteral("NOME"), "Ana Souza");
    type_into(QStringLiteral("TELEFONE"), "(11) 98888-7777");
    type_into(QStringLiteral("ASSUNTO"), "Atalho parou");
    type_into(QStringLiteral("MENSAGEM"), "O atalho parou depois da atualizacao.");
    type_into(QStringLiteral("EMAIL"), kEmail);
    steps({QStringLiteral("press push button=✉  Enviar mensagem"), QStringLiteral("exists label=Enviado. Obrigado! Vamos analisar e responder.")});

    const json rows = m_standin.backend_rows("support_tickets");
    ASSERT_EQ(rows.size(), 1U) << rows.dump(2);
    const json& ticket = rows[0];
    EXPECT_EQ(ticket.value("subject", ""), "Atalho parou");
    const std::string body = ticket.value("message", "");
    for (const char* part : {"Ana Souza", "(11) 98888-7777", kEmail, "O atalho parou depois da atualizacao.",
                             "MURMO - Voice Transcription App"}) {
        EXPECT_NE(body.find(part), std::string::npos) << part << " missing from\n" << body;
    }
}

// The hotkey editor listens to the keyboard: a combination pressed on the
// real X server becomes the hotkey, the listener takes it at once, and the
// next dictation is started and stopped with it alone. (Two modifiers: a
// character key would also reach the focused window, which the listener only
// watches.)
TEST_F(MainWindowDesktopTest, ANewHotkeyPressedInTheEditorIsTheOneThatDictates) {
    start_signed_in();
    const std::size_t paused_before = log_count("Hotkey listener paused");
    steps({QStringLiteral("press push button=Configurações"), QStringLiteral("exists heading=SISTEMA"),
           QStringLiteral("press push button=Alterar"), QStringLiteral("exists label=Pressione a combinação de teclas que inicia o ditado, como Ctrl + Shift ou Ctrl + "
                          "Alt + G, e clique em Salvar."),
           QStringLiteral("focus text=Atalho de teclado")});
    // While the editor is open the combination only fills the field.
    ASSERT_TRUE(wait_for_log("Hotkey listener paused", paused_before + 1)) << log_text();
    const std::size_t recordings = log_count("| INFO | core.app | Starting recording");
    ASSERT_EQ(test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt")}), 0);
    const std::string field = drive({QStringLiteral("text text=Atalho de teclado")});
    EXPECT_NE(field.find("text=Ctrl + Alt\n"), std::string::npos) << field;
    const std::size_t started_before = log_count("| INFO | desktop.hotkey | Hotkey listener started");
    steps({QStringLiteral("press push button=Salvar"), QStringLiteral("gone text=Atalho de teclado")});
    EXPECT_TRUE(pump_until([&] { return settings().value("hotkey", "") == "ctrl+alt"; }, 10s)) << settings().dump();
    ASSERT_TRUE(wait_for_log("| INFO | desktop.hotkey | Hotkey listener started", started_before + 1)) << log_text();
    EXPECT_EQ(log_count("| INFO | core.app | Starting recording"), recordings) << "the editor's keys started nothing";

    // The old combination does nothing any more; the new one dictates.
    test::PasteTarget target(kTarget, QStringLiteral("new hotkey"));
    ASSERT_TRUE(target.ready());
    keys("keydown");
    pump_for(800ms);
    keys("keyup");
    EXPECT_EQ(log_count("| INFO | core.app | Starting recording"), recordings) << log_text();
    m_hotkey = "ctrl+alt";
    dictate();
    ASSERT_TRUE(target.wait_for_text(kText, 20s)) << "got: " << target.text() << "\n" << log_text();
}

// A user without a MURMO account brings a key of their own: the first run
// tests it, keeps it in the keyring, and the test dictation goes through it.
TEST_F(MainWindowDesktopTest, AFirstRunWithTheUsersOwnKeyDictates) {
    start_with_nothing();
    steps({QStringLiteral("press push button=Continuar"), QStringLiteral("exists label=Ative sua conta"),
           QStringLiteral("exists radio button=Meu serviço de fala"), QStringLiteral("exists push button=Continuar")});
    replace_in(QStringLiteral("text"), QStringLiteral("Endereço da API"), m_standin.groq_base_url());
    type_into(QStringLiteral("Chave da API"), test::Standin::kGroqKey);
    steps({QStringLiteral("press push button=Testar conexão"),
           QStringLiteral("exists label=Conexão funcionando: a transcrição respondeu em *"),
           QStringLiteral("press push button=Continuar"), QStringLiteral("exists label=Vamos testar seu áudio")});
    ASSERT_TRUE(wait_for_log("Transcription mode changed: none -> local_groq")) << log_text();
    dictate();
    steps({QStringLiteral("exists label=Teste concluído com sucesso.")});
    steps({QStringLiteral("press push button=Finalizar"), QStringLiteral("exists label=Histórico recente")});

    // The key is in the session's keyring and in no file of the data folder.
    EXPECT_EQ(test::run_command("secret-tool lookup target MURMO/speech_service/key"), test::Standin::kGroqKey);
    EXPECT_EQ(settings()["speech_service_enabled"], true);
    EXPECT_EQ(settings()["speech_service_url"], m_standin.groq_base_url());
    for (const auto& entry : fs::recursive_directory_iterator(m_tmp.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::read_file(entry.path()).find(test::Standin::kGroqKey), std::string::npos) << entry.path();
    }

    // The next start dictates through it without any variable, into a window.
    ::kill(static_cast<pid_t>(m_murmo->processId()), SIGTERM);
    ASSERT_TRUE(m_murmo->waitForFinished(15000));
    m_ready = "| INFO | core.app | Transcription: own speech service (" + m_standin.groq_base_url() + ")";
    launch_murmo(false, accessible_env());
    ASSERT_TRUE(wait_for_log("Transcription mode changed: none -> local_groq", 2)) << log_text();
    test::PasteTarget target(kTarget, QStringLiteral("own key"));
    ASSERT_TRUE(target.ready());
    dictate();
    ASSERT_TRUE(target.wait_for_text(kText, 20s)) << "got: " << target.text() << "\n" << log_text();
}

// A wrong key is told in the service's words, in the connection test and in
// the test dictation; a server on the user's own machine needs no key.
TEST_F(MainWindowDesktopTest, AWrongKeyIsToldAndALocalServerNeedsNone) {
    start_with_nothing();
    steps({QStringLiteral("press push button=Continuar"), QStringLiteral("press radio button=Meu serviço de fala")});
    replace_in(QStringLiteral("text"), QStringLiteral("Endereço da API"), m_standin.groq_base_url());
    type_into(QStringLiteral("Chave da API"), "gsk_wrong_e2e");
    steps({QStringLiteral("press push button=Testar conexão")});
    const std::string failed = label_text(QStringLiteral("A transcrição falhou: "));
    EXPECT_NE(failed.find("401"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Invalid API Key"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("gsk_wrong_e2e"), std::string::npos) << "never the key";

    // Kept anyway, the dictation says why it failed.
    steps({QStringLiteral("press push button=Continuar"), QStringLiteral("exists label=Vamos testar seu áudio")});
    ASSERT_TRUE(wait_for_log("Transcription mode changed: none -> local_groq")) << log_text();
    dictate();
    const std::string error = label_text(QStringLiteral("Erro: "));
    EXPECT_NE(error.find("401"), std::string::npos) << error;

    // Back to the account step: a local server, no key.
    steps({QStringLiteral("press push button=Voltar"), QStringLiteral("press radio button=Servidor local")});
    replace_in(QStringLiteral("text"), QStringLiteral("Endereço da API"), m_standin.local_base_url());
    steps({QStringLiteral("press push button=Testar conexão"),
           QStringLiteral("exists label=Conexão funcionando: a transcrição respondeu em *"),
           QStringLiteral("press push button=Continuar"), QStringLiteral("exists label=Vamos testar seu áudio")});
    dictate();
    steps({QStringLiteral("exists label=Teste concluído com sucesso.")});
    EXPECT_EQ(settings()["speech_service_url"], m_standin.local_base_url());
    int status = 0;
    test::run_command("secret-tool lookup target MURMO/speech_service/key", &status);
    EXPECT_NE(status, 0) << "no key is kept for the local server";
    const auto requests = m_standin.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["path"], "/local/v1/audio/transcriptions");
    EXPECT_EQ(requests.back()["sent_authorization"], false);
}

} // namespace
} // namespace murmo
