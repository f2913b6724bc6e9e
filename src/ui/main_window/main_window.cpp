/*
 * Builds the main window from a sidebar and a stack of pages, and ties them to the settings,
 * session, history and callbacks in the MainWindowContext. Pages change through switch_to, which
 * applies the login lock, reloads what needs to be current and keeps the sidebar buttons in step.
 * The window doesn't record by itself: it asks the is_recording callback, calls on_record or
 * on_stop and shows the matching status on the home page. A theme change runs through apply_theme,
 * which restyles the application first and then the parts that hold colours of their own.
 * Settings, session and callbacks may be absent, and their uses are guarded.
 */
#include "ui/main_window/main_window.h"
#include "ui/main_window/main_window_nav.h"

#include "base/logging.h"
#include "base/text.h"
#include "core/app/host_system.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/status_pill.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/stats_page.h"
#include "ui/pages/support_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include <filesystem>
#include <utility>

namespace murmo::ui {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;

constexpr auto log = &base::component_logger<"ui.main_window">;

QString qs(const std::string& text) { return QString::fromStdString(text); }

using detail::kNavPages;

// A page in a frameless scroll area that gives it its whole width and at
// least the height it needs.
QScrollArea* scrollable(QWidget* page, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    // The area takes ownership of the page. From here on the area is what belongs in the stack,
    // not the page itself.
    area->setWidget(page);
    return area;
}

// Placeholder text is drawn from the palette, which style sheets leave alone.
void set_placeholder_colour(const Palette& colors) {
    // Starts from the application's current palette and replaces one role, so the other colours
    // stay as they are.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::PlaceholderText, colors.color(ColorRole::foreground_dim));
    QApplication::setPalette(palette);
}

} // namespace

MainWindow::MainWindow(core::MainWindowContext context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("mainWindow"));
    // Settled before the pages are built, because StatsPage receives m_theme in its constructor.
    // Without settings, m_theme keeps its initial value.
    if (m_context.settings != nullptr) m_theme = theme_from_name(storage::to_text(m_context.settings->get(key::theme)));
    m_colors = get_colors(m_theme);
    set_placeholder_colour(m_colors);

    setWindowTitle(QStringLiteral("MURMO - Voice Transcription"));
    resize(980, 640);
    setMinimumSize(960, 600);
    // Windows takes its own icon format first; elsewhere the picture.
    const bool windows = core::runs_on_windows();
    // Tries both names in order and takes the first that exists: app.ico then app.png on Windows,
    // the reverse elsewhere. With neither file, the window sets no icon.
    for (const char* name : {windows ? "app.ico" : "app.png", windows ? "app.png" : "app.ico"}) {
        const fs::path icon = m_context.root_dir / "assets" / "icons" / name;
        std::error_code error;
        // The overload with an error code reports an unreadable path as "not a file" instead of
        // throwing out of the constructor.
        if (fs::is_regular_file(icon, error)) {
            setWindowIcon(QIcon(qs(storage::path_to_utf8(icon))));
            break;
        }
    }

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    build_sidebar();
    row->addWidget(m_sidebar);
    // Has to exist before build_pages, which gives it to the pages as their parent.
    m_stack = new QStackedWidget(central);
    row->addWidget(m_stack, 1);
    setCentralWidget(central);
    build_pages();

    refresh_logo();
    refresh_icons();
    // Needs both the pages and the sidebar buttons, since switch_to uses them without a null
    // check.
    switch_to(MainPage::home);
    if (m_context.settings != nullptr && m_context.settings->get(key::sidebar_collapsed)) {
        set_sidebar_collapsed(true);
    }

    // Without a session none of these signals is connected, so decide_start is not reached from
    // here. The window is the context of each connection, so they end with it.
    if (core::SessionFlow* session = m_context.session) {
        connect(session, &core::SessionFlow::sign_in_finished, this,
                [this](core::SignInOrigin origin, const std::optional<std::string>& error) {
                    on_sign_in_finished(origin, error);
                });
        connect(session, &core::SessionFlow::password_reset_finished, this,
                [this](core::SignInOrigin origin, const std::optional<std::string>& error) {
                    on_password_reset_finished(origin, error);
                });
        connect(session, &core::SessionFlow::stored_session_checked, this,
                [this](bool signed_in) { decide_start(signed_in); });
    }
    // The window holds the focus when it first shows, so no control wears a
    // focus ring before the keyboard is used; Tab goes to the first one.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    // Runs once control is back in the event loop, so the constructor has finished before any
    // onboarding opens.
    QTimer::singleShot(0, this, [this] { maybe_show_onboarding(); });
}

MainWindow::~MainWindow() {
    if (m_onboarding) {
        // Cleared before the delete, so that whatever the deletion sets off finds the onboarding
        // over. Deleting the dialog here also means that the window's members still exist while it
        // goes.
        m_onboarding_active = false;
        delete m_onboarding.data();
    }
}

void MainWindow::build_pages() {
    m_home = new HomePage(m_context.settings, m_context.history, m_stack);
    m_home->record_button()->set_click_callback([this] { record_clicked(); });
    m_home->set_recording_query([this] { return is_recording(); });
    m_home->connect_actions([page = m_home] { page->open_mic_test(); });
    m_home->set_microphone_probe(m_context.microphone_probe);
    connect(m_home, &HomePage::history_page_requested, this, [this] { switch_to(MainPage::history); });

    m_history = new HistoryPage(m_context.history, m_stack);
    connect(m_history, &HistoryPage::home_requested, this, [this] { switch_to(MainPage::home); });
    m_stats = new StatsPage(m_context.history, m_theme, m_stack);

    // The page hands a theme choice back by name through the callback; apply_theme then calls the
    // page's set_theme in turn.
    m_settings_page =
        new SettingsPage(m_context.settings, [this](const std::string& theme) { apply_theme(theme); }, m_stack,
                         m_context.speech_service);
    const core::MainWindowCallbacks& callbacks = m_context.callbacks;
    m_settings_page->set_update_callbacks(callbacks.update_check, callbacks.update_open, callbacks.update_download,
                                          callbacks.update_install);
    connect(m_settings_page, &SettingsPage::logout_requested, this, [this] {
        // Signing out is left to the session; without one, the request does nothing.
        if (m_context.session != nullptr) m_context.session->sign_out();
    });
    connect(m_settings_page, &SettingsPage::login_page_requested, this, [this] { open_login_from_settings(); });
    // Keys pressed in the hotkey editor must not start a dictation.
    connect(m_settings_page, &SettingsPage::hotkey_editing, this, [this](bool editing) {
        // The flag is turned round: the start of editing passes false and the end passes true,
        // which gives the hotkey back.
        if (m_context.callbacks.hotkey_enabled) m_context.callbacks.hotkey_enabled(!editing);
    });

    m_login = new LoginPage(m_stack);
    connect(m_login, &LoginPage::login_requested, this, [this](const LoginRequest& r) { on_login_requested(r); });
    connect(m_login, &LoginPage::password_reset_requested, this,
            [this](const QString& email) { on_password_reset_requested(email); });

    m_support = new SupportPage(m_stack);
    // A copy of the callback goes into the lambda, so the support page doesn't depend on
    // m_context. Without a callback the page is still built, just with nothing to submit through.
    if (auto submit = m_context.callbacks.submit_support) {
        try {
            m_support->set_submit_callback([submit](const SupportPayload& payload) -> std::optional<SupportResult> {
                core::SupportTicketRequest request;
                request.subject = payload.subject.toStdString();
                request.message = payload.message.toStdString();
                request.name = payload.name.toStdString();
                request.email = payload.email.toStdString();
                request.phone = payload.phone.toStdString();
                // Runs the submission within this call and returns its outcome, so the optional
                // returned here always holds a result.
                const core::SupportTicketOutcome outcome = submit(request);
                return SupportResult{outcome.sent, qs(outcome.text)};
            });
        } catch (const std::exception& e) {
            log()->warn("Failed to set support submit callback\n{}", e.what());
        }
    }

    // The account pages scroll when the window is lower than their content.
    m_login_scroll = scrollable(m_login, m_stack);
    m_support_scroll = scrollable(m_support, m_stack);
    // The order carries no meaning for switch_to, which picks a page by its widget and not by its
    // index.
    for (QWidget* page : std::initializer_list<QWidget*>{m_home, m_history, m_settings_page, m_stats, m_login_scroll,
                                                          m_support_scroll}) {
        m_stack->addWidget(page);
    }
}

QWidget* MainWindow::page_widget(MainPage page) const {
    // Support and login answer with their scroll areas, because those are what the stack holds;
    // setCurrentWidget needs a widget that is in the stack. The null after the switch makes
    // switch_to do nothing.
    switch (page) {
    case MainPage::home: return m_home;
    case MainPage::history: return m_history;
    case MainPage::settings: return m_settings_page;
    case MainPage::stats: return m_stats;
    case MainPage::support: return m_support_scroll;
    case MainPage::login: return m_login_scroll;
    }
    return nullptr;
}

// --- Pages ---------------------------------------------------------------

void MainWindow::switch_to(MainPage page) {
    // While locked, a request for any page ends at the login: switch_to(MainPage::history) shows
    // the login page, and m_current_page and the callback get MainPage::login as well.
    if (m_login_locked) page = MainPage::login;
    QWidget* widget = page_widget(page);
    if (widget == nullptr) return;
    // Reloaded before it shows, so showing finds nothing new to load.
    if (page == MainPage::settings) m_settings_page->refresh_account_state();
    if (page == MainPage::history) m_history->refresh();
    m_stack->setCurrentWidget(widget);
    m_current_page = page;
    // Button i belongs to kNavPages[i], so m_nav must keep the same order and have at least as
    // many entries.
    for (std::size_t i = 0; i < kNavPages.size(); ++i) m_nav[i]->setChecked(kNavPages[i] == page);
    if (m_page_changed) {
        // The page has already changed by now; a callback that throws is logged and doesn't undo
        // it.
        try {
            m_page_changed(page);
        } catch (const std::exception& e) {
            log()->warn("Failed to run page changed callback\n{}", e.what());
        }
    }
}

void MainWindow::set_page_changed_callback(std::function<void(MainPage)> callback) {
    m_page_changed = std::move(callback);
}

void MainWindow::set_login_lock(bool locked) {
    // Only sets the flag and the buttons. Locking doesn't bring up the login page and unlocking
    // doesn't leave it, so the caller follows with switch_to.
    m_login_locked = locked;
    for (IconNavButton* button : m_nav) button->setEnabled(!locked);
    m_collapse_button->setEnabled(!locked);
}

void MainWindow::show_window() {
    // Clears just the minimized bit, so a window that was maximized before comes back maximized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::show_login(const std::string& reason, const std::string& prefill_email) {
    show_window();
    lock_to_login(reason, prefill_email);
}

void MainWindow::lock_to_login(const std::string& reason, const std::string& prefill_email) {
    // The window isn't shown here, so the lock also works while it is hidden; show_login is the
    // variant that brings it to the front.
    set_login_lock(true);
    switch_to(MainPage::login);
    m_login->set_reason(qs(reason));
    m_login->set_prefill_email(qs(prefill_email));
}

void MainWindow::open_login_from_settings() {
    m_settings_page->refresh_account_state();
    m_login->set_reason(QStringLiteral("Entre para continuar."));
    m_login->set_prefill_email(
        m_context.settings != nullptr ? qs(base::trim(m_context.settings->get(key::user_email))) : QString());
    // Sets no lock, unlike lock_to_login: the user came here by choice and can go back to another
    // page, unless a lock was already in place.
    switch_to(MainPage::login);
}

bool MainWindow::is_visible() const { return isVisible(); }

bool MainWindow::is_minimized() const { return isMinimized(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // A closed window is only hidden (it is never deleted on close, and the
    // application does not end with its last window): the application lives
    // on in the tray.
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const int width = event->size().width();
    // Both branches check the present state, so dragging the window's edge calls
    // set_sidebar_collapsed only when the width crosses kResponsiveWidth, not on each resize
    // event.
    if (width < kResponsiveWidth && !m_sidebar_collapsed) {
        set_sidebar_collapsed(true);
    } else if (width >= kResponsiveWidth && m_sidebar_collapsed) {
        set_sidebar_collapsed(false);
    }
}

void MainWindow::set_show_in_taskbar(bool show) {
    // m_taskbar_shown is empty until the first call, so that call applies the flags whichever
    // value it brings; later calls with the same value do nothing.
    if (m_taskbar_shown && *m_taskbar_shown == show) return;
    m_taskbar_shown = show;
    // Read before hide(), because setWindowFlags leaves the window hidden and it must come back
    // only if the user had it open. A hidden window stays hidden.
    const bool was_visible = isVisible();
    hide();
    Qt::WindowFlags flags = show ? (Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                    Qt::WindowCloseButtonHint | Qt::WindowTitleHint)
                                 : (Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowTitleHint);
    // The Qt::Tool type is what keeps the window out of the taskbar; Qt::Window gives it a normal
    // entry.
    setWindowFlags(flags);
    if (was_visible) show_window();
}
// --- Theme ---------------------------------------------------------------

void MainWindow::apply_theme(const std::string& name) {
    // Any name other than "beige" means dark, so an unknown name can't leave the window without a
    // theme.
    const Theme theme = name == "beige" ? Theme::beige : Theme::dark;
    if (theme == m_theme) return;
    m_theme = theme;
    m_colors = get_colors(theme);
    // The application's own way of applying a theme takes precedence; the style sheet is set
    // directly only when none was given.
    if (m_context.apply_theme) {
        m_context.apply_theme(std::string(theme_name(theme)));
    } else {
        qApp->setStyleSheet(get_stylesheet(theme));
    }
    set_placeholder_colour(m_colors);
    refresh_logo();
    refresh_icons();
    try {
        m_settings_page->set_theme(theme);
        m_home->set_theme(theme);
        m_stats->set_theme(theme);
    } catch (const std::exception& e) {
        log()->debug("A page kept its theme\n{}", e.what());
    }
    // The home status was drawn with a colour of the old theme, so it is written again. During a
    // recording this is skipped, as it would replace "Gravando" with "Pronto".
    if (!is_recording()) set_ready_status();
}

void MainWindow::toggle_theme() {
    apply_theme(m_theme == Theme::dark ? "beige" : "dark");
    if (m_context.settings != nullptr) {
        // Reads m_theme after apply_theme has switched it, so a toggle from dark stores beige.
        // apply_theme itself stores nothing.
        m_context.settings->set(key::theme, storage::parse_theme(theme_name(m_theme)).value_or(storage::Theme::dark));
        save_settings_later();
    }
}

void MainWindow::save_settings_later() {
    // The click returns first and the file is written from the event loop. The timer is bound to
    // the window: if the window is destroyed before then, this save doesn't happen.
    QTimer::singleShot(0, this, [this] {
        if (m_context.settings != nullptr) m_context.settings->save();
    });
}

// --- Status relays -------------------------------------------------------

void MainWindow::set_home_status(const QString& primary, const QString& secondary, ColorRole role) {
    try {
        // name() gives the colour as "#rrggbb", without its alpha. A page that throws keeps its
        // old status, and the recording flow goes on.
        m_home->set_status(primary, secondary, m_colors.color(role).name());
    } catch (const std::exception& e) {
        log()->debug("Home page kept its status\n{}", e.what());
    }
}

bool MainWindow::is_recording() const {
    // A missing callback counts as not recording, so a click on the button then takes the start
    // branch.
    return m_context.callbacks.is_recording && m_context.callbacks.is_recording();
}

void MainWindow::start_recording() {
    // Only changes the display; record_clicked makes the call that starts the recording.
    // stop_recording, by contrast, does both.
    set_home_status(QStringLiteral("Gravando"), QStringLiteral("Capturando áudio"), ColorRole::recording);
}

void MainWindow::stop_recording() {
    set_processing_ui();
    if (m_context.callbacks.on_stop) m_context.callbacks.on_stop();
}

void MainWindow::record_clicked() {
    if (!is_recording()) {
        // The status comes before the callback, so if on_record sets another one before it
        // returns, such as an error, that one stays on screen.
        start_recording();
        if (m_context.callbacks.on_record) m_context.callbacks.on_record();
    } else {
        stop_recording();
    }
}

void MainWindow::set_ready_status() {
    set_home_status(QStringLiteral("Pronto"), QStringLiteral("Aguardando áudio"), ColorRole::success);
}

void MainWindow::set_processing_ui() {
    set_home_status(QStringLiteral("Processando"), QStringLiteral("Convertendo áudio"), ColorRole::processing);
}

void MainWindow::set_idle_ui() { set_ready_status(); }

void MainWindow::set_error_status(const core::FailureReason& failure) {
    set_home_status(QStringLiteral("Erro"), qs(failure.text), ColorRole::error);
}

void MainWindow::update_transcription(const std::string& text) {
    try {
        m_home->set_transcription(qs(text));
    } catch (const std::exception& e) {
        log()->debug("Home page kept its preview\n{}", e.what());
    }
}

void MainWindow::set_level(float level) { m_home->status_badge()->set_level(level); }

void MainWindow::update_mode_info(const std::string& mode, const std::string& hotkey) {
    m_home->update_mode_info(qs(mode), qs(hotkey));
}

// --- Update download, as the settings page follows it --------------------

void MainWindow::on_update_download_started(const std::string& version) {
    // This relay and the ones after it convert the text where needed and pass the event on. They
    // keep nothing about the download in the window, so the page sees the events in the order the
    // caller sends them.
    m_settings_page->on_update_download_started(qs(version));
}

void MainWindow::on_update_download_progress(int percent) { m_settings_page->on_update_download_progress(percent); }

void MainWindow::on_update_download_completed(const std::string& path) {
    m_settings_page->on_update_download_completed(qs(path));
}

void MainWindow::on_update_download_failed(const std::string& message) {
    m_settings_page->on_update_download_failed(qs(message));
}

} // namespace murmo::ui
