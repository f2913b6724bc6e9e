// The tray manager on the offscreen platform: its picture, what each menu
// entry runs and on which thread, the quit entry, starting and stopping, and
// where notifications go. The menu's entries are triggered directly; the
// real tray and mouse are tests/tray/test_tray_e2e.cpp's.
#include "ui/tray/tray_manager.h"

#include "desktop/paste_target_client.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/tray/fake_notifier.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace murmo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The actions the manager ran: which one and on which thread.
class Calls {
public:
    std::function<void()> record(std::string name) {
        return [this, name = std::move(name)] {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({name, std::this_thread::get_id()});
            m_changed.notify_all();
        };
    }
    core::TrayCallbacks all() {
        core::TrayCallbacks callbacks;
        callbacks.on_click = record("click");
        callbacks.on_settings = record("settings");
        callbacks.on_history = record("history");
        callbacks.on_stats = record("stats");
        callbacks.on_update = record("update");
        callbacks.on_quit = record("quit");
        return callbacks;
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
    }
    std::vector<std::pair<std::string, std::thread::id>> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::thread::id>> m_calls;
};

class TrayManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tray_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    }

    std::unique_ptr<ui::TrayManager> make(std::optional<fs::path> icon = std::nullopt) {
        return std::make_unique<ui::TrayManager>(std::move(icon), std::make_unique<FakeNotifier>(m_notifier));
    }

    static void choose(ui::TrayManager& tray, const QString& text) {
        ASSERT_NE(tray.menu(), nullptr);
        for (QAction* action : tray.menu()->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no entry " << text.toStdString();
    }

    TempDir m_tmp;
    FakeNotifierState m_notifier;
    LogCapture m_log{"ui.tray"};
};

struct PictureCase {
    const char* name;
    std::function<std::optional<fs::path>(const TempDir&)> path;
};

TEST_F(TrayManagerTest, WithoutAReadableImageThePictureIsARedDisc) {
    const std::vector<PictureCase> cases = {
        {"no path", [](const TempDir&) { return std::nullopt; }},
        {"empty path", [](const TempDir&) { return fs::path(); }},
        {"missing file", [](const TempDir& tmp) { return tmp / "missing.png"; }},
        {"a folder", [](const TempDir& tmp) { return tmp.path(); }},
        {"not an image",
         [](const TempDir& tmp) {
             write_file(tmp / "broken.png", "this is not a picture");
             return tmp / "broken.png";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tray = make(c.path(m_tmp));
        const QImage& image = tray->icon_image();
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_TRUE(image.hasAlphaChannel());
        // Inside the disc: the full colour; the square's corners, and the
        // corners of the disc's box, stay transparent.
        for (const QPoint inside : {QPoint(32, 32), QPoint(12, 32), QPoint(32, 53)}) {
            EXPECT_EQ(image.pixelColor(inside), QColor(220, 53, 69, 255)) << inside.x() << "," << inside.y();
        }
        for (const QPoint outside : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(9, 9),
                                     QPoint(55, 55), QPoint(32, 4), QPoint(60, 32)}) {
            EXPECT_EQ(image.pixelColor(outside).alpha(), 0) << outside.x() << "," << outside.y();
        }
        // The rim is smoothed: some pixels are neither clear nor opaque.
        int partial = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int alpha = image.pixelColor(x, y).alpha();
                partial += alpha > 0 && alpha < 255;
            }
        }
        EXPECT_GE(partial, 16);
    }
}

TEST_F(TrayManagerTest, AnImageFileIsScaledTo64Square) {
    QImage source(200, 80, QImage::Format_ARGB32);
    source.fill(QColor(10, 120, 200));
    for (int x = 100; x < 200; ++x) {
        for (int y = 0; y < 80; ++y) source.setPixelColor(x, y, QColor(250, 250, 0));
    }
    const fs::path file = m_tmp / "app.png";
    ASSERT_TRUE(source.save(QString::fromStdString(file.string()), "PNG"));

    const auto tray = make(file);
    const QImage& image = tray->icon_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    // Stretched to the square, left half blue, right half yellow.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(10, 120, 200));
    EXPECT_EQ(image.pixelColor(5, 60), QColor(10, 120, 200));
    EXPECT_EQ(image.pixelColor(58, 5), QColor(250, 250, 0));
    EXPECT_EQ(image.pixelColor(58, 60), QColor(250, 250, 0));
}

TEST_F(TrayManagerTest, EachEntryRunsItsActionOnAThreadOfItsOwn) {
    struct Case {
        const char* entry;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"🎤 Abrir MURMO", "click"},      {"⬆️ Atualizações", "update"}, {"⚙️ Configurações", "settings"},
        {"📋 Histórico", "history"},      {"📊 Estatísticas", "stats"},
    };
    Calls calls;
    const auto tray = make();
    tray->set_callbacks(calls.all());
    tray->start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].entry);
        choose(*tray, QString::fromUtf8(cases[i].entry));
        ASSERT_TRUE(calls.wait_for(i + 1));
        const auto [name, thread] = calls.calls().at(i);
        EXPECT_EQ(name, cases[i].expected);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    tray->stop();
    EXPECT_EQ(calls.calls().size(), cases.size());
    EXPECT_EQ(tray->pending_actions(), 0U);
}

TEST_F(TrayManagerTest, OpenFallsBackToTheSettingsAndUnsetEntriesDoNothing) {
    Calls calls;
    const auto tray = make();
    core::TrayCallbacks only_settings;
    only_settings.on_settings = calls.record("settings");
    tray->set_callbacks(only_settings);
    tray->start();
    choose(*tray, QStringLiteral("🎤 Abrir MURMO"));
    ASSERT_TRUE(calls.wait_for(1));
    EXPECT_EQ(calls.calls().at(0).first, "settings");

    // The others have no action: nothing runs and no thread is left.
    for (const char* entry : {"⬆️ Atualizações", "📋 Histórico", "📊 Estatísticas"}) {
        choose(*tray, QString::fromUtf8(entry));
    }
    tray->set_callbacks({});
    choose(*tray, QStringLiteral("🎤 Abrir MURMO"));
    tray->stop();
    EXPECT_EQ(calls.calls().size(), 1U);
}

TEST_F(TrayManagerTest, QuitRemovesTheIconBeforeItsActionRunsOnTheMainThread) {
    for (const bool with_action : {true, false}) {
        SCOPED_TRACE(with_action ? "with a quit action" : "without one");
        const auto tray = make();
        bool running_then = true;
        bool visible_then = true;
        std::thread::id thread;
        core::TrayCallbacks callbacks;
        if (with_action) {
            callbacks.on_quit = [&] {
                running_then = tray->is_running();
                visible_then = tray->tray_icon()->isVisible();
                thread = std::this_thread::get_id();
            };
        }
        tray->set_callbacks(callbacks);
        tray->start();
        ASSERT_TRUE(tray->tray_icon()->isVisible());
        choose(*tray, QStringLiteral("❌ Sair"));
        EXPECT_FALSE(tray->is_running());
        EXPECT_FALSE(tray->tray_icon()->isVisible());
        if (with_action) {
            EXPECT_FALSE(running_then);
            EXPECT_FALSE(visible_then);
            EXPECT_EQ(thread, std::this_thread::get_id());
        }
    }
    EXPECT_EQ(m_log.matching("INFO System tray stopped").size(), 2U);
}

TEST_F(TrayManagerTest, StartingTwiceShowsOneIconAndAStoppedTrayStaysStopped) {
    const auto tray = make();
    EXPECT_FALSE(tray->is_running());
    EXPECT_EQ(tray->tray_icon(), nullptr);  // nothing shows before start
    tray->start();
    QSystemTrayIcon* icon = tray->tray_icon();
    tray->start();
    EXPECT_TRUE(tray->is_running());
    EXPECT_EQ(tray->tray_icon(), icon);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("MURMO - Voice Transcription"));
    EXPECT_EQ(icon->contextMenu(), tray->menu());
    EXPECT_EQ(m_log.matching("INFO System tray started").size(), 1U);

    tray->stop();
    tray->stop();
    tray->start();
    EXPECT_FALSE(tray->is_running());
    EXPECT_FALSE(icon->isVisible());
    EXPECT_EQ(m_log.matching("INFO System tray stopped").size(), 1U);
    EXPECT_EQ(m_log.matching("INFO System tray started").size(), 1U);
}

TEST_F(TrayManagerTest, ALeftClickRunsNothing) {
    Calls calls;
    const auto tray = make();
    tray->set_callbacks(calls.all());
    tray->start();
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        Q_EMIT tray->tray_icon()->activated(reason);
    }
    pump_for(100ms);
    tray->stop();
    EXPECT_TRUE(calls.calls().empty());
}

TEST_F(TrayManagerTest, AFailingActionEndsOnlyItsOwnThread) {
    Calls calls;
    const auto tray = make();
    core::TrayCallbacks callbacks = calls.all();
    callbacks.on_history = [] { throw std::runtime_error("history exploded"); };
    callbacks.on_stats = [] { throw 42; };
    tray->set_callbacks(callbacks);
    tray->start();
    choose(*tray, QStringLiteral("📋 Histórico"));
    choose(*tray, QStringLiteral("📊 Estatísticas"));
    choose(*tray, QStringLiteral("⚙️ Configurações"));
    ASSERT_TRUE(calls.wait_for(1));
    tray->stop();
    EXPECT_EQ(calls.calls().at(0).first, "settings");
    EXPECT_TRUE(m_log.contains("ERROR Tray action history failed\nhistory exploded"));
    EXPECT_TRUE(m_log.contains("ERROR Tray action stats failed"));
}

TEST_F(TrayManagerTest, StopWaitsForTheActionsStillRunning) {
    std::atomic<int> finished{0};
    const auto tray = make();
    core::TrayCallbacks callbacks;
    callbacks.on_history = [&] {
        std::this_thread::sleep_for(300ms);
        ++finished;
    };
    tray->set_callbacks(callbacks);
    tray->start();
    choose(*tray, QStringLiteral("📋 Histórico"));
    choose(*tray, QStringLiteral("📋 Histórico"));
    EXPECT_EQ(tray->pending_actions(), 2U);
    tray->stop();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(tray->pending_actions(), 0U);

    // Finished threads are let go of as new ones start.
    const auto later = make();
    callbacks.on_history = [&] { ++finished; };
    later->set_callbacks(callbacks);
    later->start();
    for (int i = 0; i < 20; ++i) {
        choose(*later, QStringLiteral("📋 Histórico"));
        ASSERT_TRUE(pump_until([&] { return finished.load() == 3 + i; }));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LE(later->pending_actions(), 2U);
}

TEST_F(TrayManagerTest, NotificationsGoToTheServerOnlyWhileTheIconShows) {
    const fs::path file = m_tmp / "app.png";
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));

    const auto tray = make(file);
    tray->show_notification("Antes", "do início");
    EXPECT_TRUE(m_notifier.sent.empty());

    tray->start();
    tray->show_notification("MURMO Ativo", "Pressione ctrl+shift para ditar");
    ASSERT_EQ(m_notifier.sent.size(), 1U);
    EXPECT_EQ(m_notifier.sent[0].app_name, "MURMO");
    EXPECT_EQ(m_notifier.sent[0].title, "MURMO Ativo");
    EXPECT_EQ(m_notifier.sent[0].body, "Pressione ctrl+shift para ditar");
    EXPECT_EQ(m_notifier.sent[0].icon, fs::absolute(file));
    pump_for(50ms);
    EXPECT_TRUE(m_log.matching("ERROR").empty());

    tray->stop();
    tray->show_notification("Depois", "do fim");
    EXPECT_EQ(m_notifier.sent.size(), 1U);

    // A drawn picture has no file to name.
    const auto drawn = make(m_tmp / "missing.png");
    drawn->start();
    drawn->show_notification("MURMO", "sem arquivo");
    ASSERT_EQ(m_notifier.sent.size(), 2U);
    EXPECT_TRUE(m_notifier.sent[1].icon.empty());
}

TEST_F(TrayManagerTest, WithoutServerOrTrayANotificationIsLeftToTheLog) {
    struct Case {
        const char* name;
        bool available;
        platform::NotifyOutcome outcome;
        const char* logged;  // the line it leaves at most once
    };
    const std::vector<Case> cases = {
        {"no service at all", false, platform::NotifyOutcome::no_server, nullptr},
        {"nobody owns the name", true, platform::NotifyOutcome::no_server, "INFO No notification server ("},
        {"the server refuses", true, platform::NotifyOutcome::failed,
         "ERROR Could not show notification\norg.freedesktop.DBus.Error.Failed: the fake refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("ui.tray");
        m_notifier.available = c.available;
        m_notifier.outcome = c.outcome;
        m_notifier.sent.clear();
        const auto tray = make();
        tray->start();
        tray->show_notification("MURMO", "um");
        tray->show_notification("MURMO", "dois");
        EXPECT_EQ(m_notifier.sent.size(), c.available ? 2U : 0U);
        // The offscreen platform has no tray for a balloon.
        ASSERT_TRUE(pump_until([&] { return log.matching("DEBUG Notification only in the log").size() == 2; }));
        if (c.logged != nullptr) {
            const std::size_t expected = c.outcome == platform::NotifyOutcome::failed ? 2U : 1U;
            EXPECT_EQ(log.matching(c.logged).size(), expected);
        }
    }
}

TEST_F(TrayManagerTest, AMissingTrayIsReportedOnceAndTheIconStillStarts) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
    const auto tray = make();
    tray->start();
    EXPECT_TRUE(tray->is_running());
    EXPECT_FALSE(tray->shows_icon()) << "nothing shows it";
    EXPECT_EQ(m_log.matching("WARNING No system tray found; the icon appears when one starts").size(), 1U);
}

} // namespace
} // namespace murmo::test
