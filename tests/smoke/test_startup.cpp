// Starts the real murmo executable and drives it from outside, as a user's
// session would: it must come up, log its banner, write its settings and end
// cleanly on SIGTERM or SIGINT.
#include "platform/env.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets a fresh fixture and so a data and config folder of its own, and watches the
// program only through its files, output, exit code and, in some tests, keyring or desktop. The
// usual order is base_env(), a test's own changes to it, start(), then wait_for_log() until the
// needed point is reached. A signal then ends the process, and waitForFinished() must succeed
// before exit code and final output are checked.
class StartupTest : public ::testing::Test {
protected:
    fs::path log_path() const { return m_tmp / "data" / "murmo" / "logs" / "murmo.log"; }
    fs::path config_path() const { return m_tmp / "data" / "murmo" / "config.json"; }
    std::string log_text() const { return test::read_file(log_path()); }

    // Builds on the inherited environment, so the child still finds PATH, the session bus and the
    // display. Only this copy is changed, never the test process's own environment.
    QProcessEnvironment base_env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((m_tmp / "data").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((m_tmp / "config").string()));
        // The tests that wait for "Event loop started" raise this to DEBUG.
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("INFO"));
        // Values inherited from the shell would change the outcome: the tests below expect
        // warnings that Supabase or transcription is not configured. A test that needs one of
        // these puts it back itself.
        env.remove(QStringLiteral("SUPABASE_URL"));
        env.remove(QStringLiteral("SUPABASE_ANON_KEY"));
        env.remove(QStringLiteral("MURMO_ALLOW_LOCAL_STT"));
        // A real X server when the test session has one, else the offscreen platform.
        if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        return env;
    }

    // Returns void because ASSERT_TRUE needs it. A failure here leaves only this function, so the
    // caller runs on until its own next assertion. Success means the executable was launched, not
    // that it is ready, which is why callers wait for a log line or for the exit.
    void start(QProcess& process, const QProcessEnvironment& env) const {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(m_tmp.path().string()));
        process.start(QStringLiteral(MURMO_EXECUTABLE), QStringList{});
        ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    }

    // Rereads the whole log every 20 ms for up to 30 seconds and returns false on timeout, leaving
    // the verdict to the caller. `count` covers everything in the file, including lines from
    // earlier runs in the same folder: if one run has already logged a title, waiting for the next
    // run's title takes a count of 2.
    bool wait_for_log(const std::string& needle, int count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = log_text();
            int found = 0;
            // Moving on by one character rather than by the needle's length also counts
            // overlapping matches: "aa" is found twice in "aaa".
            for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++found;
            if (found >= count) return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Outlives the QProcess locals of a test body. After a failed assertion, ~QProcess kills a
    // child that still runs before this folder object is destroyed.
    TempDir m_tmp;
};

TEST_F(StartupTest, BannerSettingsAndCleanExitOnQuitSignals) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        // The second pass needs an empty log. With the SIGTERM run's lines still there, the wait
        // for two rule lines would succeed before the SIGINT process had written anything.
        fs::remove_all(m_tmp / "data");
        QProcess process;
        start(process, base_env());
        // The rule line is printed above and below the banner. Waiting for the second one means
        // the title and hotkey lines between them can be checked without another wait.
        ASSERT_TRUE(wait_for_log("| INFO | core.app | ==================================================", 2))
            << log_text() << process.readAllStandardError().toStdString();

        const std::string log = log_text();
        EXPECT_NE(log.find("| INFO | core.entry | Logging initialized: " + log_path().string()), std::string::npos);
        EXPECT_NE(log.find("MURMO - Voice Transcription App"), std::string::npos);
        EXPECT_NE(log.find("Hotkey: ctrl+shift"), std::string::npos);

        const auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
        // ordered_json keeps the order of the file, so begin() is the first key written. A plain
        // nlohmann::json sorts its keys and would put "device_id" ahead of "language".
        EXPECT_EQ(config.begin().key(), "language");
        EXPECT_EQ(config["hotkey"], "ctrl+shift");
        EXPECT_EQ(config["device_id"].get<std::string>().size(), 36u);

        ::kill(static_cast<pid_t>(process.processId()), signal_number);
        ASSERT_TRUE(process.waitForFinished(15000));
        // A process ended by a signal's default action is reported as CrashExit, so NormalExit
        // shows that the program handled the signal and left by itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // Read again, because `log` was copied before the signal was sent.
        EXPECT_NE(log_text().find("| INFO | core.app | MURMO closed. Goodbye!"), std::string::npos);
        // The same lines reach standard output.
        EXPECT_NE(process.readAllStandardOutput().indexOf("MURMO closed. Goodbye!"), -1);
    }
}

// An installation of an older version: tokens in "config.json" and a plain
// history. The first start moves both into protected storage.
TEST_F(StartupTest, FirstStartProtectsAnOlderInstallation) {
    // base_env() keeps the inherited session bus, so this run writes real records into that
    // session's keyring.
    if (!platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) GTEST_SKIP() << "needs the test desktop's Secret Service";
    const fs::path data = m_tmp / "data" / "murmo";
    // The access token has a "Bearer " prefix here, while the keyring lookup below expects
    // "tok-123" alone: the move must also strip the prefix.
    test::write_file(data / "config.json", R"({"remember_me": true, "access_token": "Bearer tok-123",
                                              "refresh_token": "ref-456", "user_email": "ana@exemplo.com"})");
    test::write_file(data / "history.json", R"([{"id": 1, "timestamp": "2025-01-01T10:00:00", "original": "olá",
                                               "corrected": null, "duration_seconds": 1.5},
                                              {"id": 2, "timestamp": "2025-01-01T10:01:00", "original": "tchau",
                                               "corrected": "Tchau.", "duration_seconds": 0.8}])");
    QProcess process;
    start(process, base_env());
    // The migration and history lines are looked up right after this without a wait, so both have
    // to be logged before the banner ends.
    ASSERT_TRUE(wait_for_log("| INFO | core.app | ==================================================", 2)) << log_text();
    const std::string log = log_text();
    EXPECT_NE(log.find("| INFO | storage.security_migration | Storage security migration completed (v=1)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("| INFO | storage.history | Loaded 2 history items"), std::string::npos) << log;

    const auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
    EXPECT_EQ(config["storage_security_version"], 1);
    EXPECT_FALSE(config.contains("access_token"));
    EXPECT_FALSE(config.contains("refresh_token"));
    EXPECT_TRUE(fs::exists(data / "history.enc"));
    EXPECT_FALSE(fs::exists(data / "history.json"));
    // "tchau" is the original text of item 2, so it would be found if the history had merely been
    // copied under the new name.
    EXPECT_EQ(test::read_file(data / "history.enc").find("tchau"), std::string::npos);

    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                 QStringLiteral("MURMO/session/access")});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    // An exact comparison works because secret-tool adds no newline when its output is not a
    // terminal.
    EXPECT_EQ(lookup.readAllStandardOutput().toStdString(), "tok-123");
    // The keyring lies outside the temporary folder, so these records would stay behind for later
    // tests on the same bus.
    for (const char* target : {"MURMO/session/access", "MURMO/session/refresh", "MURMO/session/meta"}) {
        QProcess::execute(QStringLiteral("secret-tool"),
                          {QStringLiteral("clear"), QStringLiteral("target"), QString::fromLatin1(target)});
    }

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
}

// On the test desktop the real executable hears the global hotkey without
// taking the keys from anyone, opens the microphone layer quietly and keeps
// the launch-at-sign-in entry in step with the setting.
TEST_F(StartupTest, OnTheDesktopItHearsTheHotkeyAndKeepsItsSignInEntry) {
    if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    const fs::path entry = m_tmp / "config" / "autostart" / "murmo.desktop";
    QProcessEnvironment env = base_env();
    env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));

    test::write_file(config_path(), R"({"launch_login": true})");
    {
        QProcess process;
        start(process, env);
        // Both waits come before the key press: keys sent before the listener is up would go
        // unheard, and the test would then fail on timing alone.
        ASSERT_TRUE(wait_for_log("| INFO | desktop.hotkey | Hotkey listener started")) << log_text();
        ASSERT_TRUE(wait_for_log("Event loop started")) << log_text();

        // Nothing can transcribe here, so the press is answered with why.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl+shift")}), 0);
        // EXPECT rather than ASSERT, so that a missing warning does not skip the key release
        // below.
        EXPECT_TRUE(wait_for_log("| WARNING | core.app | Supabase não configurado (.env)")) << log_text();
        // The pressed state lives in the X server, not in xdotool or MURMO. Left down, ctrl and
        // shift would affect whatever uses this display next.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl+shift")}), 0);

        const std::string text = test::read_file(entry);
        // The match runs from the opening quote to the newline, so an extra argument after the
        // path would fail it. canonical() resolves symbolic links, so the entry must name the real
        // file.
        EXPECT_NE(text.find("Exec=\"" + fs::canonical(MURMO_EXECUTABLE).string() + "\"\n"), std::string::npos) << text;
        EXPECT_EQ(log_text().find("No microphone detected"), std::string::npos) << "the test session has a microphone";

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 0);
        // Read after the exit, so it covers the whole run, shutdown included.
        const std::string errors = process.readAllStandardError().toStdString();
        for (const char* noise : {"ALSA lib", "jack", "JACK", "Cannot connect to server"}) {
            EXPECT_EQ(errors.find(noise), std::string::npos) << "audio start-up chatter on stderr:\n" << errors;
        }
    }

    // Switched off, the next start removes the entry.
    auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
    // Changed while no process runs, and on the parsed file, so the settings the first run saved
    // are kept.
    config["launch_login"] = false;
    test::write_file(config_path(), config.dump(2));
    QProcess process;
    start(process, env);
    // The log still holds the first run, but that one started with the setting on, so a single
    // match is enough to identify this start.
    ASSERT_TRUE(wait_for_log("| INFO | desktop.startup | Startup disabled: " + entry.string())) << log_text();
    EXPECT_FALSE(fs::exists(entry));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
}

// Only one MURMO per data folder: a second start asks the running one to show
// itself and ends at once with exit code 0, touching nothing; the lock of a
// process killed outright does not block the next start.
TEST_F(StartupTest, OneInstancePerDataFolder) {
    const std::string banner = "| INFO | core.app | ==================================================";
    QProcess first;
    start(first, base_env());
    ASSERT_TRUE(wait_for_log(banner, 2)) << log_text();
    // Taken once the banner is complete, so the first process's own start-up writes are not
    // mistaken for the second's.
    const auto config_time = fs::last_write_time(config_path());

    QProcess second;
    start(second, base_env());
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_NE(said.find("MURMO is already running for the data folder"), std::string::npos) << said;
    EXPECT_NE(said.find("asked to show itself"), std::string::npos) << said;
    // This one needs a wait because the first process answers the request in its own time. The
    // second process's line, checked next, needs none since that process has already ended.
    EXPECT_TRUE(wait_for_log("| INFO | core.instance | Another start of MURMO asked this one to show itself"))
        << log_text();
    EXPECT_NE(log_text().find("| INFO | core.entry | MURMO is already running"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(config_path()), config_time) << "the second start wrote the settings";
    {
        // The title appears once per banner, unlike the rule line, so its count equals the number
        // of full starts.
        const std::string log = log_text();
        std::size_t banners = 0;
        for (auto pos = log.find("MURMO - Voice Transcription App"); pos != std::string::npos;
             pos = log.find("MURMO - Voice Transcription App", pos + 1)) {
            ++banners;
        }
        EXPECT_EQ(banners, 1u) << "the second start went on as a second instance";
    }

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the first process has no chance to release its lock. Waiting
    // here makes sure it is gone before the third start.
    ASSERT_TRUE(first.waitForFinished(15000));
    QProcess third;
    start(third, base_env());
    // One title is left from the first process, so the second must come from the third. If the old
    // lock still held, this would time out.
    ASSERT_TRUE(wait_for_log("MURMO - Voice Transcription App", 2)) << log_text();
    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(15000));
    EXPECT_EQ(third.exitCode(), 0);
}

// A data folder that cannot be had ends the start with a clear line and exit
// code 1, never an abort; a log folder that cannot be written only moves the
// log to standard output. (Tests run as root, whom permissions do not stop:
// a regular file where a folder should be blocks root too.)
TEST_F(StartupTest, UnwritableDataFolderEndsClearlyAndAnUnwritableLogIsNoReasonToStop) {
    test::write_file(m_tmp / "not-a-folder", "");
    {
        QProcessEnvironment env = base_env();
        // This path runs through a regular file, so creating the folder fails with "not a
        // directory" whatever the user's rights.
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((m_tmp / "not-a-folder" / "data").string()));
        QProcess process;
        start(process, env);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "must not crash";
        EXPECT_EQ(process.exitCode(), 1);
        // With no data folder there is no log file to read, so the message is looked for on
        // standard error.
        const std::string said = process.readAllStandardError().toStdString();
        EXPECT_NE(said.find("MURMO cannot start: "), std::string::npos) << said;
    }
    // log_path() lies below this regular file, so wait_for_log() is of no use here and the loop
    // below follows standard output instead.
    test::write_file(m_tmp / "data" / "murmo" / "logs", "");
    QProcessEnvironment env = base_env();
    env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
    QProcess process;
    start(process, env);
    std::string out;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until && out.find("Event loop started") == std::string::npos;) {
        process.waitForReadyRead(100);
        // The search runs over all text gathered so far, so a phrase split between two reads, such
        // as "Event loop" and " started", is still found.
        out += process.readAllStandardOutput().toStdString();
    }
    EXPECT_NE(out.find("MURMO - Voice Transcription App"), std::string::npos) << out;
    EXPECT_NE(out.find("logging to standard output only"), std::string::npos) << out;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// No Secret Service when MURMO starts (the keyring daemon comes up later, as
// in a session that starts it late): the start-up says protected storage is
// not ready, and once the service appears the migration completes and
// dictation is enabled, without a restart.
TEST_F(StartupTest, ASecretServiceThatAppearsLaterEnablesDictationWithoutARestart) {
    if (!platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) GTEST_SKIP() << "needs the test desktop's Secret Service";
    // A bus of our own that starts nothing by itself.
    const fs::path bus_dir = m_tmp / "bus";
    // No service directory is listed, so the bus cannot launch a keyring on demand and the secrets
    // name stays unowned until the daemon is started below. The own="*" rule is what lets that
    // daemon claim it.
    test::write_file(bus_dir / "bus.conf", "<busconfig><type>session</type><listen>unix:path=" +
                                               (bus_dir / "socket").string() +
                                               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + QString::fromStdString((bus_dir / "bus.conf").string()),
               QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    ASSERT_TRUE(bus.waitForStarted(10000));
    // waitForStarted() says nothing about the socket. This polls up to 200 times 10 ms, about 2
    // seconds, since a client that connects before the socket exists would be refused.
    for (int i = 0; i < 200 && !fs::exists(bus_dir / "socket"); ++i) QThread::msleep(10);
    const QString address = QStringLiteral("unix:path=") + QString::fromStdString((bus_dir / "socket").string());

    QProcessEnvironment env = base_env();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    // With local transcription allowed and a key present, protected storage is the only thing
    // still missing. The same settings must therefore give the warning first and the "enabled"
    // line later.
    env.insert(QStringLiteral("MURMO_ALLOW_LOCAL_STT"), QStringLiteral("1"));
    env.insert(QStringLiteral("GROQ_API_KEY"), QStringLiteral("gsk_not_used"));
    // The token gives the migration something to move, and its absence at the end shows that the
    // late migration really ran.
    test::write_file(config_path(), R"({"remember_me": true, "access_token": "tok-late"})");
    QProcess process;
    start(process, env);
    // This must be seen before the daemon starts; otherwise the keyring could be there in time and
    // the late arrival would go untested.
    ASSERT_TRUE(wait_for_log("| ERROR | core.app | Security migration is not ready")) << log_text();
    EXPECT_TRUE(wait_for_log("| WARNING | core.app | Transcription not configured")) << log_text();

    // The keyring daemon starts, on that bus, in a home of its own.
    QProcessEnvironment keyring_env = QProcessEnvironment::systemEnvironment();
    keyring_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    // A separate home and runtime folder keep this daemon away from the keyring files and control
    // socket of the session's own daemon.
    keyring_env.insert(QStringLiteral("HOME"), QString::fromStdString((m_tmp / "keyring-home").string()));
    keyring_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((m_tmp / "keyring-run").string()));
    fs::create_directories(m_tmp / "keyring-home");
    fs::create_directories(m_tmp / "keyring-run");
    // Replaces the mode with 0700, as a runtime folder must be accessible to its owner alone.
    fs::permissions(m_tmp / "keyring-run", fs::perms::owner_all);
    QProcess keyring;
    keyring.setProcessEnvironment(keyring_env);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    // With --unlock the daemon reads the password from standard input up to its end. No newline is
    // sent, since it would count as part of the password.
    keyring.write("murmo-test");
    keyring.waitForBytesWritten(5000);  // no event loop here to write it later
    // Closing the channel is what ends the password; without it the daemon would go on reading and
    // the keyring would stay locked.
    keyring.closeWriteChannel();

    EXPECT_TRUE(wait_for_log("| INFO | storage.security_migration | Storage security migration completed (v=1)"))
        << log_text()
        << keyring.readAllStandardError().toStdString();
    EXPECT_TRUE(wait_for_log("| INFO | core.app | Protected storage is ready; dictation is enabled")) << log_text();
    const auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
    EXPECT_EQ(config["storage_security_version"], 1);
    EXPECT_FALSE(config.contains("access_token"));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
    // The bus goes last because MURMO and the keyring daemon are both connected to it.
    keyring.terminate();
    keyring.waitForFinished(5000);
    bus.terminate();
    bus.waitForFinished(5000);
}

// Two ways to have no usable display must end alike: a normal exit with code 1 and a critical line
// in the log. A null field in a case leaves that variable unset.
TEST_F(StartupTest, WithoutADisplayItFailsWithAClearMessage) {
    struct Case {
        const char* label;
        const char* display;
        const char* platform;
    };
    const Case cases[] = {
        {"no display at all", nullptr, nullptr},
        {"display that does not answer", ":917", "xcb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QProcessEnvironment env = base_env();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // base_env() has already chosen a platform. If "offscreen" stayed set, the program would
        // start without any display and the first case would prove nothing.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        QProcess process;
        start(process, env);
        ASSERT_TRUE(process.waitForFinished(30000));
        // Qt by itself aborts when it cannot load a platform plugin, which would show up here as
        // CrashExit.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "must not crash";
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_NE(log_text().find("| CRITICAL | core.entry | MURMO cannot start: "), std::string::npos) << log_text();
    }
}

} // namespace
} // namespace murmo
