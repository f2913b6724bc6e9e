// The tray manager in this process on the test desktop's X server with a
// real tray host (trayer): the icon docks once and leaves on stop, and
// notifications without a server become balloons of the icon.
#include "ui/tray/tray_manager.h"

#include "platform/env.h"
#include "support/log_capture.h"
#include "ui/tray/fake_notifier.h"
#include "ui/tray/tray_host.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace murmo::test {
namespace {

using namespace std::chrono_literals;
using platform::NotifyOutcome;

// Gives each test its own tray host and a fake notification service, so what the tray manager does
// without a willing server can be chosen per case.
class TrayDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tray_desktop_tests";
        static char* argv[] = {name, nullptr};
        // A QApplication needs a display to connect to, so it is created only on the test desktop;
        // elsewhere SetUp() skips before anything uses it.
        if (QCoreApplication::instance() == nullptr && platform::get_env("MURMO_REQUIRE_DESKTOP")) {
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) {
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        }
        m_host = std::make_unique<TrayHost>();
        ASSERT_TRUE(m_host->ready());
        // Qt learns of a new tray host through X events, so the loop has to run before it sees the
        // tray.
        ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    std::unique_ptr<ui::TrayManager> make() {
        // The fake keeps a reference to m_notifier and reads it at each call and answer, so a test
        // controls it through that member even after handing over ownership.
        return std::make_unique<ui::TrayManager>(std::nullopt, std::make_unique<FakeNotifier>(m_notifier));
    }

    // QBalloonTip is a private class of Qt, so the widget is recognised by its class name instead
    // of a cast.
    static bool balloon_showing() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && QByteArray(widget->metaObject()->className()) == "QBalloonTip") return true;
        }
        return false;
    }

    FakeNotifierState m_notifier;
    std::unique_ptr<TrayHost> m_host;
};

TEST_F(TrayDesktopTest, TheIconDocksOnceAndLeavesTheTrayOnStop) {
    const auto tray = make();
    EXPECT_FALSE(tray->shows_icon());
    tray->start();
    // A second start must change nothing: the pause further down gives a second icon time to dock
    // before exactly one is counted.
    tray->start();
    EXPECT_TRUE(tray->shows_icon());
    ASSERT_TRUE(pump_until([] { return !docked_icons_of(::getpid()).empty(); }, 10s));
    pump_for(500ms);
    const auto icons = docked_icons_of(::getpid());
    ASSERT_EQ(icons.size(), 1U);
    EXPECT_GT(icons[0].width, 0);

    tray->stop();
    EXPECT_FALSE(tray->shows_icon());
    EXPECT_TRUE(pump_until([] { return docked_icons_of(::getpid()).empty(); }, 10s));
}

TEST_F(TrayDesktopTest, WithoutAWillingServerANotificationIsABalloonOfTheIcon) {
    struct Case {
        const char* name;
        bool available;
        NotifyOutcome outcome;
        bool balloon;
        bool error;
    };
    // Only a refusal is an error in the log. A missing server or service also leads to a balloon,
    // but quietly.
    const std::vector<Case> cases = {
        {"the server shows it", true, NotifyOutcome::shown, false, false},
        {"no server on the bus", true, NotifyOutcome::no_server, true, false},
        {"the server refuses", true, NotifyOutcome::failed, true, true},
        {"no notification service", false, NotifyOutcome::no_server, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("ui.tray");
        m_notifier.available = c.available;
        m_notifier.outcome = c.outcome;
        const auto tray = make();
        tray->start();
        // A balloon belongs to a docked icon, so the notification waits until the icon is there.
        ASSERT_TRUE(pump_until([] { return !docked_icons_of(::getpid()).empty(); }, 10s));
        tray->show_notification("MURMO Ativo", "Pressione ctrl+shift para ditar");
        if (c.balloon) {
            EXPECT_TRUE(pump_until([] { return balloon_showing(); }));
        } else {
            // The fake answers from the event loop, so a wrong balloon could appear only while it
            // runs; checking at once would prove nothing.
            pump_for(500ms);
            EXPECT_FALSE(balloon_showing());
        }
        EXPECT_EQ(log.any_starts_with("ERROR Could not show notification"), c.error);
        // Waiting for the balloon to go keeps it from being taken for one of the next case.
        tray->stop();
        // Balloons go with their icon.
        EXPECT_TRUE(pump_until([] { return !balloon_showing(); }));
    }
}

} // namespace
} // namespace murmo::test
