// The main window's shell, offscreen: navigation and the login lock, the
// side bar, the theme, the start-up decision between onboarding and a new
// sign-in, the sign-in from the login page and the onboarding through the
// session (its work on a worker thread), and the status the controller
// relays to the home page.
#include "ui/components/history_preview_item.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/status_pill.h"
#include "core/services/session_flow.h"
#include "core/services/speech_service.h"
#include "storage/settings_keys.h"
#include "ui/main_window/main_window.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/components/setting_row.h"
#include "ui/dialogs/hotkey_dialog.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/stats_page.h"

#include "ui/home_fixture.h"
#include "storage/settings.h"
#include "support/log_capture.h"
#include "support/settings_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace murmo::test {
namespace {

namespace fs = std::filesystem;
using ui::MainPage;
using ui::MainWindow;
using nlohmann::json;

// Each test sets the fixture's inputs, calls make() to get a real MainWindow over real settings
// and session objects, then drives the window through its own widgets and checks the result. Only
// the outer edges are replaced: sign-in, password reset, notices, theme and quit are lambdas that
// record what reached them. make() copies callbacks and pointers, so inputs such as m_sign_in,
// m_callbacks, m_history and m_own_service have to be set before it. Session work runs on worker
// threads and comes back through the event loop, so tests wait with wait_for() for such results.
// What was saved is read from the config file on disk, not from the store in memory.
class MainWindowTest : public ::testing::Test {
protected:
    // The application object outlives a single test, so a style sheet set by an earlier one would
    // still apply here and could change the sizes and fonts these tests compare.
    void SetUp() override { qApp->setStyleSheet({}); }

    // A settings store on `config` (written first), and a window on it.
    std::unique_ptr<MainWindow> make(const json& config = json::object(), bool completed = true) {
        // Works on a copy so the onboarding keys can be filled in without touching the caller's
        // config.
        json file = config;
        // With `completed`, a config that says nothing about onboarding is turned into that of a
        // signed-in user, so the start-up decision leaves the window alone. For example {"theme":
        // "dark"} gains onboarding_completed, version 2 and the token "supabase:user-1". A case
        // that brings its own auth_token keeps it, and one that names onboarding_completed itself
        // gets nothing added.
        if (completed && !file.contains("onboarding_completed")) {
            file["onboarding_completed"] = true;
            file["onboarding_version"] = 2;
            if (!file.contains("auth_token")) file["auth_token"] = "supabase:user-1";
        }
        // Overwrites the file of an earlier make() in the same test, so a loop over several cases
        // starts each one from its own config and not from what the previous window saved.
        write_file(m_tmp.path() / "config.json", file.dump());
        m_settings =
            test::start_settings(storage::SettingsOptions{m_tmp.path() / "config.json", {}}, m_tmp.path() / "app");
        // The std::function members are copied into the session here. Assigning m_sign_in or
        // m_password_reset after make() has no effect on the window already made; the objects they
        // capture by reference have to outlive the work.
        core::SessionServices services;
        services.settings = m_settings.get();
        services.sign_in = m_sign_in;
        services.password_reset = m_password_reset;
        // Counts only the calls that ask to keep the e-mail, so a test that finds m_clears at 1
        // has checked the argument as well as the call.
        services.clear_session = [this](bool keep_email) {
            if (keep_email) ++m_clears;
        };
        // Reads the flag at each call, unlike the copied callbacks, so a change to
        // m_has_access_token also reaches a session that already exists.
        services.has_access_token = [this] { return m_has_access_token.load(); };
        services.notify = [this](const std::string& title, const std::string& message) {
            m_notices.push_back(title + "|" + message);
        };
        // Kept to the end of the test: an earlier window may still use its own.
        m_session = m_sessions.emplace_back(std::make_unique<core::SessionFlow>(std::move(services))).get();
        // With the session as context object, Qt runs the lambda in the session's thread even when
        // the signal is emitted from a worker, which is why the counter can be a plain int. It
        // adds up over the sessions of one test.
        QObject::connect(m_session, &core::SessionFlow::session_changed, m_session, [this] { ++m_session_changes; });
        // Without a value no service is made and the context below gets a null pointer. The key
        // vault is a pair of stubs, so no real secret store is read or written.
        if (m_own_service) {
            m_speech_service = std::make_unique<core::SpeechService>(
                *m_settings, m_tasks,
                core::SpeechService::KeyVault{[] { return std::string(); }, [](const std::string&) {}}, nullptr);
            // Both settings are stored before the window is constructed, so its start-up decision
            // already sees whether the user's own service is chosen.
            m_settings->set(storage::key::speech_service_url, std::string("http://127.0.0.1:8000/v1"));
            m_settings->set(storage::key::speech_service_enabled, *m_own_service);
        }
        // The context carries plain pointers to the settings, history, session and speech service.
        // Their owners have to live longer than the window that make() returns; the window is a
        // local of the test, so it goes before the fixture's members do.
        core::MainWindowContext context;
        context.settings = m_settings.get();
        context.history = m_history;
        context.root_dir = m_root;
        context.session = m_session;
        context.apply_theme = [this](const std::string& theme) { m_themes_applied.push_back(theme); };
        context.callbacks = m_callbacks;
        // Set after the copy, so a quit callback a test puts in m_callbacks is replaced. Quits are
        // observed through m_quits only.
        context.callbacks.quit = [this] { ++m_quits; };
        context.started_hidden = m_started_hidden;
        context.speech_service = m_speech_service.get();
        auto window = std::make_unique<MainWindow>(std::move(context));
        return window;
    }

    // Parses the file afresh on each call and throws if it isn't valid JSON. A direct check
    // therefore demands that the value is already written; where the save may come later, the call
    // is put inside wait_for().
    json stored() const { return json::parse(read_file(m_tmp.path() / "config.json")); }

    // qWaitFor processes events between its checks, which is what delivers queued results from
    // worker threads and timers. A plain sleep would block the main thread and those results would
    // not arrive. Returns false when the time runs out, so the caller has to check it unless a
    // timeout is an expected outcome.
    static bool wait_for(const std::function<bool()>& condition, int ms = 5000) {
        return QTest::qWaitFor(condition, ms);
    }

    // Declared first because m_root's initialiser uses it, and because members are destroyed in
    // reverse order: the folder is still there while the settings, sessions and service below are
    // torn down.
    TempDir m_tmp;
    fs::path m_root = m_tmp.path() / "app";
    std::unique_ptr<storage::Settings> m_settings;
    std::atomic<bool> m_has_access_token{true};
    // The session's work, on its worker threads.
    std::function<std::optional<std::string>(const std::string&, const std::string&, bool)> m_sign_in;
    std::function<std::optional<std::string>(const std::string&)> m_password_reset;
    // Atomic so that it can be raised from a worker thread while the test reads it.
    std::atomic<int> m_clears{0};
    std::vector<std::string> m_notices;
    int m_session_changes = 0;
    std::vector<std::unique_ptr<core::SessionFlow>> m_sessions;
    // Points at the newest entry of m_sessions. After a second make(), checks such as
    // running_tasks() concern the latest session only.
    core::SessionFlow* m_session = nullptr;
    core::MainWindowCallbacks m_callbacks;
    storage::TranscriptionHistory* m_history = nullptr;  // the window's store, none by default
    std::vector<std::string> m_themes_applied;
    int m_quits = 0;
    bool m_started_hidden = false;  // as after a start at sign-in
    // With a value, make() gives the window the user's own speech service
    // (a local server), chosen or not.
    std::optional<bool> m_own_service;
    // Stands after the settings and before the service, which is built on both. Reverse
    // destruction then removes the service first, then the tasks, and the settings later.
    core::BackgroundTasks m_tasks{"main window test"};
    std::unique_ptr<core::SpeechService> m_speech_service;
};

// Asks only the pages that have a navigation button. The login page has none, so an empty result
// is how the tests say that no page is highlighted, and more than one entry would show that the
// buttons aren't exclusive.
std::vector<MainPage> checked_pages(const MainWindow& window) {
    std::vector<MainPage> out;
    for (MainPage page : {MainPage::home, MainPage::history, MainPage::settings, MainPage::stats, MainPage::support}) {
        if (window.nav_button(page)->isChecked()) out.push_back(page);
    }
    return out;
}

// Fixes the look of a freshly made window for a signed-in user. The sizes matter to other tests:
// the minimum width of 960 is what SidebarCollapsesAndExpandsAgainOnResize relies on.
TEST_F(MainWindowTest, BuildsTheShellWithItsNavigation) {
    auto window = make();
    EXPECT_EQ(window->windowTitle().toStdString(), "MURMO - Voice Transcription");
    EXPECT_EQ(window->size(), QSize(980, 640));
    EXPECT_EQ(window->minimumSize(), QSize(960, 600));
    EXPECT_EQ(window->sidebar()->objectName().toStdString(), "sidebar");
    EXPECT_EQ(window->sidebar()->width(), 240);
    const std::vector<std::pair<MainPage, std::string>> labels{{MainPage::home, "Início"},
                                                               {MainPage::history, "Histórico"},
                                                               {MainPage::settings, "Configurações"},
                                                               {MainPage::stats, "Estatísticas"},
                                                               {MainPage::support, "Suporte"}};
    for (const auto& [page, label] : labels) {
        // The label is expected in the tool tip as well as the text because collapsing the side
        // bar empties the text; the tool tip then still names the page.
        auto* button = window->nav_button(page);
        EXPECT_EQ(button->text().toStdString(), label);
        EXPECT_EQ(button->toolTip().toStdString(), label);
        EXPECT_EQ(button->property("fullText").toString().toStdString(), label);
    }
    // Code that walks over the pages has to leave out the login page or check for null.
    EXPECT_EQ(window->nav_button(MainPage::login), nullptr);
    EXPECT_EQ(window->current_page(), MainPage::home);
    EXPECT_EQ(checked_pages(*window), std::vector<MainPage>{MainPage::home});
    EXPECT_EQ(window->theme_button()->toolTip().toStdString(), "Alternar tema");
    EXPECT_EQ(window->collapse_button()->toolTip().toStdString(), "Recolher sidebar");
}

TEST_F(MainWindowTest, SwitchesPagesAndNamesThemAsTheControllerDoes) {
    auto window = make();
    std::vector<std::string> changes;
    window->set_page_changed_callback([&](MainPage page) { changes.emplace_back(core::page_key(page)); });
    // The window starts on the home page, so beginning with "history" and ending with "home" makes
    // each of the six steps a real change, and six callbacks are expected in the same order. Going
    // through page_from_key() and back through page_key() also checks that the two agree.
    for (const char* key : {"history", "settings", "stats", "support", "login", "home"}) {
        window->show_page(core::page_from_key(key).value());
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"history", "settings", "stats", "support", "login", "home"}));
    EXPECT_FALSE(core::page_from_key("nowhere"));
    EXPECT_EQ(window->current_page(), MainPage::home);

    // Showing the login page this way doesn't lock the window, unlike show_login(). That is why
    // the switch to the statistics further down still works.
    window->show_page(MainPage::login);
    EXPECT_TRUE(checked_pages(*window).empty());

    // A failing callback is only logged.
    LogCapture log("ui.main_window");
    window->set_page_changed_callback([](MainPage) { throw std::runtime_error("boom"); });
    // The callback throws during this call. The exception must not reach the caller, and the
    // switch has to stand although its notification failed.
    window->show_page(MainPage::stats);
    EXPECT_EQ(window->current_page(), MainPage::stats);
    EXPECT_TRUE(log.any_starts_with("WARNING Failed to run page changed callback"));
}

TEST_F(MainWindowTest, LoginLockKeepsEveryPageOnTheLoginPage) {
    auto window = make();
    // The window was not shown before; locking has to bring it up by itself, since the user can do
    // nothing else until the sign-in succeeds.
    window->show_login("Sessão expirada. Faça login novamente.", "ana@exemplo.com");
    EXPECT_TRUE(window->login_locked());
    EXPECT_TRUE(window->isVisible());
    // A request for another page is made while the lock holds. It is expected to leave the login
    // page in place and highlight no button, so callers need not test the lock first.
    window->show_page(MainPage::history);
    EXPECT_EQ(window->current_page(), MainPage::login);
    EXPECT_TRUE(checked_pages(*window).empty());
    EXPECT_FALSE(window->nav_button(MainPage::home)->isEnabled());
    EXPECT_FALSE(window->collapse_button()->isEnabled());
    EXPECT_TRUE(window->theme_button()->isEnabled());
    EXPECT_EQ(window->login_page()->reason_text().toStdString(), "Sessão expirada. Faça login novamente.");
    EXPECT_EQ(window->login_page()->email_field()->text().toStdString(), "ana@exemplo.com");
}

TEST_F(MainWindowTest, SignInFromTheLoginPageRunsOffTheMainThreadAndLiftsTheLock) {
    // Starts as true, so the test fails if the callback isn't run at all, not only if it runs on
    // the main thread.
    std::atomic<bool> on_main{true};
    // Filled on a worker thread without a lock. That holds only because the two attempts follow
    // one another and the vector is read after wait_for() has seen the second one's result.
    std::vector<std::string> attempts;
    m_sign_in = [&](const std::string& email, const std::string& password,
                    bool remember) -> std::optional<std::string> {
        on_main = QThread::currentThread() == qApp->thread();
        attempts.push_back(email + "|" + password + "|" + (remember ? "1" : "0"));
        // A returned string means the sign-in was refused and is shown to the user as it stands;
        // an empty optional means success.
        if (password == "errada") return "E-mail ou senha inválidos.";
        return std::nullopt;
    };
    auto window = make();
    window->show_login("Entre para continuar.", "");
    ui::LoginPage* page = window->login_page();

    page->email_field()->setText(QStringLiteral("  ana@exemplo.com "));
    page->password_field()->setText(QStringLiteral("errada"));
    page->login_button()->click();
    // No events are processed between the click and this check, so the result, which comes back
    // through the event loop, can't have ended the loading state yet.
    EXPECT_FALSE(page->login_button()->isEnabled());  // loading
    ASSERT_TRUE(wait_for([&] { return page->login_button()->isEnabled(); }));
    EXPECT_EQ(page->status_text().toStdString(), "E-mail ou senha inválidos.");
    EXPECT_TRUE(window->login_locked());
    EXPECT_EQ(m_session_changes, 0);

    page->password_field()->setText(QStringLiteral(" certa "));
    page->remember_box()->setChecked(true);
    page->login_button()->click();
    ASSERT_TRUE(wait_for([&] { return !window->login_locked(); }));
    EXPECT_FALSE(on_main.load());
    EXPECT_EQ(attempts, (std::vector<std::string>{"ana@exemplo.com|errada|0", "ana@exemplo.com|certa|1"}));
    EXPECT_EQ(window->current_page(), MainPage::home);
    EXPECT_TRUE(page->status_text().isEmpty());
    EXPECT_TRUE(page->reason_text().isEmpty());
    // The refused attempt left the count at 0, so a total of 1 belongs to the successful one
    // alone.
    EXPECT_EQ(m_session_changes, 1) << "the services follow once";
}

// What the session refuses never reaches the network: the login page says
// why and puts the cursor in the field to correct.
TEST_F(MainWindowTest, TheLoginPageShowsWhatTheSessionRefuses) {
    std::atomic<int> calls{0};
    m_sign_in = [&](const std::string&, const std::string&, bool) -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    };
    m_password_reset = [&](const std::string&) -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    };
    auto window = make();
    window->show_login("", "");
    // hasFocus() is true only for a widget in the active window, so without this the focus checks
    // below would fail whatever the page did.
    QApplication::setActiveWindow(window.get());
    ui::LoginPage* page = window->login_page();
    const struct {
        const char* what;
        const char* email;
        const char* password;
        bool reset;
        const char* status;
        bool email_focused;
    } cases[] = {
        {"nothing typed", "", "", false, "Informe seu e-mail.", true},
        {"blank e-mail", "   ", "segredo", false, "Informe seu e-mail.", true},
        {"no password", "ana@exemplo.com", "", false, "Informe sua senha.", false},
        {"blank password", "ana@exemplo.com", " \t  ", false, "Informe sua senha.", false},
        {"reset without an e-mail", " ", "segredo", true, "Informe seu e-mail para recuperar a senha.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An old status and the focus on a button that is never the expected target make sure that
        // each case sees the page change both. Otherwise the second case could pass on the text
        // and focus left by the first, as it expects the same ones.
        page->set_status(QStringLiteral("resultado anterior"));
        page->login_button()->setFocus(Qt::TabFocusReason);
        page->email_field()->setText(QString::fromUtf8(c.email));
        page->password_field()->setText(QString::fromUtf8(c.password));
        (c.reset ? page->forgot_button() : page->login_button())->click();
        // Checked straight after the click, with no wait: a refusal is decided on the main thread
        // before any task starts. The reset case has a password filled in but no e-mail, showing
        // that a reset depends on the e-mail alone.
        EXPECT_EQ(page->status_text().toStdString(), c.status);
        EXPECT_TRUE((c.email_focused ? page->email_field() : page->password_field())->hasFocus());
        EXPECT_TRUE(page->login_button()->isEnabled()) << "nothing is under way";
        EXPECT_TRUE(page->forgot_button()->isEnabled());
    }
    // Enter in an empty password only asks for it.
    page->email_field()->setText(QStringLiteral("ana@exemplo.com"));
    page->password_field()->clear();
    QTest::keyClick(page->password_field(), Qt::Key_Return);
    EXPECT_EQ(page->status_text().toStdString(), "Informe sua senha.");
    // Gives a task started by mistake time to reach the callbacks, so that the zeros below mean
    // more than "not yet".
    QTest::qWait(50);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(m_session->running_tasks(), 0U);
    EXPECT_EQ(m_session_changes, 0);
}

// A sign-in that ends after its window is gone changes no window, and the
// services still follow it.
TEST_F(MainWindowTest, ASignInEndingAfterTheWindowIsGoneTouchesNothing) {
    // These hold the sign-in inside its callback until the test lets it go, so the window can be
    // destroyed at a known moment. The worker uses them by reference, and the test waits for the
    // session's signal before they go out of scope.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    m_sign_in = [&](const std::string&, const std::string&, bool) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        // The predicate covers both a wake-up without cause and a release that comes before the
        // worker starts to wait; in the latter case it returns at once.
        changed.wait(lock, [&] { return release; });
        return std::nullopt;
    };
    auto window = make();
    window->show_login("", "");
    window->login_page()->email_field()->setText(QStringLiteral("ana@exemplo.com"));
    window->login_page()->password_field()->setText(QStringLiteral("segredo"));
    window->login_page()->login_button()->click();
    // Confirms that the sign-in is under way before the window goes. If it had ended already, the
    // test would say nothing about a late result.
    ASSERT_EQ(m_session->running_tasks(), 1U);
    // Only the window is destroyed. The session belongs to the fixture and lives on, so its work
    // can end and be announced.
    window.reset();
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so the change can't fall between the worker's check of the flag and
        // the start of its wait, where the notification would be lost.
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_for([&] { return m_session_changes == 1; }));
    // Leaves time for a second signal, or for a queued result meant for the destroyed window, to
    // show up.
    QTest::qWait(50);
    EXPECT_EQ(m_session_changes, 1);
}

TEST_F(MainWindowTest, SignInFailuresBecomeStatusTexts) {
    LogCapture log("core.app");
    // An exception is the other way to fail. Unlike a returned string, its text isn't meant for
    // the user, so the page is expected to show a general message in its place.
    m_sign_in = [](const std::string&, const std::string&, bool) -> std::optional<std::string> {
        throw std::runtime_error("socket closed");
    };
    auto window = make();
    window->show_login("", "");
    ui::LoginPage* page = window->login_page();
    page->email_field()->setText(QStringLiteral("ana@exemplo.com"));
    page->password_field()->setText(QStringLiteral("x"));
    page->login_button()->click();
    ASSERT_TRUE(wait_for([&] { return page->login_button()->isEnabled(); }));
    EXPECT_EQ(page->status_text().toStdString(), "Falha ao entrar. Verifique seu e-mail e senha.");
    // The log names the kind of failure only, never its text.
    const auto warnings = log.matching("WARNING Login failed: ");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].find("socket closed"), std::string::npos);
    EXPECT_EQ(m_session_changes, 0);
}

TEST_F(MainWindowTest, PasswordResetReportsBack) {
    std::atomic<int> calls{0};
    m_password_reset = [&](const std::string& email) -> std::optional<std::string> {
        ++calls;
        if (email == "sem@rede.com") return "Sem internet. Conecte-se e tente novamente.";
        return std::nullopt;
    };
    auto window = make();
    window->show_login("", "");
    ui::LoginPage* page = window->login_page();
    // Both addresses use the same page, one after the other. As the two expected texts differ, the
    // status left by the first can't satisfy the second. An empty optional gives the page's own
    // success text; a returned string is shown unchanged.
    for (const auto& [email, expected] :
         std::vector<std::pair<QString, std::string>>{
             {QStringLiteral("ana@exemplo.com"), "Enviamos um e-mail de recuperação. Verifique sua caixa de entrada."},
             {QStringLiteral("sem@rede.com"), "Sem internet. Conecte-se e tente novamente."}}) {
        page->email_field()->setText(email);
        page->forgot_button()->click();
        ASSERT_TRUE(wait_for([&] { return page->forgot_button()->isEnabled(); }));
        EXPECT_EQ(page->status_text().toStdString(), expected);
    }
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(MainWindowTest, SidebarCollapsesAndExpandsAgainOnResize) {
    auto window = make();
    window->set_sidebar_collapsed(true);
    EXPECT_EQ(window->sidebar()->width(), 64);
    auto* home = window->nav_button(MainPage::home);
    EXPECT_TRUE(home->text().isEmpty());
    EXPECT_EQ(home->toolTip().toStdString(), "Início");
    EXPECT_EQ(home->iconSize(), QSize(20, 20));
    EXPECT_TRUE(home->property("collapsed").toBool());
    EXPECT_EQ(window->collapse_button()->toolTip().toStdString(), "Expandir sidebar");
    // Read without waiting, so the collapsed state has to be in the file by the time
    // set_sidebar_collapsed() returns.
    EXPECT_TRUE(stored()["sidebar_collapsed"].get<bool>());

    window->toggle_sidebar();
    // Expanding gives 220, while a window that starts expanded is expected to be 240 wide. The two
    // numbers are not interchangeable when the layout is changed.
    EXPECT_EQ(window->sidebar()->width(), 220);
    EXPECT_EQ(home->text().toStdString(), "Início");
    EXPECT_EQ(home->iconSize(), QSize(18, 18));
    EXPECT_FALSE(stored()["sidebar_collapsed"].get<bool>());

    // The window is never narrower than 960, so a resize always expands.
    window->set_sidebar_collapsed(true);
    // The window has to be shown for the resize to be handled as the user would cause it. The
    // expansion isn't expected at once, hence the wait on the next check.
    window->show();
    window->resize(1100, 700);
    ASSERT_TRUE(wait_for([&] { return !window->sidebar_collapsed(); }));
}

TEST_F(MainWindowTest, StoredCollapsedSidebarStartsCollapsed) {
    // make() adds the onboarding keys to this config too, so no dialog or login page gets in the
    // way of the check.
    auto window = make({{"sidebar_collapsed", true}});
    EXPECT_TRUE(window->sidebar_collapsed());
    EXPECT_EQ(window->sidebar()->width(), 64);
}

TEST_F(MainWindowTest, ThemeButtonFlipsAndSavesEachTime) {
    auto window = make({{"theme", "dark"}});
    window->theme_button()->click();
    EXPECT_EQ(window->theme(), ui::Theme::beige);
    // The save may follow the click a little later. Waiting for "beige" before the second click
    // keeps the next save from overwriting it unseen, so both writes are checked.
    ASSERT_TRUE(wait_for([&] { return stored()["theme"] == "beige"; }));
    window->theme_button()->click();
    EXPECT_EQ(window->theme(), ui::Theme::dark);
    ASSERT_TRUE(wait_for([&] { return stored()["theme"] == "dark"; }));
    EXPECT_EQ(m_themes_applied, (std::vector<std::string>{"beige", "dark"}));

    // Anything but the two themes is the dark one.
    window->apply_theme("beige");
    window->apply_theme("light");
    EXPECT_EQ(window->theme(), ui::Theme::dark);
    EXPECT_EQ(m_themes_applied.back(), "dark");
}

TEST_F(MainWindowTest, LogoComesFromTheApplicationFolderOrFallsBack) {
    {
        // The folder of logos doesn't exist yet, so this window has to do with the text symbol.
        // The block ends its life before the files are created, and the second window looks for
        // them afresh.
        auto window = make();
        EXPECT_EQ(window->logo_label()->text().toStdString(), "🎙");
        EXPECT_TRUE(window->logo_picture(ui::Theme::dark).isNull());
    }
    const fs::path dir = m_root / "logos e files design" / "ui logos";
    fs::create_directories(dir);
    // Background of grey 250 with a single dark pixel at (0, 0). The checks below look at that
    // pixel and at (5, 5), which stands for the background. The format has an alpha channel.
    QImage picture(10, 20, QImage::Format_ARGB32);
    picture.fill(QColor(250, 250, 250));
    picture.setPixel(0, 0, qRgb(10, 10, 10));
    // The same picture is saved under both names, so the difference in transparency between the
    // themes can only come from how the window treats the picture, not from the files.
    picture.save(QString::fromStdString((dir / "logo_01-_icone_-_preto-removebg-preview.png").string()));
    picture.save(QString::fromStdString((dir / "logo_01-_icone-_branco-removebg-preview.png").string()));
    auto window = make({{"theme", "beige"}});
    EXPECT_TRUE(window->logo_label()->text().isEmpty());
    EXPECT_EQ(window->logo_label()->pixmap().height(), 42);
    EXPECT_EQ(window->logo_label()->minimumSize(), QSize(42, 42));
    // On beige the near-white background goes; the dark theme keeps it.
    const QImage beige = window->logo_picture(ui::Theme::beige).toImage();
    EXPECT_EQ(qAlpha(beige.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(beige.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(window->logo_picture(ui::Theme::dark).toImage().pixel(5, 5)), 255);
    window->set_sidebar_collapsed(true);
    EXPECT_EQ(window->logo_label()->pixmap().height(), 32);
}

TEST_F(MainWindowTest, ClosingOnlyHides) {
    auto window = make();
    window->show_window();
    ASSERT_TRUE(window->isVisible());
    // close() goes through the window's close handling, as the title bar's button does. The object
    // has to stay usable, since the same window is shown again below.
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->show_window();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, TaskbarPresenceSwitchesTheWindowKind) {
    auto window = make();
    window->show_window();
    // Qt hides a widget when its window flags change, so the window has to show itself again after
    // the switch; the visibility checks in both directions are there for that.
    window->set_show_in_taskbar(false);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window->isVisible());
    window->set_show_in_taskbar(true);
    // Compares the whole window type. Testing for the Qt::Window flag would prove nothing, because
    // Qt::Tool contains that bit too.
    EXPECT_EQ(window->windowType(), Qt::Window);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, StatusRelaysReachTheHomePage) {
    auto window = make();
    ui::HomePage* home = window->home_page();
    window->start_recording();
    EXPECT_EQ(home->status_badge()->text().toStdString(), "Gravando");
    window->set_processing_ui();
    EXPECT_EQ(home->status_badge()->text().toStdString(), "Processando");
    // The error brings a reason with it, and the return to ready has to take it away again, or the
    // page would show "Pronto" beside an old explanation.
    window->set_error_status({core::FailureKind::not_ready, "Faça login para transcrever"});
    EXPECT_EQ(home->status_badge()->text().toStdString(), "Erro");
    EXPECT_EQ(home->reason_text().toStdString(), "Faça login para transcrever");
    EXPECT_TRUE(home->reason_shown());
    window->set_ready_status();
    EXPECT_EQ(home->status_badge()->text().toStdString(), "Pronto");
    EXPECT_FALSE(home->reason_shown());
    // The stored form of the hotkey is turned into a display form: "ctrl+alt+g" becomes "CTRL +
    // ALT + G".
    window->update_mode_info("push_to_talk", "ctrl+alt+g");
    EXPECT_EQ(home->hotkey_text().toStdString(), "CTRL + ALT + G");
}

TEST_F(MainWindowTest, RecordButtonTogglesStartAndStop) {
    int starts = 0;
    int stops = 0;
    // The controller's cycle is what records; the window asks it.
    bool recording = false;
    m_callbacks.on_record = [&] {
        ++starts;
        recording = true;
    };
    m_callbacks.on_stop = [&] {
        ++stops;
        recording = false;
    };
    m_callbacks.is_recording = [&] { return recording; };
    auto window = make();
    window->show_window();
    ui::RecordButton* button = window->home_page()->record_button();
    // The first click finds is_recording() false and calls on_record, which sets the flag; the
    // second finds it true and calls on_stop. The window's own is_recording() follows the same
    // flag after each click.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(window->is_recording());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(window->is_recording());
    // No one called set_processing_ui() here, so the stop itself has to move the page on to the
    // processing status.
    EXPECT_EQ(window->home_page()->status_badge()->text().toStdString(), "Processando");
}

// --- The start-up decision ----------------------------------------------

struct StartCase {
    const char* name;
    // Written without the defaults of make(), so each case states in full what onboarding and
    // token it has.
    json config;
    bool access_token;
    // Value of MURMO_ALLOW_LOCAL_AUTH for the case; empty in the cases without local mode.
    std::optional<std::string> local_env;
    const char* expected;  // "onboarding", "login" or "nothing"
};

// Taken together the cases give the order of the decision. Onboarding comes first: a version below
// 2 leads there even with a good session. Then an empty token, a token whose access token is
// missing, or a "local:" token without local mode leads to the login page. Otherwise the window is
// left alone. The seven cases run twice, once as a hidden start.
TEST_F(MainWindowTest, StartupDecision) {
    const std::vector<StartCase> cases{
        {"fresh data folder", json::object(), true, std::nullopt, "onboarding"},
        {"completed with a session",
         {{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", "supabase:u1"}},
         true, std::nullopt, "nothing"},
        {"older onboarding version",
         {{"onboarding_completed", true}, {"onboarding_version", 1}, {"auth_token", "supabase:u1"}},
         true, std::nullopt, "onboarding"},
        {"completed, no token",
         {{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", ""}},
         true, std::nullopt, "login"},
        {"access token missing from the secret store",
         {{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", "supabase:u1"}},
         false, std::nullopt, "login"},
        {"local token without local mode",
         {{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", "local:ana@x.com"}},
         true, std::nullopt, "login"},
        {"local token in local mode",
         {{"onboarding_completed", true}, {"onboarding_version", 2}, {"auth_token", "local:ana@x.com"}},
         true, std::string("yes"), "nothing"},
    };
    // After a start at sign-in the window stays hidden, except for the
    // onboarding; a sign-in it needs waits on the login page.
    for (const bool hidden : {false, true}) {
        m_started_hidden = hidden;
        for (const StartCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hidden ? ", started at sign-in" : ""));
            // Has to be in place before the window is made and stay until the outcome is read; it
            // lasts for one round of the loop.
            ScopedEnv local("MURMO_ALLOW_LOCAL_AUTH", c.local_env);
            m_has_access_token = c.access_token;
            json config = c.config;
            // Present in each case, so the login page has an address to fill in. The fresh folder
            // case shows that an e-mail alone doesn't count as a completed onboarding.
            config["user_email"] = "ana@exemplo.com";
            auto window = make(config, false);
            if (!hidden) window->show_window();
            // The result is left unchecked on purpose: in the "nothing" cases neither condition
            // comes true, and the full 600 ms pass as the proof that nothing happened.
            wait_for([&] { return window->is_onboarding_active() || window->login_locked(); }, 600);
            const std::string outcome = window->is_onboarding_active() ? "onboarding"
                                        : window->login_locked()       ? "login"
                                                                       : "nothing";
            EXPECT_EQ(outcome, c.expected);
            EXPECT_EQ(window->isVisible(), !hidden || outcome == "onboarding");
            if (outcome == "login") {
                EXPECT_EQ(window->current_page(), MainPage::login);
                EXPECT_EQ(window->login_page()->reason_text().toStdString(), "Sessão expirada. Faça login novamente.");
                EXPECT_EQ(window->login_page()->email_field()->text().toStdString(), "ana@exemplo.com");
            }
            // Ends the dialog before its window is destroyed at the end of the round. accept() is
            // used because reject() counts as leaving the onboarding unfinished, which calls quit.
            if (window->onboarding_dialog()) window->onboarding_dialog()->accept();
        }
    }
}

TEST_F(MainWindowTest, OnboardingSignInCompletesAndTheServicesFollowOnce) {
    std::atomic<int> calls{0};
    m_sign_in = [&](const std::string& email, const std::string& password, bool) -> std::optional<std::string> {
        ++calls;
        if (email == "ana@exemplo.com" && password == "segredo") return std::nullopt;
        return "E-mail ou senha inválidos.";
    };
    auto window = make({{"user_email", "ana@exemplo.com"}}, false);
    window->show_window();
    ASSERT_TRUE(wait_for([&] { return window->is_onboarding_active(); }));
    ui::OnboardingDialog* dialog = window->onboarding_dialog();
    ASSERT_NE(dialog, nullptr);

    // Through the dialog's own controls. Blank fields go nowhere, and the
    // dialog says so in its words.
    dialog->next_button()->click();  // welcome -> account
    // The steps count from 1, so the account is step 2. A blank field has to keep the dialog there
    // without a call to the sign-in, which the count of 0 after the loop confirms.
    for (const auto& [email, password, status] : std::vector<std::array<const char*, 3>>{
             {"  ", "segredo", "Informe seu e-mail para continuar."},
             {"ana@exemplo.com", " ", "Informe sua senha para continuar."}}) {
        dialog->email_field()->setText(QString::fromUtf8(email));
        dialog->password_field()->setText(QString::fromUtf8(password));
        dialog->next_button()->click();
        EXPECT_EQ(dialog->status_text().toStdString(), status);
        EXPECT_EQ(dialog->current_step(), 2);
    }
    EXPECT_EQ(calls.load(), 0);
    // The callback compares the address exactly, and this field isn't changed again. The later
    // attempt with the right password can therefore succeed only if the spaces are cut off.
    dialog->email_field()->setText(QStringLiteral(" ana@exemplo.com "));
    dialog->password_field()->setText(QStringLiteral("outra"));
    dialog->next_button()->click();
    // The status still holds the text about the blank password when the click comes. The click has
    // to clear it, or this wait would end at once and the next check would see the old text.
    ASSERT_TRUE(wait_for([&] { return !dialog->status_text().isEmpty(); }));
    EXPECT_EQ(dialog->status_text().toStdString(), "E-mail ou senha inválidos.");
    EXPECT_EQ(dialog->current_step(), 2);
    // The key may be missing from the file at this point, so it is read with a default; a refused
    // sign-in must not mark the onboarding as done.
    EXPECT_FALSE(stored().value("onboarding_completed", false));

    dialog->password_field()->setText(QStringLiteral("segredo"));
    dialog->next_button()->click();
    ASSERT_TRUE(wait_for([&] { return dialog->current_step() == 3; }));
    // The completion is stored as soon as the sign-in succeeds, while the dialog is still open for
    // the test dictation. Leaving the last step out doesn't bring the onboarding back.
    EXPECT_TRUE(stored()["onboarding_completed"].get<bool>());
    EXPECT_EQ(stored()["onboarding_version"], 2);
    EXPECT_EQ(m_session_changes, 1);
    EXPECT_EQ(window->current_page(), MainPage::home);

    // A test dictation reaches the dialog while it is open.
    window->onboarding_transcription("olá mundo");
    EXPECT_EQ(dialog->result_text().toStdString(), "olá mundo");
    window->onboarding_error("Microfone não disponível");
    EXPECT_EQ(dialog->test_status_text().toStdString(), "Erro: Microfone não disponível");

    dialog->next_button()->click();  // Finalizar
    ASSERT_TRUE(wait_for([&] { return !window->is_onboarding_active(); }));
    // Time for a late quit to be reported: finishing closes the dialog too, and must not be taken
    // for leaving it.
    QTest::qWait(50);
    EXPECT_EQ(m_quits, 0);
}

// The user's own service needs no sign-in; signing in to the account
// chooses the account over it.
TEST_F(MainWindowTest, TheOwnServiceNeedsNoSignInAndASignInSetsItAside) {
    // With the completed config of make(), a missing access token would lead to the login page, as
    // in StartupDecision. Here the chosen service is the only thing that prevents it.
    m_has_access_token = false;
    m_own_service = true;
    m_sign_in = [](const std::string&, const std::string&, bool) -> std::optional<std::string> { return std::nullopt; };
    auto window = make();
    window->show_window();
    // There is no event to wait for when nothing should happen, so a fixed time lets the start-up
    // decision run.
    QTest::qWait(100);
    EXPECT_FALSE(window->login_locked()) << "no expired session to sign in again";
    EXPECT_NE(window->current_page(), MainPage::login);

    window->show_login("Entre para continuar.", "");
    window->login_page()->email_field()->setText(QStringLiteral("ana@exemplo.com"));
    window->login_page()->password_field()->setText(QStringLiteral("certa"));
    window->login_page()->login_button()->click();
    // Looks at the service that make() built from m_own_service, so this also shows that the
    // change reached the object and not just the page.
    ASSERT_TRUE(wait_for([&] { return !m_speech_service->enabled(); }));
}

TEST_F(MainWindowTest, LeavingTheOnboardingUnfinishedQuits) {
    auto window = make(json::object(), false);
    window->show_window();
    ASSERT_TRUE(wait_for([&] { return window->is_onboarding_active(); }));
    window->onboarding_dialog()->reject();
    // The dialog's end is handled through the event loop, so the quit is awaited. Exactly one is
    // expected.
    ASSERT_TRUE(wait_for([&] { return m_quits == 1; }));
    EXPECT_FALSE(window->is_onboarding_active());
}

TEST_F(MainWindowTest, LocalModeOnboardingStoresTheLocalToken) {
    // Capitals and surrounding spaces are accepted in the variable; StartupDecision covers "yes"
    // as another value that turns local mode on.
    ScopedEnv local("MURMO_ALLOW_LOCAL_AUTH", std::string(" TRUE "));
    auto window = make(json::object(), false);
    window->show_window();
    ASSERT_TRUE(wait_for([&] { return window->is_onboarding_active(); }));
    ui::OnboardingDialog* dialog = window->onboarding_dialog();
    dialog->next_button()->click();
    dialog->email_field()->setText(QStringLiteral("Ana@Exemplo.com"));
    ASSERT_NE(dialog->local_mode_button(), nullptr);
    // No password is typed and m_sign_in is left empty, so local mode has to finish without the
    // session's sign-in. It also skips the test dictation: the onboarding ends with this click.
    dialog->local_mode_button()->click();
    ASSERT_TRUE(wait_for([&] { return !window->is_onboarding_active(); }));
    const json config = stored();
    // The token is "local:" plus the address in lower case, while user_email keeps the capitals as
    // typed. Code that compares the two has to allow for that.
    EXPECT_EQ(config["auth_token"], "local:ana@exemplo.com");
    EXPECT_EQ(config["user_email"], "Ana@Exemplo.com");
    EXPECT_TRUE(config["remember_me"].get<bool>());
    EXPECT_TRUE(config["onboarding_completed"].get<bool>());
    EXPECT_EQ(m_session_changes, 1);
    QTest::qWait(50);
    EXPECT_EQ(m_quits, 0);
}

} // namespace
} // namespace murmo::test

namespace murmo::test {
namespace {

// The pages of the history, the statistics and the settings inside the
// window: switching refreshes them, the settings page's account buttons,
// hotkey editor and update buttons reach the controller, downloads and
// themes reach the pages.
TEST_F(MainWindowTest, TheSettingsPageReachesTheControllerThroughTheWindow) {
    std::vector<bool> hotkey_enabled;
    std::vector<std::string> updates;
    m_callbacks.hotkey_enabled = [&](bool enabled) { hotkey_enabled.push_back(enabled); };
    m_callbacks.update_check = [&] { updates.emplace_back("check"); };
    m_callbacks.update_download = [&] { updates.emplace_back("download"); };
    auto window = make({{"user_email", "ana@example.com"}, {"update_available_version", "99.0"}});
    ui::SettingsPage& page = *window->settings_page();

    // Shown on switching: the account state as stored now.
    m_settings->set(storage::key::user_email, "bia@example.com");
    window->switch_to(MainPage::settings);
    EXPECT_EQ(page.account_label()->text().toStdString(), "bia@example.com");

    // "Entrar": the login page with its reason and the e-mail, not locked.
    page.login_button()->click();
    EXPECT_EQ(window->current_page(), MainPage::login);
    EXPECT_FALSE(window->login_locked());
    EXPECT_EQ(window->login_page()->reason_text().toStdString(), "Entre para continuar.");
    EXPECT_EQ(window->login_page()->email_field()->text().toStdString(), "bia@example.com");
    // "Sair da conta": the session is forgotten once, the e-mail kept, and
    // the user told.
    window->switch_to(MainPage::settings);
    page.logout_button()->click();
    // The sign-out runs through the session, so its signal is awaited. The count was 0 until now:
    // opening the login page changes no session.
    ASSERT_TRUE(wait_for([&] { return m_session_changes == 1; }));
    EXPECT_EQ(m_clears.load(), 1);
    EXPECT_EQ(m_notices, std::vector<std::string>{"Conta|Sessão encerrada com sucesso."});

    // The hotkey editor pauses the listener while it is open.
    page.change_hotkey();
    ASSERT_NE(page.hotkey_dialog(), nullptr);
    page.hotkey_dialog()->field()->setText(QStringLiteral("ctrl+alt"));
    page.hotkey_dialog()->save();
    QApplication::processEvents();
    // One false on opening and one true on closing. Without the second, the listener would stay
    // paused after the editor is gone.
    EXPECT_EQ(hotkey_enabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(stored()["hotkey"], "ctrl+alt");

    // Update buttons and the download's progress.
    page.download_button()->click();
    page.check_button()->click();
    EXPECT_EQ(updates, (std::vector<std::string>{"download", "check"}));
    window->on_update_download_started("99.0");
    EXPECT_TRUE(page.download_in_progress());
    window->on_update_download_progress(40);
    EXPECT_EQ(page.progress_bar()->value(), 40);
    // A failure ends the progress state and puts the given reason in the status label unchanged.
    window->on_update_download_failed("sem rede");
    EXPECT_FALSE(page.download_in_progress());
    EXPECT_EQ(page.update_status_label()->text().toStdString(), "sem rede");

    // The side bar's theme button: the settings switch and the chart follow.
    const bool light = page.toggle_row(storage::key::theme.key)->is_checked();
    window->toggle_theme();
    EXPECT_NE(page.toggle_row(storage::key::theme.key)->is_checked(), light);
    EXPECT_EQ(window->stats_page()->theme(), window->theme());
}

TEST_F(MainWindowTest, SwitchingToTheHistoryReloadsItAndItsEmptyStateLeadsHome) {
    auto window = make();
    ui::HistoryPage& history = *window->history_page();
    // Building the window may already have loaded the page, so the count is compared with this
    // starting point: switching has to add exactly one load.
    const int loads = history.full_loads();
    window->switch_to(MainPage::history);
    EXPECT_EQ(history.full_loads(), loads + 1);
    ASSERT_NE(history.empty_state_button(), nullptr) << "no history store: the empty page";
    history.empty_state_button()->click();
    EXPECT_EQ(window->current_page(), MainPage::home);
}

// Both pages show the store as it is, whichever page or thread changed it:
// a clear on either page reaches the other at once, hidden or not; entries
// a dictation or the offline queue add (on their own threads) show when
// the page shows, and within a moment while it is visible.
TEST_F(MainWindowTest, BothPagesFollowTheStoreWhoeverChangedIt) {
    // Declared before the window, so the store outlives the pages that read it through m_history.
    HistoryWorld world;
    world.add(3);
    m_history = world.history.get();
    auto window = make();
    window->show();
    ui::HomePage& home = *window->home_page();
    ui::HistoryPage& history = *window->history_page();
    // Adds from a real second thread and joins it. On return the entry is in the store, but the
    // main thread has processed no events, so a page can't have heard of it through the event loop
    // yet.
    const auto add_elsewhere = [&world](const std::string& text) {
        std::thread([&world, text] { world.history->add(text, std::nullopt, 1.0); }).join();
    };
    // The clear buttons open a modal input dialog that blocks click() until it ends, so the
    // confirming word is typed from a timer. The answerer is handed out by pointer because its
    // QTimer member can't be copied or moved; it has to live as long as the click does, hence the
    // small blocks around its uses.
    const auto confirm = [] {
        return std::make_unique<ModalAnswerer>([](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            if (input == nullptr) return false;
            input->setTextValue(QStringLiteral("LIMPAR"));
            input->accept();
            return true;
        });
    };
    ASSERT_EQ(home.preview_items().size(), 3u);

    // Cleared on the history page: the hidden home page is empty at once.
    window->switch_to(MainPage::history);
    ASSERT_EQ(history.cards().size(), 3u);
    {
        const auto answerer = confirm();
        history.clear_button()->click();
    }
    EXPECT_TRUE(history.cards().empty());
    // No wait between the click and these checks: the hidden page has to be told of a clear
    // directly, not on its next showing.
    EXPECT_TRUE(home.preview_items().empty());
    EXPECT_TRUE(home.empty_state_shown());
    EXPECT_EQ(home.count_text(), QString());

    // Added elsewhere while the home page is hidden: there when it shows.
    add_elsewhere("ditado um");
    add_elsewhere("ditado dois");
    // A hidden page is left as it is when entries are added; the two new ones are read by the
    // switch on the next line. The newest comes first.
    EXPECT_TRUE(home.preview_items().empty());
    window->switch_to(MainPage::home);
    ASSERT_EQ(home.preview_items().size(), 2u);
    EXPECT_EQ(home.preview_items().front()->full_text(), QStringLiteral("ditado dois"));
    EXPECT_FALSE(home.empty_state_shown());

    // And while it is visible, within a moment.
    add_elsewhere("ditado três");
    EXPECT_TRUE(wait_for([&] { return home.preview_items().size() == 3u; }));
    EXPECT_EQ(home.preview_items().front()->full_text(), QStringLiteral("ditado três"));
    EXPECT_EQ(home.count_text(), QStringLiteral("3 de 3"));

    // The history page follows the same way, keeping its search.
    window->switch_to(MainPage::history);
    ASSERT_EQ(history.cards().size(), 3u);
    history.search_field()->setText(QStringLiteral("ditado"));
    history.refresh();
    add_elsewhere("ditado quatro");
    add_elsewhere("outra coisa");
    // The store now holds five entries, and "ditado" matches four of them. A fifth card would mean
    // that the reload dropped the search, and the first card is "ditado quatro" although "outra
    // coisa" is newer.
    EXPECT_TRUE(wait_for([&] { return history.cards().size() == 4u; }));
    EXPECT_EQ(history.cards().front()->full_text(), QStringLiteral("ditado quatro"));

    // Cleared on the home page: the hidden history page is empty at once.
    window->switch_to(MainPage::home);
    {
        const auto answerer = confirm();
        home.clear_button()->click();
    }
    EXPECT_TRUE(home.preview_items().empty());
    EXPECT_TRUE(history.cards().empty());
    EXPECT_EQ(history.count_label()->text(), QStringLiteral("0 transcrições"));
}

} // namespace
} // namespace murmo::test
