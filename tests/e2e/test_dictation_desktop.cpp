// A user's dictation from start to end on the test desktop: the real murmo
// executable, a real X server with a window manager, the virtual microphone
// of the sound server, the Secret Service of the session and the provider's
// stand-in. Speech comes from espeak-ng played into the microphone while
// ctrl+shift is held through XTest; the text must arrive in the focused
// window, on the clipboard and in the encrypted history.
#include "delivery/paste_target_client.h"
#include "platform/env.h"
#include "storage/history.h"
#include "storage/secure_store.h"
#include "support/standin.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::pump_for;
using test::pump_until;

const QString kTarget = QStringLiteral(MURMO_PASTE_TARGET);

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Runs a program to its end while serving events; returns its exit code.
int run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout = 15s) {
    QProcess process;
    process.start(program, args);
    if (!pump_until([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class DictationDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dictation_desktop_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        m_speech = m_tmp / "speech.wav";
        ASSERT_EQ(run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("pt-br"), QStringLiteral("-w"),
                                                    qs(m_speech.string()), QStringLiteral("olá, isto é um teste do murmo")}),
                  0);
    }

    void TearDown() override {
        if (m_murmo && m_murmo->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_murmo->processId()), SIGTERM);
            if (!m_murmo->waitForFinished(15000)) m_murmo->kill();
            EXPECT_EQ(m_murmo->exitCode(), 0);
        }
        // The test keyring is shared by the whole session.
        for (const char* target : {"MURMO/local_dek", "MURMO/session/access", "MURMO/session/refresh",
                                   "MURMO/session/meta"}) {
            QProcess::execute(QStringLiteral("secret-tool"),
                              {QStringLiteral("clear"), QStringLiteral("target"), QString::fromLatin1(target)});
        }
    }

    fs::path data_dir() const { return m_tmp / "data" / "murmo"; }
    std::string log_text() const { return test::read_file(data_dir() / "logs" / "murmo.log"); }
    std::size_t log_count(const std::string& needle) const {
        const std::string text = log_text();
        std::size_t n = 0;
        for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }
    bool wait_for_log(const std::string& needle, std::size_t count = 1, std::chrono::milliseconds timeout = 20s) {
        return pump_until([&] { return log_count(needle) >= count; }, timeout);
    }

    // Starts murmo with these settings; sound cues stay off so the
    // microphone hears only the speech (the test speaker is its input).
    // With `backend` it transcribes through the stand-in backend instead of
    // the provider directly.
    void start_murmo(json config = json::object(), bool backend = false) {
        config["dictation_fx"] = false;
        test::write_file(data_dir() / "config.json", config.dump(2));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), qs((m_tmp / "data").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), qs((m_tmp / "config").string()));
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("GROQ_BASE_URL"), qs(m_standin.groq_base_url()));
        if (backend) {
            env.remove(QStringLiteral("MURMO_ALLOW_LOCAL_STT"));
            env.remove(QStringLiteral("GROQ_API_KEY"));
            env.insert(QStringLiteral("SUPABASE_URL"), qs(m_standin.backend_url()));
            env.insert(QStringLiteral("SUPABASE_ANON_KEY"), qs(m_standin.anon_key()));
        } else {
            env.insert(QStringLiteral("MURMO_ALLOW_LOCAL_STT"), QStringLiteral("1"));
            env.insert(QStringLiteral("GROQ_API_KEY"), QString::fromLatin1(test::Standin::kGroqKey));
            env.remove(QStringLiteral("SUPABASE_URL"));
            env.remove(QStringLiteral("SUPABASE_ANON_KEY"));
        }
        m_murmo = std::make_unique<QProcess>();
        m_murmo->setProcessChannelMode(QProcess::ForwardedChannels);
        m_murmo->setProcessEnvironment(env);
        m_murmo->setWorkingDirectory(qs(m_tmp.path().string()));
        m_murmo->start(QStringLiteral(MURMO_EXECUTABLE), QStringList{});
        ASSERT_TRUE(m_murmo->waitForStarted(10000));
        ASSERT_TRUE(wait_for_log("| INFO | desktop.hotkey | Hotkey listener started")) << log_text();
        ASSERT_TRUE(wait_for_log("Event loop started")) << log_text();
        ASSERT_TRUE(wait_for_log(backend ? "| INFO | core.app | Transcription: Supabase Edge (server-side)"
                                         : "| WARNING | core.app | Transcription: LOCAL Groq (DEV-only)"))
            << log_text();
    }

    // The hotkey reports a press at most every 0.3 s (key bounce), so each
    // new press waits a moment, as a person's would.
    void keys(const char* action) {
        if (std::string_view(action) != "keyup") pump_for(400ms);
        ASSERT_EQ(run(QStringLiteral("xdotool"), {QString::fromLatin1(action), QStringLiteral("ctrl+shift")}), 0);
    }

    // Plays the speech into the virtual microphone and waits for its end.
    void say() {
        ASSERT_EQ(run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), qs(m_speech.string())}),
                  0);
    }

    // Push-to-talk: hold, speak, release.
    void dictate() {
        const std::size_t started = log_count("| INFO | core.app | Starting recording");
        keys("keydown");
        ASSERT_TRUE(wait_for_log("| INFO | core.app | Starting recording", started + 1)) << log_text();
        say();
        pump_for(300ms);
        keys("keyup");
    }

    std::string clipboard() {
        QProcess process;
        process.start(QStandardPaths::findExecutable(QStringLiteral("xclip")),
                      {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        pump_until([&] { return process.state() == QProcess::NotRunning; });
        return process.readAllStandardOutput().toStdString();
    }

    std::vector<json> transcription_requests() {
        std::vector<json> out;
        for (const json& r : m_standin.requests()) {
            if (r["endpoint"] == "transcriptions") out.push_back(r);
        }
        return out;
    }

    test::TempDir m_tmp;
    test::Standin m_standin;
    fs::path m_speech;
    std::unique_ptr<QProcess> m_murmo;
};

TEST_F(DictationDesktopTest, HeldHotkeySpeechArrivesCorrectedInTheFocusedWindow) {
    start_murmo();
    test::PasteTarget target(kTarget, QStringLiteral("e2e"));
    ASSERT_TRUE(target.ready());

    dictate();
    const std::string first = "Isto e um teste do murmo.";
    ASSERT_TRUE(target.wait_for_text(first, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_EQ(clipboard(), first);

    const auto requests = transcription_requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& wav = requests[0]["file"]["wav"];
    EXPECT_EQ(wav["valid"], true);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["sample_rate"], 16000);
    EXPECT_EQ(wav["bits"], 16);
    // The speech lasts about 2.1 s; the hold a little longer.
    EXPECT_GT(wav["duration_s"].get<double>(), 2.0);
    EXPECT_LT(wav["duration_s"].get<double>(), 4.5);
    EXPECT_EQ(wav["data_bytes"].get<long>(), 2 * wav["frames"].get<long>());

    // The history on disk decrypts with the installation's key.
    ASSERT_TRUE(pump_until([&] { return fs::exists(data_dir() / "history.enc"); }, 5s));
    EXPECT_EQ(test::read_file(data_dir() / "history.enc").find("murmo"), std::string::npos) << "encrypted";
    storage::HistoryOptions options;
    options.file = data_dir() / "history.enc";
    storage::TranscriptionHistory history(options);
    ASSERT_EQ(history.size(), 1u);
    const auto entry = history.entries().front();
    EXPECT_EQ(entry.original, "isto e um teste do murmo");
    EXPECT_EQ(entry.corrected, first);
    EXPECT_GT(entry.duration_seconds, 2.0);

    // A press shorter than 0.45 s and a silent hold paste nothing.
    keys("keydown");
    pump_for(150ms);
    keys("keyup");
    ASSERT_TRUE(wait_for_log("| WARNING | core.app | Audio muito curto ou silencioso", 1)) << log_text();
    keys("keydown");
    pump_for(1500ms);
    keys("keyup");
    ASSERT_TRUE(wait_for_log("| WARNING | core.app | Audio muito curto ou silencioso", 2)) << log_text();
    EXPECT_EQ(transcription_requests().size(), 1u);

    // The provider fails once: nothing is pasted, the error is logged and the
    // next dictation works.
    m_standin.add_fault({{"endpoint", "transcriptions"}, {"status", 500}, {"message", "upstream exploded"}});
    dictate();
    ASSERT_TRUE(wait_for_log("| ERROR | transcription.groq | Error transcribing with Groq: GroqApiError: "
                             "Groq API error 500: upstream exploded"))
        << log_text();
    ASSERT_TRUE(wait_for_log("| ERROR | core.app | Error during transcription")) << log_text();
    pump_for(500ms);
    EXPECT_EQ(target.text(), first);

    m_standin.set_transcripts({{"default", "de novo funcionando"}});
    dictate();
    ASSERT_TRUE(target.wait_for_text(first + "De novo funcionando.", 20s)) << target.text() << "\n" << log_text();
    EXPECT_EQ(clipboard(), "De novo funcionando.");
    EXPECT_EQ(transcription_requests().size(), 3u);
}

// A user signed in with remember me: the session waits in the keyring, the
// recording goes to the backend, which corrects it, and the history keeps
// the server's id of it.
TEST_F(DictationDesktopTest, ARememberedSessionDictatesThroughTheBackend) {
    m_standin.set_backend_users(json::array({{{"email", "ana@example.com"}, {"password", "pw-1"}, {"id", "u-1"}}}));
    const json tokens = m_standin.issue_tokens("ana@example.com", 3600);
    storage::get_secure_store().set_access_token(tokens["access_token"]);
    storage::get_secure_store().set_refresh_token(tokens["refresh_token"]);
    start_murmo({{"remember_me", true}, {"auth_token", "supabase:u-1"}}, true);
    test::PasteTarget target(kTarget, QStringLiteral("server"));
    ASSERT_TRUE(target.ready());

    dictate();
    const std::string text = "Isto e um teste do murmo.";
    ASSERT_TRUE(target.wait_for_text(text, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_TRUE(transcription_requests().empty()) << "the provider is never asked directly";
    const json rows = m_standin.backend_rows("transcriptions");
    ASSERT_EQ(rows.size(), 1u);

    ASSERT_TRUE(pump_until([&] { return fs::exists(data_dir() / "history.enc"); }, 5s));
    storage::HistoryOptions options;
    options.file = data_dir() / "history.enc";
    storage::TranscriptionHistory history(options);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.entries().front().corrected, text);
    EXPECT_EQ(history.entries().front().transcription_id, rows[0]["id"].get<std::string>());
    EXPECT_EQ(log_text().find(tokens["access_token"].get<std::string>()), std::string::npos);
}

TEST_F(DictationDesktopTest, ToggleModeStartsAndStopsWithTwoPresses) {
    start_murmo({{"activation_mode", "toggle"}});
    test::PasteTarget target(kTarget, QStringLiteral("toggle"));
    ASSERT_TRUE(target.ready());

    keys("key");
    ASSERT_TRUE(wait_for_log("| INFO | core.app | Starting recording")) << log_text();
    say();
    pump_for(300ms);
    EXPECT_EQ(log_count("| INFO | core.app | Stopping recording"), 0u) << "the release alone does not stop it";
    keys("key");
    ASSERT_TRUE(target.wait_for_text("Isto e um teste do murmo.", 20s)) << target.text() << "\n" << log_text();
    EXPECT_EQ(log_count("| INFO | core.app | Stopping recording"), 1u);
}

} // namespace
} // namespace murmo
