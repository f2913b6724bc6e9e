// A failed dictation through the whole application with the widget
// interface (offscreen) and the provider's stand-in: the home page, the
// floating bar's pill and a screen reader get the reason in words, and
// while the main window is out of sight the tray's notifications say it,
// once per kind of failure a minute.
#include "core/dictation/dictation_fixture.h"

#include "ui/app/widget_shell.h"
#include "ui/components/status_pill.h"
#include "ui/floating/floating_bar.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/tray/fake_notifier.h"
#include "ui/tray/tray_manager.h"

#include <QAccessible>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace murmo {
namespace {

using core::UiState;

class FailureReasonsTest : public test::DictationFixture {
protected:
    FailureReasonsTest()
        : m_local_auth("MURMO_ALLOW_LOCAL_AUTH", "1"),
          m_allow("MURMO_ALLOW_LOCAL_STT", "1"),
          m_key("GROQ_API_KEY", test::Standin::kGroqKey),
          m_base("GROQ_BASE_URL", m_standin.groq_base_url()) {
        m_customize = [this](core::MurmoApp::Environment& env) {
            env.ui = std::make_unique<ui::WidgetShell>();
            // The real window and bar of the interface, and the real tray
            // on a notification service that never reaches the session bus.
            env.floating_bar.reset();
            env.main_window.reset();
            env.tray = std::make_unique<ui::TrayManager>(std::nullopt, std::make_unique<test::FakeNotifier>(m_notices));
        };
    }

    // Signed in locally, first run done: the window opens on the home page.
    std::unique_ptr<core::MurmoApp> start() {
        return ready_app([](storage::Settings& s) {
            s.set(storage::key::onboarding_completed, true);
            s.set(storage::key::onboarding_version, 2);
            s.set(storage::key::auth_token, "local:ana@example.com");
        });
    }

    // Runs the controller's event loop with `body` on its first turn.
    static void run_with(core::MurmoApp& app, const std::function<void(ui::MainWindow&, ui::FloatingBar&)>& body) {
        QTimer::singleShot(0, [&] {
            auto* window = dynamic_cast<ui::MainWindow*>(app.main_window());
            auto* bar = dynamic_cast<ui::FloatingBar*>(app.floating_bar());
            EXPECT_NE(window, nullptr);
            EXPECT_NE(bar, nullptr);
            if (window != nullptr && bar != nullptr) body(*window, *bar);
            Q_EMIT app.ui_dispatcher().quit_requested();
        });
        EXPECT_EQ(app.run(), 0);
    }

    // The notifications sent so far as "title|body", the start-up's left out.
    std::vector<std::string> failure_notices() const {
        std::vector<std::string> out;
        for (const auto& n : m_notices.sent) {
            if (n.title != "MURMO Ativo") out.push_back(n.title + "|" + n.body);
        }
        return out;
    }

    // A recording the audio gate refuses: too short.
    void tap(core::MurmoApp& app) {
        app.dictation().handle_hotkey(true);
        speak(0.2);
        app.dictation().handle_hotkey(false);
    }

    test::FakeNotifierState m_notices;
    test::ScopedEnv m_local_auth;
    test::ScopedEnv m_allow;
    test::ScopedEnv m_key;
    test::ScopedEnv m_base;
};

QString description_of(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(QAccessible::Description) : QString();
}

TEST_F(FailureReasonsTest, TheHomePageAndThePillSayWhyADictationFailed) {
    const std::string words = "O serviço de fala recusou a chave da API (401: Invalid API Key).";
    const QString reason = QString::fromStdString(words);
    auto app = start();
    ASSERT_EQ(to_text(app->router().mode()), "local_groq");
    run_with(*app, [&](ui::MainWindow& window, ui::FloatingBar& bar) {
        ASSERT_TRUE(wait_until([&] { return window.isVisible(); }));
        m_standin.add_fault({{"endpoint", "transcriptions"}, {"status", 401}, {"message", "Invalid API Key"}});
        dictate(*app);
        ASSERT_EQ(app->ui_state().state(), UiState::error);
        QCoreApplication::processEvents();

        ui::HomePage* home = window.home_page();
        EXPECT_EQ(home->status_badge()->text(), QStringLiteral("Erro"));
        EXPECT_TRUE(home->reason_shown());
        EXPECT_EQ(home->reason_text(), reason);
        EXPECT_EQ(home->status_badge()->toolTip(), reason);

        EXPECT_EQ(bar.state(), core::FloatingBarView::State::error);
        EXPECT_EQ(bar.pill()->toolTip(), reason);
        EXPECT_EQ(bar.pill()->accessibleDescription(), reason);
        EXPECT_EQ(description_of(bar.pill()), reason) << "what a screen reader says of the pill";
        EXPECT_EQ(description_of(&bar), QStringLiteral("Erro: ") + reason);
        EXPECT_TRUE(failure_notices().empty()) << "the window shows it: no notification";

        // The error look ends by itself, and the reason goes with it.
        ASSERT_TRUE(
            wait_until([&] { return app->ui_state().state() == UiState::idle; }, std::chrono::milliseconds(5000)));
        QCoreApplication::processEvents();
        EXPECT_FALSE(home->reason_shown());
        EXPECT_TRUE(home->status_badge()->toolTip().isEmpty());
        EXPECT_TRUE(bar.pill()->toolTip().isEmpty());
        EXPECT_TRUE(bar.pill()->accessibleDescription().isEmpty());
    });
    EXPECT_EQ(log_text().find(test::Standin::kGroqKey), std::string::npos) << "no key in the log";
}

// Hidden or minimised, the window shows nothing: a notification says why,
// at most once per kind of failure a minute; shown again, it says it itself.
TEST_F(FailureReasonsTest, OutOfSightEachKindOfFailureIsNotifiedOnceAMinute) {
    const std::string title = core::FailureNotices::kTitle;
    const std::string too_short = title + "|Nenhuma fala detectada";
    const std::string refused = title + "|O serviço de fala recusou a chave da API (401: Invalid API Key).";
    const std::string failed = title + "|O serviço de fala falhou (500: upstream exploded).";
    auto app = start();
    run_with(*app, [&](ui::MainWindow& window, ui::FloatingBar&) {
        ASSERT_TRUE(wait_until([&] { return window.isVisible(); }));
        window.hide();  // closed to the tray

        m_clock = 1000.0;
        tap(*app);
        EXPECT_EQ(failure_notices(), std::vector<std::string>{too_short});
        m_clock = 1030.0;
        tap(*app);
        EXPECT_EQ(failure_notices().size(), 1u) << "the same kind within the minute";

        m_clock = 1031.0;
        m_standin.add_fault(
            {{"endpoint", "transcriptions"}, {"status", 401}, {"message", "Invalid API Key"}, {"count", 1}});
        dictate(*app);
        EXPECT_EQ(failure_notices(), (std::vector<std::string>{too_short, refused})) << "another kind at once";

        window.showMinimized();
        ASSERT_TRUE(window.is_minimized());
        m_clock = 1040.0;
        m_standin.add_fault(
            {{"endpoint", "transcriptions"}, {"status", 500}, {"message", "upstream exploded"}, {"count", 1}});
        dictate(*app);
        tap(*app);
        EXPECT_EQ(failure_notices(), (std::vector<std::string>{too_short, refused, failed}));

        m_clock = 1060.0;
        tap(*app);
        EXPECT_EQ(failure_notices().size(), 4u) << "a minute after the first of its kind";
        EXPECT_EQ(failure_notices().back(), too_short);

        window.show_window();
        m_clock = 1200.0;
        tap(*app);
        m_standin.add_fault(
            {{"endpoint", "transcriptions"}, {"status", 401}, {"message", "Invalid API Key"}, {"count", 1}});
        dictate(*app);
        EXPECT_EQ(failure_notices().size(), 4u) << "a window in sight shows it itself";
    });
    for (const auto& n : m_notices.sent) {
        EXPECT_EQ(n.app_name, "MURMO");
        EXPECT_EQ(n.body.find(test::Standin::kGroqKey), std::string::npos);
    }
}

} // namespace
} // namespace murmo
