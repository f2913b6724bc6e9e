// The main window and the floating bar as a screen reader sees them on the
// desktop: this process shows them on the session's X server with Qt's
// AT-SPI bridge on, and separate clients (tests/ui/atspi_walk.py) walk the
// whole accessible tree over the accessibility bus again and again, one of
// them also reading the object of every event it gets, while the pages
// change under them: the history searches, filters, pages, clears and
// reloads, the home page follows the store and the dictation's states, the
// floating bar runs through its states. Each object is also asked for the
// child one past the count just read, as a client whose count went stale
// while a list reloaded asks. The application must answer every request
// without crashing (the test build runs under ASan). A client also edits the
// history search through AT-SPI's EditableText, which the search follows
// like typed text.
#include "ui/home_fixture.h"

#include "storage/settings.h"
#include "support/settings_support.h"
#include "support/test_support.h"
#include "ui/app/fonts.h"
#include "ui/components/accessibility.h"
#include "ui/components/history_preview_item.h"
#include "ui/floating/floating_bar.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace murmo::ui {
namespace {

using nlohmann::json;

// Inside scripts/with-desktop a missing desktop is a failure, elsewhere a
// reason to skip.
bool desktop_required() {
    return qEnvironmentVariable("MURMO_REQUIRE_DESKTOP") == QLatin1String("1");
}

bool on_desktop() {
    return qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
}

// Runs the event loop for `ms` milliseconds. A real loop, sleeping in the
// poll, so every request of the client is answered as soon as it arrives
// (QTest::qWait sleeps between turns).
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `limit_ms` passed; whether it holds.
bool pump_until(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= limit_ms) loop.quit();
    });
    check.start(5);
    if (!done()) loop.exec();
    return done();
}

// The AT-SPI client, run from this process's event loop: the bridge answers
// its requests only while the loop runs.
class AtSpiClient {
public:
    ~AtSpiClient() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList& arguments) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { read(); });
        QStringList all{QStringLiteral(MURMO_ATSPI_WALK_SCRIPT), QStringLiteral("--pid"),
                        QString::number(QCoreApplication::applicationPid())};
        all << arguments;
        m_process.start(QStringLiteral(MURMO_ATSPI_PYTHON), all);
    }

    // Closes its input (a walk stops after its round) and waits for its end;
    // its exit code, -1 when it crashed or did not end.
    int finish(int limit_ms) {
        m_process.closeWriteChannel();
        pump_until([&] { return m_process.state() == QProcess::NotRunning; }, limit_ms);
        if (m_process.state() != QProcess::NotRunning) return -1;
        read();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    int rounds() const { return m_rounds; }
    const std::string& output() const { return m_output; }
    // "round N nodes M seconds S errors E events V", as printed last.
    const std::string& last_round() const { return m_last_round; }

private:
    void read() {
        static const QRegularExpression round(QStringLiteral("^round (\\d+) "));
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine());
            m_output += line.toStdString();
            if (const auto match = round.match(line); match.hasMatch()) {
                m_rounds = match.captured(1).toInt();
                m_last_round = line.toStdString();
            }
        }
    }

    QProcess m_process;
    std::string m_output;
    std::string m_last_round;
    int m_rounds = 0;
};

// The window on a real settings store and a real history, and the floating
// bar, shown on the desktop.
class AtSpiWalk : public testing::Test {
protected:
    void SetUp() override {
        if (!on_desktop()) {
            if (desktop_required()) FAIL() << "no X server or session bus inside the test desktop";
            GTEST_SKIP() << "needs an X server and a session bus (run inside scripts/with-desktop)";
        }
        QProcess probe;
        probe.start(QStringLiteral(MURMO_ATSPI_PYTHON), {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (!probe.waitForFinished(20000) || probe.exitCode() != 0) {
            if (desktop_required()) FAIL() << "python3-pyatspi is missing (scripts/deps)";
            GTEST_SKIP() << "python3-pyatspi is missing";
        }

        json config{{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", "supabase:user-1"}};
        test::write_file(m_dir.path() / "config.json", config.dump());
        m_settings =
            test::start_settings(storage::SettingsOptions{m_dir.path() / "config.json", {}}, m_dir.path() / "app");
        fill(45);

        core::MainWindowContext context;
        context.settings = m_settings.get();
        context.history = history();
        context.root_dir = m_dir.path() / "app";
        core::SessionServices session;
        session.settings = m_settings.get();
        session.has_access_token = [] { return true; };
        m_session = std::make_unique<core::SessionFlow>(std::move(session));
        context.session = m_session.get();
        m_window = std::make_unique<MainWindow>(std::move(context));
        m_window->show();
        m_bar = std::make_unique<FloatingBar>();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 10000));
    }

    void TearDown() override {
        m_bar.reset();
        m_window.reset();
    }

    storage::TranscriptionHistory* history() { return m_world.history.get(); }

    // Entries added as dictations are, from a thread of their own: some
    // corrected, some long, some without a duration.
    void fill(int count) {
        std::thread writer([this, count] {
            for (int i = 0; i < count; ++i) {
                std::string text = "texto " + std::to_string(i) + (i % 3 == 0 ? " banana" : " laranja");
                if (i % 7 == 0) text += " " + std::string(300, 'x');
                const std::optional<std::string> corrected =
                    i % 4 == 0 ? std::optional<std::string>("corrigido " + std::to_string(i)) : std::nullopt;
                history()->add(text, corrected, i % 5 == 0 ? 0.0 : 1.5 + i);
            }
        });
        writer.join();
    }

    HistoryPage& history_page() { return *m_window->history_page(); }
    HomePage& home_page() { return *m_window->home_page(); }

    // Types into the focused control one key at a time, each key after
    // `gap_ms`, around the search's debounce.
    static void type(QWidget* target, const QString& text, int gap_ms) {
        for (const QChar c : text) {
            QTest::keyClicks(target, QString(c));
            pump(gap_ms);
        }
    }

    static void backspace(QWidget* target, int count, int gap_ms) {
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(target, Qt::Key_Backspace);
            pump(gap_ms);
        }
    }

    // Answers the clear confirmation of either page with the word.
    static test::ModalAnswerer confirm_clear() {
        return test::ModalAnswerer([](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            if (input == nullptr) return false;
            input->setTextValue(QStringLiteral("LIMPAR"));
            input->accept();
            return true;
        });
    }

    // One pass of changes over the history page: searches typed around the
    // debounce, no results and back, the filters, more pages, a focused card
    // that goes away, a clear and a refill.
    void change_history_page(int cycle) {
        m_window->switch_to(MainPage::history);
        HistoryPage& page = history_page();
        QLineEdit* search = page.search_field();
        search->setFocus();
        type(search, QStringLiteral("texto"), cycle % 2 == 0 ? 40 : 300);
        pump(300);
        backspace(search, 5, 20);
        pump(300);

        // Two more pages, the focus on the last card: the next search drops
        // the cards beyond the first page while one of them has the focus.
        for (int i = 0; i < 2 && page.load_more_button()->isVisible(); ++i) {
            page.load_more();
            pump(HistoryPage::kLoadMoreRestMs + 20);
        }
        if (!page.cards().empty()) {
            page.cards().back()->copy_button()->setFocus();
            page.cards().back()->copy();
            page.cards().back()->set_expanded(true);
        }
        pump(30);
        type(search, QStringLiteral("banana"), 60);
        pump(350);
        type(search, QStringLiteral("zzz"), 30);
        pump(350);
        if (QPushButton* reset = page.empty_state_button()) reset->click();
        pump(30);

        page.filters_toggle()->click();
        page.corrected_only_box()->click();
        pump(40);
        page.date_filter_box()->click();
        pump(40);
        page.from_date_edit()->setDate(page.from_date_edit()->date().addDays(-400));
        pump(40);
        page.date_filter_box()->click();
        page.corrected_only_box()->click();
        page.filters_toggle()->click();
        pump(40);

        {
            auto answerer = confirm_clear();
            page.clear_button()->click();
        }
        pump(60);
        fill(25 + cycle);
        page.refresh();
        pump(60);
    }

    // One pass over the home page: the dictation's states, the recent list
    // following the store, a focused item that goes away, a clear.
    void change_home_page(int cycle) {
        m_window->switch_to(MainPage::home);
        pump(40);
        m_window->start_recording();
        for (int i = 0; i < 10; ++i) {
            m_window->set_level(static_cast<float>(i % 5) / 5.0F);
            pump(10);
        }
        m_window->set_processing_ui();
        pump(40);
        fill(1);
        m_window->update_transcription("texto novo " + std::to_string(cycle));
        m_window->set_ready_status();
        pump(40);
        if (!home_page().preview_items().empty()) {
            auto* item = home_page().preview_items().front();
            if (auto* copy = item->findChild<QPushButton*>(QStringLiteral("historyPreviewActionPrimary"))) copy->setFocus();
        }
        fill(1);
        home_page().refresh_recent();
        pump(40);
        m_window->set_error_status({core::FailureKind::unreachable, "Erro de conexão"});
        pump(40);
        {
            auto answerer = confirm_clear();
            home_page().clear_button()->click();
        }
        pump(40);
        fill(6);
        m_window->update_transcription("texto novo");
        m_window->set_idle_ui();
        pump(40);
    }

    // The floating bar through every state it has.
    void change_floating_bar() {
        m_bar->show_recording();
        for (int i = 0; i < 10; ++i) {
            m_bar->set_audio_level(static_cast<float>(i % 4) / 4.0F);
            pump(10);
        }
        m_bar->show_processing();
        pump(30);
        m_bar->show_success(60);
        pump(100);
        m_bar->show_error({core::FailureKind::other, "Erro"}, 60);
        pump(100);
        m_bar->show_idle();
        m_bar->set_hovered(true);
        pump(30);
        m_bar->set_hovered(false);
        m_bar->hide();
        pump(200);
    }

    test::TempDir m_dir;
    test::HistoryWorld m_world;
    std::unique_ptr<storage::Settings> m_settings;
    std::unique_ptr<core::SessionFlow> m_session;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<FloatingBar> m_bar;
};

TEST_F(AtSpiWalk, WalkingTheTreeWhileEveryPageChangesNeverCrashes) {
    // Three clients at once: two walk as fast as they can, the third also
    // reads the object of every event, as a screen reader following the
    // changes does.
    std::array<AtSpiClient, 2> walkers;
    AtSpiClient follower;
    for (AtSpiClient& walker : walkers) walker.start({QStringLiteral("walk")});
    follower.start({QStringLiteral("walk"), QStringLiteral("--events")});
    const auto rounds = [&walkers] { return walkers[0].rounds() + walkers[1].rounds(); };
    const auto outputs = [&] { return walkers[0].output() + walkers[1].output() + follower.output(); };
    ASSERT_TRUE(pump_until([&] { return walkers[0].rounds() > 0 && walkers[1].rounds() > 0; }, 60000))
        << "the clients never finished a walk\n" << outputs();

    // Changes go on until the tree was walked many times while they ran,
    // within a generous bound.
    const int first = rounds();
    constexpr int kMinimumRounds = 16;
    constexpr int kMinimumCycles = 3;
    QElapsedTimer clock;
    clock.start();
    int cycles = 0;
    while ((cycles < kMinimumCycles || rounds() - first < kMinimumRounds) && clock.elapsed() < 90000) {
        change_history_page(cycles);
        change_home_page(cycles);
        change_floating_bar();
        for (MainPage page : {MainPage::settings, MainPage::stats, MainPage::support}) {
            m_window->switch_to(page);
            pump(30);
        }
        ++cycles;
    }
    EXPECT_GE(rounds() - first, kMinimumRounds) << "cycles: " << cycles << "\n" << outputs();
    EXPECT_GE(cycles, kMinimumCycles);
    for (AtSpiClient* client : {&walkers[0], &walkers[1], &follower}) {
        EXPECT_EQ(client->finish(30000), 0) << client->output();
    }
    EXPECT_GE(follower.rounds(), 1) << follower.output();
    std::cout << "[ INFO     ] " << cycles << " cycles of changes; last rounds:\n"
              << walkers[0].last_round() << walkers[1].last_round() << follower.last_round();
}

TEST_F(AtSpiWalk, TheSearchFollowsTextSetThroughAccessibility) {
    m_window->switch_to(MainPage::history);
    HistoryPage& page = history_page();
    ASSERT_EQ(page.cards().size(), HistoryPage::kPageSize);
    // Every card shows an entry whose dictated text holds the word.
    const auto all_contain = [&page](const QString& word) {
        if (page.cards().empty()) return false;
        for (const HistoryEntryCard* card : page.cards()) {
            if (!QString::fromStdString(card->entry().original).contains(word)) return false;
        }
        return true;
    };

    // The whole text replaced (what a screen reader's text entry does):
    // one load after the debounce, as for typed text.
    const int loads = page.full_loads();
    {
        AtSpiClient client;
        client.start({QStringLiteral("set-text"), QStringLiteral("text=Buscar..."), QStringLiteral("banana")});
        EXPECT_EQ(client.finish(60000), 0) << client.output();
    }
    EXPECT_EQ(page.search_field()->text(), QStringLiteral("banana"));
    EXPECT_TRUE(pump_until([&] { return all_contain(QStringLiteral("banana")); }, 5000));
    pump(HistoryPage::kSearchDelayMs * 2);
    EXPECT_EQ(page.full_loads(), loads + 1);
    ASSERT_EQ(page.chips().size(), 1U);
    EXPECT_EQ(page.chips().front()->text(), QStringLiteral("Busca: banana"));

    // Text inserted at a position.
    {
        AtSpiClient client;
        client.start({QStringLiteral("insert-text"), QStringLiteral("text=Buscar..."), QStringLiteral("0"),
                      QStringLiteral("1 ")});
        EXPECT_EQ(client.finish(60000), 0) << client.output();
    }
    EXPECT_EQ(page.search_field()->text(), QStringLiteral("1 banana"));
    EXPECT_TRUE(pump_until([&] { return all_contain(QStringLiteral("1 banana")); }, 5000));
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("%1 de %1 transcrições").arg(page.cards().size()));

    // And emptied again: every entry is back.
    {
        AtSpiClient client;
        client.start({QStringLiteral("set-text"), QStringLiteral("text=Buscar..."), QString()});
        EXPECT_EQ(client.finish(60000), 0) << client.output();
    }
    EXPECT_TRUE(pump_until([&] { return page.cards().size() == HistoryPage::kPageSize; }, 5000));
    EXPECT_TRUE(page.chips().empty());
}

} // namespace
} // namespace murmo::ui

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests) && murmo::ui::on_desktop()) {
        // On the session's X server with the bridge on. Qt joins the
        // accessibility bus only when it is there already: asking for its
        // address starts it.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        (void)std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.a11y.Bus.GetAddress >/dev/null 2>&1");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    murmo::ui::install_accessibility();
    murmo::ui::load_fonts(MURMO_TEST_FONTS_DIR);
    return RUN_ALL_TESTS();
}
