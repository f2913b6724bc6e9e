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
#include <optional>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Fixture for tests that run the executable as a child process. base_env points XDG_DATA_HOME at
// the temporary folder, and log_path and config_path name the files MURMO then creates below it,
// so those paths and that variable must change together. A test that sets another XDG_DATA_HOME
// cannot use log_text to see what happened.
class StartupTest : public ::testing::Test {
protected:
    fs::path log_path() const { return m_tmp / "data" / "murmo" / "logs" / "murmo.log"; }
    fs::path config_path() const { return m_tmp / "data" / "murmo" / "config.json"; }
    std::string log_text() const { return test::read_file(log_path()); }

    // Starts from the environment of the test session, because the child still needs things such
    // as DISPLAY, PATH and the session bus address, and then overrides what would tie the result
    // to the machine. Tests take the returned copy and change it further; insert replaces a value
    // that is already there.
    QProcessEnvironment base_env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((m_tmp / "data").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((m_tmp / "config").string()));
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("INFO"));
        // Values inherited from a developer's shell would change what the child finds configured,
        // so they are taken out. The test that needs MURMO_ALLOW_LOCAL_STT puts it back itself.
        env.remove(QStringLiteral("SUPABASE_URL"));
        env.remove(QStringLiteral("SUPABASE_ANON_KEY"));
        env.remove(QStringLiteral("MURMO_ALLOW_LOCAL_STT"));
        // A real X server when the test session has one, else the offscreen platform.
        if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
            // value() gives an empty string for a variable that is not set, so a missing and an
            // empty DISPLAY both end here, while a DISPLAY of ":0" leads to xcb below. Both
            // branches replace a QT_QPA_PLATFORM inherited from the session.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        return env;
    }

    // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves this
    // helper but not the calling test, which goes on to its own next check. The working directory
    // is the temporary folder, so a file the child writes under a relative path lands there.
    void start(QProcess& process, const QProcessEnvironment& env, const QStringList& arguments = {}) const {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(m_tmp.path().string()));
        process.start(QStringLiteral(MURMO_EXECUTABLE), arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    }

    // Reads the whole log again every 20 ms until the needle has been found count times, and gives
    // up with false after 30 seconds so that the caller can print the log. The count is over the
    // whole file, including lines from earlier runs on the same data folder: a test that starts
    // MURMO twice must ask for a higher count or remove the folder in between.
    bool wait_for_log(const std::string& needle, int count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = log_text();
            int found = 0;
            for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++found;
            if (found >= count) return true;
            QThread::msleep(20);
        }
        return false;
    }

    // As a fixture member this outlives the QProcess objects local to a test body. When an
    // assertion ends a test early, the QProcess destructor kills the child and waits for it before
    // this folder object is destroyed.
    TempDir m_tmp;
};

// The ruled line that MURMO logs twice around its banner. Tests wait for the second one, after
// which the text in between can be read from the log. The needle begins at the level field, so one
// ruled line counts as one match, although the search advances by a single character.
const std::string kBanner = "| INFO | core.app | ==================================================";

// Whether the process shows a window on the X server, by the window manager's
// record of the window's process.
bool shows_a_window(qint64 pid) {
    // Judges by the output, the ids of the matching windows, so blank output means no visible
    // window. If xdotool is not installed or takes longer than 5 seconds, waitForFinished gives
    // false and the answer is also false; callers therefore ask repeatedly.
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    return search.waitForFinished(5000) && !search.readAllStandardOutput().trimmed().isEmpty();
}

// A session bus of the test's own that starts nothing by itself, stopped
// with the test.
class PrivateBus {
public:
    // Writes a bus configuration that lets a client own any name, which a stand-alone Secret
    // Service needs, and that lists no service directories, so the daemon has nothing to activate
    // on request. A constructor cannot use ASSERT_TRUE, so failure is not reported here: the
    // caller must check running() afterwards.
    explicit PrivateBus(const fs::path& dir) : m_socket(dir / "socket") {
        test::write_file(dir / "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + m_socket.string() +
                                               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + QString::fromStdString((dir / "bus.conf").string()),
                        QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        m_daemon.waitForStarted(10000);
        // waitForStarted says only that the program was launched, not that it listens yet. Clients
        // need the socket, so wait for it up to 200 times 10 ms, about 2 seconds.
        for (int i = 0; i < 200 && !fs::exists(m_socket); ++i) QThread::msleep(10);
    }
    // The daemon was started with --nofork, so it is the direct child and terminate reaches it.
    // Clients declared after the bus in a test are destroyed before it and do not lose their
    // connection early.
    ~PrivateBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    // The object owns a running daemon and its socket, so there is no meaningful copy. A test that
    // needs a bus only in some cases builds it in place with std::optional::emplace.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Both halves matter: the daemon may have exited after a bad start, or it may still run
    // although the constructor stopped waiting before the socket appeared.
    bool running() const { return m_daemon.state() == QProcess::Running && fs::exists(m_socket); }
    const fs::path& socket() const { return m_socket; }
    QString address() const { return QStringLiteral("unix:path=") + QString::fromStdString(m_socket.string()); }

private:
    fs::path m_socket;
    QProcess m_daemon;
};

TEST_F(StartupTest, BannerSettingsAndCleanExitOnQuitSignals) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        // The second pass must begin without a log. With the file of the SIGTERM pass still there,
        // its two ruled lines would satisfy the wait below before the new process had written
        // anything.
        fs::remove_all(m_tmp / "data");
        QProcess process;
        start(process, base_env());
        ASSERT_TRUE(wait_for_log("| INFO | core.app | ==================================================", 2))
            << log_text() << process.readAllStandardError().toStdString();

        const std::string log = log_text();
        EXPECT_NE(log.find("| INFO | core.entry | Logging initialized: " + log_path().string()), std::string::npos);
        EXPECT_NE(log.find("MURMO - Voice Transcription App"), std::string::npos);
        EXPECT_NE(log.find("Hotkey: ctrl+shift"), std::string::npos);

        const auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
        // ordered_json keeps the keys in file order, so this checks which key is written first.
        // The plain json type sorts its keys, and "device_id" would then come before "language".
        EXPECT_EQ(config.begin().key(), "language");
        EXPECT_EQ(config["hotkey"], "ctrl+shift");
        EXPECT_EQ(config["device_id"].get<std::string>().size(), 36u);

        ::kill(static_cast<pid_t>(process.processId()), signal_number);
        ASSERT_TRUE(process.waitForFinished(15000));
        // NormalExit shows that the signal was handled. A process ended by the default action of
        // SIGTERM or SIGINT would be reported as CrashExit, whatever its exit code.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // Reads the log again, because the copy taken above dates from before the signal and
        // cannot hold the farewell line.
        EXPECT_NE(log_text().find("| INFO | core.app | MURMO closed. Goodbye!"), std::string::npos);
        // The same lines reach standard output.
        EXPECT_NE(process.readAllStandardOutput().indexOf("MURMO closed. Goodbye!"), -1);
    }
}

// An installation of an older version: tokens in "config.json" and a plain
// history. The first start moves both into protected storage.
TEST_F(StartupTest, FirstStartProtectsAnOlderInstallation) {
    // This test uses the Secret Service of the surrounding session, since base_env keeps its bus
    // address. What MURMO stores there lies outside the temporary folder and has to be cleared by
    // hand further down.
    if (!platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) GTEST_SKIP() << "needs the test desktop's Secret Service";
    const fs::path data = m_tmp / "data" / "murmo";
    test::write_file(data / "config.json", R"({"remember_me": true, "access_token": "Bearer tok-123",
                                              "refresh_token": "ref-456", "user_email": "ana@exemplo.com"})");
    test::write_file(data / "history.json", R"([{"id": 1, "timestamp": "2025-01-01T10:00:00", "original": "olá",
                                               "corrected": null, "duration_seconds": 1.5},
                                              {"id": 2, "timestamp": "2025-01-01T10:01:00", "original": "tchau",
                                               "corrected": "Tchau.", "duration_seconds": 0.8}])");
    QProcess process;
    start(process, base_env());
    ASSERT_TRUE(wait_for_log("| INFO | core.app | ==================================================", 2)) << log_text();
    // The copy is taken as soon as the second ruled line is there, so the checks below also
    // require that the migration and the loading of the history were logged by then, and not at
    // some later moment.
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
    // Looks for the original text of the second entry in the encrypted file. The search is
    // case-sensitive, so the corrected form "Tchau." is not what it would find.
    EXPECT_EQ(test::read_file(data / "history.enc").find("tchau"), std::string::npos);

    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                 QStringLiteral("MURMO/session/access")});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    // The old settings held "Bearer tok-123"; the stored secret must be the bare token, without
    // the scheme in front. Asking through secret-tool checks the store itself and not what MURMO
    // says about it.
    EXPECT_EQ(lookup.readAllStandardOutput().toStdString(), "tok-123");
    // The keyring belongs to the session and outlasts the temporary folder, so entries left here
    // would be found by later tests that use the same session.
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
    // An entry an older version wrote: it started the window at sign-in.
    test::write_file(entry, "[Desktop Entry]\nType=Application\nName=MURMO\nExec=\"" +
                                fs::canonical(MURMO_EXECUTABLE).string() + "\"\n");
    {
        // The block ends the life of this first process before the second start below. Both use
        // the same data folder, and a start that finds another instance running would exit without
        // touching the sign-in entry.
        QProcess process;
        start(process, env);
        ASSERT_TRUE(wait_for_log("| INFO | desktop.hotkey | Hotkey listener started")) << log_text();
        ASSERT_TRUE(wait_for_log("Event loop started")) << log_text();

        // Nothing can transcribe here, so the press is answered with why.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl+shift")}), 0);
        // EXPECT and not ASSERT: if the warning does not come, the test must still go on to the
        // keyup below, or ctrl and shift would stay pressed on the X server for whatever runs
        // next. The press is sent only after the listener and the event loop have reported
        // themselves, so it is not lost to a start still under way.
        EXPECT_TRUE(wait_for_log("| WARNING | core.app | Configure o serviço de fala")) << log_text();
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl+shift")}), 0);

        const std::string text = test::read_file(entry);
        // The newlines on both sides pin the complete line: Exec="/path/murmo" as written above
        // has to become Exec="/path/murmo" --autostart. The path is made canonical because the
        // comparison is by exact text, and a symbolic link in MURMO_EXECUTABLE would spell it
        // differently.
        EXPECT_NE(text.find("\nExec=\"" + fs::canonical(MURMO_EXECUTABLE).string() + "\" --autostart\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(log_text().find("No microphone detected"), std::string::npos) << "the test session has a microphone";

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 0);
        const std::string errors = process.readAllStandardError().toStdString();
        // Audio libraries print such messages straight to standard error, past MURMO's own log, so
        // they have to be looked for in the stream of the process.
        for (const char* noise : {"ALSA lib", "jack", "JACK", "Cannot connect to server"}) {
            EXPECT_EQ(errors.find(noise), std::string::npos) << "audio start-up chatter on stderr:\n" << errors;
        }
    }

    // Switched off, the next start removes the entry.
    auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
    // Changes one value in the settings as the first run left them and keeps the other keys. This
    // is done after that process has ended, so that it cannot write its own copy over the change.
    config["launch_login"] = false;
    test::write_file(config_path(), config.dump(2));
    QProcess process;
    start(process, env);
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
    // Taken once the banner is complete, as the reference for the check that the second start
    // leaves the settings file alone.
    const auto config_time = fs::last_write_time(config_path());

    QProcess second;
    start(second, base_env());
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_NE(said.find("MURMO is already running for the data folder"), std::string::npos) << said;
    EXPECT_NE(said.find("asked to show itself"), std::string::npos) << said;
    // The second process having ended does not mean that the first has already dealt with the
    // request, so this line has to be waited for.
    EXPECT_TRUE(wait_for_log("| INFO | core.instance | Another start of MURMO asked this one to show itself"))
        << log_text();
    EXPECT_NE(log_text().find("| INFO | core.entry | MURMO is already running"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(config_path()), config_time) << "the second start wrote the settings";

    // Started at sign-in while it runs, nothing is asked of the running one.
    QProcess at_sign_in;
    start(at_sign_in, base_env(), {QStringLiteral("--autostart")});
    ASSERT_TRUE(at_sign_in.waitForFinished(15000));
    EXPECT_EQ(at_sign_in.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(at_sign_in.exitCode(), 0);
    const std::string left = at_sign_in.readAllStandardError().toStdString();
    EXPECT_NE(left.find("MURMO is already running for the data folder"), std::string::npos) << left;
    EXPECT_NE(left.find("this start at sign-in leaves it as it is."), std::string::npos) << left;
    // The absence of a line cannot be waited for. Half a second gives a wrongly sent request time
    // to reach the log before the check below.
    QThread::msleep(500);
    const std::string asked = "| INFO | core.instance | Another start of MURMO asked this one to show itself";
    // The first and the last occurrence are at the same place exactly when the line stands there
    // once: 800 and 800 pass, while 800 and 950 mean a second request. Two searches without a
    // match would be equal too, but the wait further up has already checked that the line exists.
    EXPECT_EQ(log_text().find(asked), log_text().rfind(asked)) << "asked once, by the start of the user";
    {
        const std::string log = log_text();
        std::size_t banners = 0;
        for (auto pos = log.find("MURMO - Voice Transcription App"); pos != std::string::npos;
             pos = log.find("MURMO - Voice Transcription App", pos + 1)) {
            ++banners;
        }
        // Counts the title, which stands once in a banner, unlike the ruled line. The log is kept
        // for the next start, so the third process below is recognised by a second title.
        EXPECT_EQ(banners, 1u) << "the second start went on as a second instance";
    }

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // SIGKILL gives the process no chance to release its lock, which is the point here.
    // waitForFinished is true for a killed process as well, and no exit status is checked because
    // it cannot be a normal one.
    ASSERT_TRUE(first.waitForFinished(15000));
    QProcess third;
    start(third, base_env());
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
        // Replaces the value from base_env with a path below a regular file, where no folder can
        // be created. log_path still points to the other location, so the message is read from
        // standard error.
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((m_tmp / "not-a-folder" / "data").string()));
        QProcess process;
        start(process, env);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "must not crash";
        EXPECT_EQ(process.exitCode(), 1);
        const std::string said = process.readAllStandardError().toStdString();
        EXPECT_NE(said.find("MURMO cannot start: "), std::string::npos) << said;
    }
    // A file in the place of the log folder: the data folder itself stays usable and only the log
    // has nowhere to go. That is why wait_for_log is of no use below and the test follows standard
    // output.
    test::write_file(m_tmp / "data" / "murmo" / "logs", "");
    QProcessEnvironment env = base_env();
    env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
    QProcess process;
    start(process, env);
    std::string out;
    // Gathers the output until the line appears or 30 seconds have passed. The result of
    // waitForReadyRead is ignored, since 100 ms without output only means another round, and the
    // search runs over the collected text because a line can arrive split across two reads.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until && out.find("Event loop started") == std::string::npos;) {
        process.waitForReadyRead(100);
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
    // Declared before the processes that connect to it, so it is destroyed after them.
    const PrivateBus bus(m_tmp / "bus");
    ASSERT_TRUE(bus.running());
    const QString address = bus.address();

    QProcessEnvironment env = base_env();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    // With local speech allowed again and a key set, transcription has what it needs from the
    // environment, and protected storage is what dictation is still waiting for.
    env.insert(QStringLiteral("MURMO_ALLOW_LOCAL_STT"), QStringLiteral("1"));
    env.insert(QStringLiteral("GROQ_API_KEY"), QStringLiteral("gsk_not_used"));
    test::write_file(config_path(), R"({"remember_me": true, "access_token": "tok-late"})");
    QProcess process;
    start(process, env);
    // Must be seen before the keyring daemon starts. Otherwise the service could already be there
    // at MURMO's first attempt, and the late arrival would not be tested.
    ASSERT_TRUE(wait_for_log("| ERROR | core.app | Security migration is not ready")) << log_text();
    EXPECT_TRUE(wait_for_log("| WARNING | core.app | Transcription not configured")) << log_text();

    // The keyring daemon starts, on that bus, in a home of its own.
    QProcessEnvironment keyring_env = QProcessEnvironment::systemEnvironment();
    // The private bus, home and runtime folder keep this daemon apart from the keyring of the
    // session, both its stored secrets and its control socket. A runtime folder is expected to be
    // open to its owner alone, hence the permissions below.
    keyring_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    keyring_env.insert(QStringLiteral("HOME"), QString::fromStdString((m_tmp / "keyring-home").string()));
    keyring_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((m_tmp / "keyring-run").string()));
    fs::create_directories(m_tmp / "keyring-home");
    fs::create_directories(m_tmp / "keyring-run");
    fs::permissions(m_tmp / "keyring-run", fs::perms::owner_all);
    QProcess keyring;
    keyring.setProcessEnvironment(keyring_env);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    keyring.write("murmo-test");
    keyring.waitForBytesWritten(5000);  // no event loop here to write it later
    // With --unlock the daemon reads the password from standard input up to its end, so it goes on
    // waiting until the channel is closed.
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
    keyring.terminate();
    keyring.waitForFinished(5000);
}

// The start never waits on the keyring: with no session bus at all, and with
// a bus whose Secret Service never answers, the window and the tray come up
// well before one call to the service could have timed out (5 s), protected
// storage is reported as not ready, and nothing of the older installation
// is touched. Without a bus the failure is known at once; with the silent
// service the migration is tried again off the UI thread, which waits out
// the deadline and says so.
TEST_F(StartupTest, TheWindowComesUpWithoutWaitingOnTheKeyring) {
    if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    struct Case {
        const char* label;
        bool silent_service;  // else no session bus at all
        const char* not_ready;
        const char* later;    // what the migration says when tried again
    };
    const Case cases[] = {
        {"no session bus", false,
         "Security migration is not ready: No credential store is available: there is no session bus",
         "No credential store is available: there is no session bus"},
        {"a Secret Service that never answers", true,
         "Security migration is not ready: The credential store has not answered yet",
         "Secret Service did not answer within 5000 ms"},
    };
    // Found next to this source file through __FILE__, so the source tree must still be where it
    // was compiled when the test runs.
    const fs::path script = fs::path(__FILE__).parent_path() / "silent_secret_service.py";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_tmp / "data");
        // A socket file left from another case would end PrivateBus's wait before the new daemon
        // listens.
        fs::remove_all(m_tmp / "bus");
        const fs::path data = m_tmp / "data" / "murmo";
        const std::string history = R"([{"id": 1, "timestamp": "2025-01-01T10:00:00", "original": "olá"}])";
        test::write_file(data / "history.json", history);

        QProcessEnvironment env = base_env();
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
        std::optional<PrivateBus> bus;
        QProcess service;
        if (c.silent_service) {
            bus.emplace(m_tmp / "bus");
            ASSERT_TRUE(bus->running());
            service.start(QStringLiteral("python3"), {QString::fromStdString(script.string()),
                                                      QString::fromStdString(bus->socket().string())});
            // The script reports once it owns the service name. Without this wait MURMO could
            // start on a bus that has no Secret Service at all, which fails in a different way
            // from one that stays silent.
            ASSERT_TRUE(service.waitForReadyRead(10000)) << service.readAllStandardError().toStdString();
            ASSERT_EQ(service.readLine().trimmed().toStdString(), "owned org.freedesktop.secrets");
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        } else {
            // Removing the address is not enough, because D-Bus clients then try the socket "bus"
            // in XDG_RUNTIME_DIR. An empty runtime folder closes that way too.
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            const fs::path runtime = m_tmp / "runtime";  // without a "bus" socket
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        }

        QProcess process;
        const auto started = std::chrono::steady_clock::now();
        start(process, env);
        ASSERT_TRUE(wait_for_log(kBanner, 2)) << log_text();
        ASSERT_TRUE(wait_for_log("| INFO | core.app | Main window shown")) << log_text();
        ASSERT_TRUE(wait_for_log("| INFO | ui.tray | System tray started")) << log_text();
        bool shown = false;
        // Asks up to 500 times with 20 ms between, so at least 10 seconds, longer than the limit
        // checked below. A window that does not come at all thus fails differently from one that
        // comes late.
        for (int i = 0; i < 500 && !(shown = shows_a_window(process.processId())); ++i) QThread::msleep(20);
        ASSERT_TRUE(shown) << log_text();
        // The clock started before the launch. One blocking call to the silent service would cost
        // its full 5000 ms and exceed these 4000 ms, so passing means that the start did not sit
        // through such a call.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000)) << log_text();

        EXPECT_NE(log_text().find("| ERROR | core.app | " + std::string(c.not_ready)), std::string::npos)
            << log_text();
        // Tried again off the UI thread, which reports what the store said.
        const std::string failed = "| ERROR | storage.security_migration | Storage security migration failed\n";
        // The first failure comes from the start itself and the second from the retry, so two must
        // be there before the log is read.
        ASSERT_TRUE(wait_for_log(failed, 2)) << log_text();
        const std::string log = log_text();
        const auto retry = log.find("| INFO | core.app | Protected storage was not ready; trying the security "
                                    "migration again");
        ASSERT_NE(retry, std::string::npos) << log;
        // Searches from the retry line onward, so the failure logged at the start cannot satisfy
        // the check. Without a session bus both attempts fail with the same text, and only the
        // position tells them apart.
        EXPECT_NE(log.find(failed + c.later, retry), std::string::npos) << log;
        EXPECT_EQ(log.find("Storage security migration completed"), std::string::npos) << log;
        const auto config = nlohmann::ordered_json::parse(test::read_file(config_path()));
        EXPECT_EQ(config["storage_security_version"], 0);
        EXPECT_EQ(config["security_migration_failed"], true);
        EXPECT_EQ(test::read_file(data / "history.json"), history) << "the plain history waits for its migration";
        EXPECT_FALSE(fs::exists(data / "history.enc"));

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // Closing its input is the one sign to stop that the script gets here. It is given time to
        // end while the bus, destroyed at the end of the case, still runs.
        service.closeWriteChannel();
        service.waitForFinished(10000);
    }
}

// Help, the version and a mistyped option are answered at once, with no
// display, no log file and no data folder.
TEST_F(StartupTest, HelpAndVersionAnswerWithoutADisplayOrAnything) {
    struct Case {
        QStringList arguments;
        int exit_code;
        std::string out;  // the start of standard output
        std::string err;  // the start of standard error
    };
    const std::string usage = "Uso: murmo [opção]\n";
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, std::string("MURMO ") + MURMO_VERSION + "\n", ""},
        {{QStringLiteral("-v")}, 0, std::string("MURMO ") + MURMO_VERSION + "\n", ""},
        {{QStringLiteral("--help")}, 0, usage, ""},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-h")}, 0, usage, ""},
        {{QStringLiteral("--autostart"), QStringLiteral("--toggle")}, 2, "", "murmo: opção desconhecida: --toggle\n\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = base_env();
        // base_env has set QT_QPA_PLATFORM, possibly to offscreen, which would hide an attempt to
        // open a display. With all three gone, such an attempt has nothing to connect to.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        QProcess process;
        start(process, env, c.arguments);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exit_code);
        const std::string out = process.readAllStandardOutput().toStdString();
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
        // The prefix check above passes trivially for an empty expectation, since substr(0, 0) is
        // empty for whatever was printed. This comparison closes the gap: an empty c.out demands
        // that nothing was printed, and the same pair follows for standard error.
        EXPECT_EQ(out.empty(), c.out.empty()) << out;
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << err;
        EXPECT_EQ(err.empty(), c.err.empty()) << err;
        if (c.out == usage) {
            EXPECT_NE(out.find("\n      --autostart  "), std::string::npos) << out;
        }
        // The test itself creates nothing in the temporary folder, so a data folder found here was
        // made by the child.
        EXPECT_FALSE(fs::exists(m_tmp / "data")) << "nothing is written";
    }
}

// Qt by itself aborts the process when it cannot load a platform or reach the display. MURMO has
// to end with exit code 1 instead and leave the reason in its log, which is writable here.
TEST_F(StartupTest, WithoutADisplayItFailsWithAClearMessage) {
    // A null pointer means that the variable stays unset in the child.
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
        // Cleared first for both cases, because base_env hands on the DISPLAY of the session and
        // chooses a platform from it. Then just the values of the case are put back: none for the
        // first, a display number without a server and xcb for the second.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        QProcess process;
        start(process, env);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "must not crash";
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_NE(log_text().find("| CRITICAL | core.entry | MURMO cannot start: "), std::string::npos) << log_text();
    }
}

} // namespace
} // namespace murmo
