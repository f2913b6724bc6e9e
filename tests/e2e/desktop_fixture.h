#pragma once

// The real murmo executable on the test desktop: a real X server with a
// window manager, the virtual microphone of the sound server, the Secret
// Service of the session and the stand-ins of the outside services. Speech
// comes from espeak-ng played into the microphone while ctrl+shift is held
// through XTest.
#include "desktop/paste_target_client.h"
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

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace murmo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline const QString kTarget = QStringLiteral(MURMO_PASTE_TARGET);

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Runs a program to its end while serving events; returns its exit code.
inline int run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout = 15s) {
    QProcess process;
    process.start(program, args);
    if (!pump_until([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class DesktopDictationFixture : public ::testing::Test {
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
                                   "MURMO/session/meta", "MURMO/speech_service/key"}) {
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
    // The first-run onboarding counts as done unless the settings say
    // otherwise.
    void start_murmo(json config = json::object(), bool backend = false,
                     const std::vector<std::pair<QString, QString>>& extra_env = {}) {
        config["dictation_fx"] = false;
        if (!config.contains("onboarding_completed")) {
            config["onboarding_completed"] = true;
            config["onboarding_version"] = 2;
        }
        test::write_file(data_dir() / "config.json", config.dump(2));
        launch_murmo(backend, extra_env);
    }

    // Starts murmo on the settings it has.
    void launch_murmo(bool backend, const std::vector<std::pair<QString, QString>>& extra_env = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), qs((m_tmp / "data").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), qs((m_tmp / "config").string()));
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("GROQ_BASE_URL"), qs(m_standin.groq_base_url()));
        if (m_no_service) {
            // A user's machine: no development key, no backend address.
            for (const char* name : {"MURMO_ALLOW_LOCAL_STT", "GROQ_API_KEY", "GROQ_BASE_URL", "SUPABASE_URL",
                                     "SUPABASE_ANON_KEY"}) {
                env.remove(QString::fromLatin1(name));
            }
        } else if (backend) {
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
        for (const auto& [name, value] : extra_env) env.insert(name, value);
        // A sign-in from a file comes after the start-up banner. A restart
        // on the same data folder appends to the same log.
        const bool scripted = std::any_of(extra_env.begin(), extra_env.end(), [](const auto& variable) {
            return variable.first == QStringLiteral("MURMO_SIGN_IN_FILE");
        });
        const char* ready = !m_ready.empty() ? m_ready.c_str()
                            : scripted       ? "| INFO | core.app | Scripted sign-in succeeded"
                            : backend ? "| INFO | core.app | Transcription: Supabase Edge (server-side)"
                                      : "| WARNING | core.app | Transcription: LOCAL Groq (DEV-only)";
        const std::size_t ready_before = log_count(ready);
        const std::size_t started_before = log_count("| INFO | desktop.hotkey | Hotkey listener started");
        const std::size_t loops_before = log_count("Event loop started");
        m_murmo = std::make_unique<QProcess>();
        m_murmo->setProcessChannelMode(QProcess::ForwardedChannels);
        m_murmo->setProcessEnvironment(env);
        m_murmo->setWorkingDirectory(qs(m_tmp.path().string()));
        m_murmo->start(QStringLiteral(MURMO_EXECUTABLE), m_arguments);
        ASSERT_TRUE(m_murmo->waitForStarted(10000));
        ASSERT_TRUE(wait_for_log("| INFO | desktop.hotkey | Hotkey listener started", started_before + 1)) << log_text();
        ASSERT_TRUE(wait_for_log("Event loop started", loops_before + 1)) << log_text();
        ASSERT_TRUE(wait_for_log(ready, ready_before + 1)) << log_text();
    }

    // The hotkey reports a press at most every 0.3 s (key bounce), so each
    // new press waits a moment, as a person's would.
    void keys(const char* action) {
        if (std::string_view(action) != "keyup") pump_for(400ms);
        ASSERT_EQ(run(QStringLiteral("xdotool"), {QString::fromLatin1(action), qs(m_hotkey)}), 0);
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

    // The settings file as it is now; empty while it cannot be read.
    json settings() const {
        try {
            return json::parse(test::read_file(data_dir() / "config.json"));
        } catch (const std::exception&) {
            return json::object();
        }
    }

    // How many requests of one kind the backend stand-in has answered.
    std::size_t backend_calls(const std::string& endpoint) {
        std::size_t n = 0;
        for (const auto& r : m_standin.backend_requests()) n += r["endpoint"] == endpoint ? 1 : 0;
        return n;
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
    // The log line that says murmo is ready, instead of the one its mode gives.
    std::string m_ready;
    // Neither the development key nor a backend: only what the user sets up.
    bool m_no_service = false;
    // What murmo is started with ("--autostart", as at sign-in).
    QStringList m_arguments;
    // The combination keys() holds, as xdotool names it.
    std::string m_hotkey = "ctrl+shift";
    fs::path m_speech;
    std::unique_ptr<QProcess> m_murmo;
};

} // namespace murmo::test
