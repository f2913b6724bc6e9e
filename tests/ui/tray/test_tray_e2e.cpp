// The tray of the real executable on the test desktop (see
// e2e/desktop_fixture.h): its icon in a real tray host, its menu opened with
// a right click and read through AT-SPI, what each entry does, quitting from
// it, its notifications on a notification server of the session bus, and a
// start without any tray or server.
#include "e2e/desktop_fixture.h"
#include "ui/tray/notification_server_client.h"
#include "ui/tray/tray_host.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

#include "ui/floating/x11_probe.h"  // X headers last

namespace murmo::test {
namespace {

constexpr const char* kOwner = "murmo-tray";
constexpr const char* kRepo = "murmo";
constexpr const char* kNoTray = "| WARNING | ui.tray | No system tray found; the icon appears when one starts";
constexpr const char* kStartNotification = "MURMO Ativo: Pressione ctrl+shift para ditar";

class TrayE2eTest : public DesktopDictationFixture {
protected:
    void SetUp() override {
        DesktopDictationFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(start_accessibility_bus());
        // The running version is the latest release.
        m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", std::string("v") + MURMO_VERSION}}}));
    }

    void TearDown() override {
        DesktopDictationFixture::TearDown();
        m_host.reset();
    }

    void launch(const json& config = json::object()) {
        start_murmo(config, false,
                    {{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")},
                     {QStringLiteral("MURMO_RELEASES_OWNER"), QString::fromLatin1(kOwner)},
                     {QStringLiteral("MURMO_RELEASES_REPO"), QString::fromLatin1(kRepo)},
                     {QStringLiteral("MURMO_RELEASES_API_URL"), qs(m_standin.releases_api_url())}});
    }

    qint64 pid() const { return m_murmo->processId(); }

    void start_tray() {
        m_host = std::make_unique<TrayHost>();
        ASSERT_TRUE(m_host->ready());
    }

    // The one icon murmo docked, once it is there.
    std::optional<XWindow> icon() {
        std::vector<XWindow> icons;
        pump_until(
            [&] {
                icons = docked_icons_of(pid());
                return !icons.empty();
            },
            15s);
        if (icons.empty()) return std::nullopt;
        return icons.front();
    }

    // Opens the icon's menu and clicks the entry named so; false when the
    // menu did not show or has no such entry.
    bool choose(const XWindow& at, const std::string& name) {
        for (const MenuEntry& entry : open_menu_at(pid(), at.centre_x(), at.centre_y())) {
            if (entry.name == name) return click_at(entry.x + entry.width / 2, entry.y + entry.height / 2);
        }
        return false;
    }

    // murmo with its icon in a tray host; the icon, or nothing when it did
    // not dock.
    std::optional<XWindow> launch_with_tray(const json& config = json::object()) {
        start_tray();
        launch(config);
        return icon();
    }

    bool wait_for_exit(std::chrono::milliseconds timeout = 15s) {
        return pump_until([&] { return m_murmo->state() == QProcess::NotRunning; }, timeout);
    }

    std::unique_ptr<TrayHost> m_host;
};

TEST_F(TrayE2eTest, TheIconDocksOnceAndItsMenuListsTheEntries) {
    // Notifications go to a server, so no balloon lies over the icon.
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    const auto at = launch_with_tray();
    ASSERT_TRUE(at) << log_text();
    pump_for(500ms);
    EXPECT_EQ(docked_icons_of(pid()).size(), 1U);
    EXPECT_EQ(log_count("| INFO | ui.tray | System tray started"), 1U);
    EXPECT_EQ(log_count(kNoTray), 0U);

    // A left click runs no entry (the window showed once, at the start).
    const std::size_t shown = log_count("| INFO | core.app | Main window shown");
    ASSERT_TRUE(click_at(at->centre_x(), at->centre_y(), 1));
    pump_for(1s);
    EXPECT_EQ(log_count("| INFO | core.app | Main window shown"), shown);
    EXPECT_EQ(log_count("Main window page settings requested"), 0U);

    const std::vector<MenuEntry> entries = open_menu_at(pid(), at->centre_x(), at->centre_y());
    std::vector<std::pair<std::string, std::string>> seen;
    for (const MenuEntry& entry : entries) seen.emplace_back(entry.role, entry.name);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"menu item", "🎤 Abrir MURMO"},    {"separator", ""},
        {"menu item", "⬆️ Atualizações"},   {"menu item", "⚙️ Configurações"},
        {"menu item", "📋 Histórico"},      {"menu item", "📊 Estatísticas"},
        {"separator", ""},                  {"menu item", "❌ Sair"},
    };
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(press_key("Escape"));
}

TEST_F(TrayE2eTest, EachEntryDoesItsWorkAndQuitEndsTheProcess) {
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    const auto at = launch_with_tray();
    ASSERT_TRUE(at) << log_text();

    struct Case {
        const char* entry;
        const char* effect;  // a line of the log
    };
    const std::vector<Case> cases = {
        {"🎤 Abrir MURMO", "| INFO | core.app | Main window shown"},
        {"⚙️ Configurações", "| INFO | core.app | Main window page settings requested"},
        {"📋 Histórico", "| INFO | core.app | Main window page history requested"},
        {"📊 Estatísticas", "| INFO | core.app | Main window page stats requested"},
        // A release check asked for now, which tells when nothing is newer.
        {"⬆️ Atualizações", "Atualizações: Você já está na última versão."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::size_t before = log_count(c.effect);
        const std::size_t asked = m_standin.releases_requests().size();
        ASSERT_TRUE(choose(*at, c.entry)) << log_text();
        EXPECT_TRUE(wait_for_log(c.effect, before + 1)) << log_text();
        if (std::string_view(c.entry) == "⬆️ Atualizações") {
            EXPECT_GT(m_standin.releases_requests().size(), asked);
            EXPECT_GE(log_count(std::string("Update check: latest v") + MURMO_VERSION + " (running " + MURMO_VERSION +
                                ")"),
                      1U);
        }
    }

    const std::size_t goodbyes = log_count("MURMO closed. Goodbye!");
    ASSERT_TRUE(choose(*at, "❌ Sair"));
    ASSERT_TRUE(wait_for_exit()) << log_text();
    EXPECT_EQ(m_murmo->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_murmo->exitCode(), 0);
    const std::string log = log_text();
    const auto stopped = log.rfind("| INFO | ui.tray | System tray stopped");
    const auto goodbye = log.rfind("| INFO | core.app | MURMO closed. Goodbye!");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(goodbye, std::string::npos) << log;
    EXPECT_LT(stopped, goodbye);
    EXPECT_EQ(log_count("MURMO closed. Goodbye!"), goodbyes + 1);
    EXPECT_TRUE(docked_windows().empty());
}

TEST_F(TrayE2eTest, TheStartNotificationReachesTheNotificationServer) {
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    launch();
    ASSERT_TRUE(server.wait_for_calls(pid(), 1)) << log_text();
    pump_for(500ms);
    const auto calls = server.calls_from(pid());
    ASSERT_EQ(calls.size(), 1U);
    const QJsonObject& call = calls[0];
    EXPECT_EQ(call.value(QStringLiteral("app_name")).toString(), QStringLiteral("MURMO"));
    EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), QStringLiteral("MURMO Ativo"));
    EXPECT_EQ(call.value(QStringLiteral("body")).toString(), QStringLiteral("Pressione ctrl+shift para ditar"));
    EXPECT_EQ(call.value(QStringLiteral("expire_timeout")).toInt(), -1);
    const fs::path picture = fs::path(MURMO_EXECUTABLE).parent_path() / "assets" / "icons" / "app.png";
    EXPECT_EQ(call.value(QStringLiteral("app_icon")).toString(),
              QUrl::fromLocalFile(qs(picture.string())).toString(QUrl::FullyEncoded));
    EXPECT_EQ(log_count(kStartNotification), 1U);
    EXPECT_EQ(log_count("Could not show notification"), 0U);
}

TEST_F(TrayE2eTest, ARefusedNotificationIsLoggedAndTheAppGoesOn) {
    TestNotificationServer server(true);
    ASSERT_TRUE(server.ready());
    launch();
    ASSERT_TRUE(wait_for_log("| ERROR | ui.tray | Could not show notification")) << log_text();
    EXPECT_NE(log_text().find("org.freedesktop.DBus.Error.Failed: refused by the test server"), std::string::npos);
    EXPECT_EQ(m_murmo->state(), QProcess::Running);
}

TEST_F(TrayE2eTest, WithoutTrayOrNotificationServerItRunsAndQuitsOnSigterm) {
    launch();
    ASSERT_TRUE(wait_for_log(kNoTray)) << log_text();
    ASSERT_TRUE(wait_for_log(kStartNotification)) << log_text();
    EXPECT_TRUE(wait_for_log("| INFO | ui.tray | No notification server (")) << log_text();
    pump_for(1s);
    EXPECT_EQ(log_count(kNoTray), 1U);
    EXPECT_EQ(m_murmo->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(pid()), SIGTERM);
    ASSERT_TRUE(wait_for_exit()) << log_text();
    EXPECT_EQ(m_murmo->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_murmo->exitCode(), 0);
    EXPECT_EQ(log_count("| INFO | core.app | MURMO closed. Goodbye!"), 1U);
}

// Whether the main window is mapped on the screen.
bool main_window_showing() {
    int status = 0;
    const std::string found =
        run_command("xdotool search --onlyvisible --name '^MURMO - Voice Transcription$' 2>/dev/null", &status);
    return status == 0 && !found.empty();
}

TEST_F(TrayE2eTest, ClosingTheWindowHidesItAndTheOpenEntryBringsItBack) {
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    const auto at = launch_with_tray();
    ASSERT_TRUE(at) << log_text();
    ASSERT_TRUE(pump_until([] { return main_window_showing(); }, 10s)) << "the window shows at the start";

    // The window manager's close, as its close button asks for it.
    const std::string found =
        run_command("xdotool search --onlyvisible --name '^MURMO - Voice Transcription$' 2>/dev/null");
    ASSERT_FALSE(found.empty());
    X11Probe x11;
    ASSERT_TRUE(x11.ok());
    x11.request_close(std::stoull(found));
    ASSERT_TRUE(pump_until([] { return !main_window_showing(); }, 10s));
    pump_for(1s);
    EXPECT_EQ(m_murmo->state(), QProcess::Running) << "closing the window leaves the application running";

    ASSERT_TRUE(choose(*at, "🎤 Abrir MURMO")) << log_text();
    EXPECT_TRUE(pump_until([] { return main_window_showing(); }, 10s)) << log_text();
    int status = 0;
    const std::string active = run_command("xdotool getactivewindow getwindowname 2>/dev/null", &status);
    EXPECT_EQ(active, "MURMO - Voice Transcription\n") << "shown raised and active";
}

// Started at sign-in (the entry's --autostart) only the icon comes up: the
// main window stays unmapped until the icon's entry opens it. Started by the
// user, at sign-in on a desktop without a tray, or with the first-run
// onboarding still to do, the window shows.
TEST_F(TrayE2eTest, AStartAtSignInShowsOnlyTheIconUntilItsEntryOpensTheWindow) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool tray;
        json config;
        bool shown;
    };
    const QStringList at_sign_in{QStringLiteral("--autostart")};
    const Case cases[] = {
        {"by the user", {}, true, json::object(), true},
        {"at sign-in", at_sign_in, true, json::object(), false},
        {"at sign-in without a tray", at_sign_in, false, json::object(), true},
        {"at sign-in before the onboarding", at_sign_in, true, {{"onboarding_completed", false}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_arguments = c.arguments;
        std::optional<XWindow> at;
        if (c.tray) {
            at = launch_with_tray(c.config);
            ASSERT_TRUE(at) << log_text();
        } else {
            launch(c.config);
            ASSERT_TRUE(wait_for_log(kNoTray)) << log_text();
        }
        if (c.shown) {
            EXPECT_TRUE(pump_until([] { return main_window_showing(); }, 10s)) << log_text();
        } else {
            // Long enough for a window shown at the start to be mapped.
            EXPECT_FALSE(pump_until([] { return main_window_showing(); }, 3s)) << log_text();
            EXPECT_EQ(docked_icons_of(pid()).size(), 1U);
            ASSERT_TRUE(choose(*at, "🎤 Abrir MURMO")) << log_text();
            EXPECT_TRUE(pump_until([] { return main_window_showing(); }, 10s)) << log_text();
        }

        ::kill(static_cast<pid_t>(pid()), SIGTERM);
        ASSERT_TRUE(wait_for_exit()) << log_text();
        EXPECT_EQ(m_murmo->exitCode(), 0);
        m_host.reset();
    }
}

TEST_F(TrayE2eTest, ATrayStartedLaterGetsTheIcon) {
    launch();
    ASSERT_TRUE(wait_for_log(kNoTray)) << log_text();
    start_tray();
    const auto at = icon();
    ASSERT_TRUE(at) << log_text();
    ASSERT_TRUE(choose(*at, "⚙️ Configurações")) << log_text();
    EXPECT_TRUE(wait_for_log("Main window page settings requested")) << log_text();
    EXPECT_EQ(log_count(kNoTray), 1U);
}

} // namespace
} // namespace murmo::test
