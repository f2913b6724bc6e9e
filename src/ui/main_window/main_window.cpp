#include "ui/main_window/main_window.h"

#include "base/logging.h"
#include "base/text.h"
#include "core/app/host_system.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"
#include "ui/components/accessibility.h"
#include "ui/components/icon_font.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/kit_style.h"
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
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>

namespace murmo::ui {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;

constexpr auto log = &base::component_logger<"ui.main_window">;

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr std::array<MainPage, 5> kNavPages{MainPage::home, MainPage::history, MainPage::settings, MainPage::stats,
                                             MainPage::support};

QString nav_label(MainPage page) {
    switch (page) {
    case MainPage::home: return QStringLiteral("Início");
    case MainPage::history: return QStringLiteral("Histórico");
    case MainPage::settings: return QStringLiteral("Configurações");
    case MainPage::stats: return QStringLiteral("Estatísticas");
    case MainPage::support: return QStringLiteral("Suporte");
    case MainPage::login: break;
    }
    return {};
}

Glyph nav_glyph(MainPage page) {
    switch (page) {
    case MainPage::home: return Glyph::microphone;
    case MainPage::history: return Glyph::history;
    case MainPage::settings: return Glyph::cog;
    case MainPage::stats: return Glyph::chart_bar;
    case MainPage::support: return Glyph::life_ring;
    case MainPage::login: break;
    }
    return Glyph::microphone;
}

constexpr int kOnboardingVersion = 2;

// The pictures of the brand row, in the application folder.
fs::path logo_path(const fs::path& root, Theme theme) {
    return root / "logos e files design" / "ui logos" /
           (theme == Theme::beige ? "logo_01-_icone_-_preto-removebg-preview.png"
                                  : "logo_01-_icone-_branco-removebg-preview.png");
}

// A page in a frameless scroll area that gives it its whole width and at
// least the height it needs.
QScrollArea* scrollable(QWidget* page, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(page);
    return area;
}

// Placeholder text is drawn from the palette, which style sheets leave alone.
void set_placeholder_colour(const Palette& colors) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::PlaceholderText, colors.color(ColorRole::foreground_dim));
    QApplication::setPalette(palette);
}

} // namespace

MainWindow::MainWindow(core::MainWindowContext context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("mainWindow"));
    if (m_context.settings != nullptr) m_theme = theme_from_name(storage::to_text(m_context.settings->get(key::theme)));
    m_colors = get_colors(m_theme);
    set_placeholder_colour(m_colors);

    setWindowTitle(QStringLiteral("MURMO - Voice Transcription"));
    resize(980, 640);
    setMinimumSize(960, 600);
    // Windows takes its own icon format first; elsewhere the picture.
    const bool windows = core::runs_on_windows();
    for (const char* name : {windows ? "app.ico" : "app.png", windows ? "app.png" : "app.ico"}) {
        const fs::path icon = m_context.root_dir / "assets" / "icons" / name;
        std::error_code error;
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
    m_stack = new QStackedWidget(central);
    row->addWidget(m_stack, 1);
    setCentralWidget(central);
    build_pages();

    refresh_logo();
    refresh_icons();
    switch_to(MainPage::home);
    if (m_context.settings != nullptr && m_context.settings->get(key::sidebar_collapsed)) {
        set_sidebar_collapsed(true);
    }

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
    QTimer::singleShot(0, this, [this] { maybe_show_onboarding(); });
}

MainWindow::~MainWindow() {
    if (m_onboarding) {
        m_onboarding_active = false;
        delete m_onboarding.data();
    }
}

void MainWindow::build_sidebar() {
    m_sidebar = new QFrame(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFixedWidth(240);
    m_sidebar_layout = new QVBoxLayout(m_sidebar);
    m_sidebar_layout->setContentsMargins(16, 20, 16, 20);
    m_sidebar_layout->setSpacing(8);

    auto* brand = new QHBoxLayout();
    brand->setSpacing(10);
    m_logo = new QLabel(m_sidebar);
    m_logo->setObjectName(QStringLiteral("brandLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    brand->addWidget(m_logo, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_brand_title = new QLabel(QStringLiteral("MURMO"), m_sidebar);
    m_brand_title->setObjectName(QStringLiteral("brandTitle"));
    brand->addWidget(m_brand_title);
    brand->addStretch();
    m_sidebar_layout->addLayout(brand);
    m_sidebar_layout->addSpacing(6);

    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        const MainPage page = kNavPages[i];
        auto* button = new IconNavButton(nav_label(page), {}, true, m_sidebar);
        button->setProperty("fullText", nav_label(page));
        button->setToolTip(nav_label(page));
        button->setAccessibleName(nav_label(page));
        connect(button, &QPushButton::clicked, this, [this, page] { switch_to(page); });
        m_nav[i] = button;
        m_sidebar_layout->addWidget(button);
    }
    m_sidebar_layout->addStretch();

    m_footer = new QBoxLayout(QBoxLayout::LeftToRight);
    m_footer->setContentsMargins(0, 8, 0, 0);
    m_footer->setSpacing(8);
    m_theme_button = new QPushButton(m_sidebar);
    m_theme_button->setObjectName(QStringLiteral("iconButton"));
    m_theme_button->setFixedSize(32, 32);
    m_theme_button->setToolTip(QStringLiteral("Alternar tema"));
    m_theme_button->setAccessibleName(QStringLiteral("Alternar tema"));
    make_keyboard_button(m_theme_button);
    connect(m_theme_button, &QPushButton::clicked, this, [this] { toggle_theme(); });
    m_collapse_button = new QPushButton(m_sidebar);
    m_collapse_button->setObjectName(QStringLiteral("iconButton"));
    m_collapse_button->setFixedSize(32, 32);
    m_collapse_button->setToolTip(QStringLiteral("Recolher sidebar"));
    m_collapse_button->setAccessibleName(QStringLiteral("Recolher sidebar"));
    make_keyboard_button(m_collapse_button);
    connect(m_collapse_button, &QPushButton::clicked, this, [this] { toggle_sidebar(); });
    m_footer->addWidget(m_theme_button);
    m_footer->addWidget(m_collapse_button);
    m_footer->addStretch();
    m_sidebar_layout->addLayout(m_footer);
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

    m_settings_page =
        new SettingsPage(m_context.settings, [this](const std::string& theme) { apply_theme(theme); }, m_stack);
    const core::MainWindowCallbacks& callbacks = m_context.callbacks;
    m_settings_page->set_update_callbacks(callbacks.update_check, callbacks.update_open, callbacks.update_download,
                                          callbacks.update_install);
    connect(m_settings_page, &SettingsPage::logout_requested, this, [this] {
        if (m_context.session != nullptr) m_context.session->sign_out();
    });
    connect(m_settings_page, &SettingsPage::login_page_requested, this, [this] { open_login_from_settings(); });
    // Keys pressed in the hotkey editor must not start a dictation.
    connect(m_settings_page, &SettingsPage::hotkey_editing, this, [this](bool editing) {
        if (m_context.callbacks.hotkey_enabled) m_context.callbacks.hotkey_enabled(!editing);
    });

    m_login = new LoginPage(m_stack);
    connect(m_login, &LoginPage::login_requested, this, [this](const LoginRequest& r) { on_login_requested(r); });
    connect(m_login, &LoginPage::password_reset_requested, this,
            [this](const QString& email) { on_password_reset_requested(email); });

    m_support = new SupportPage(m_stack);
    if (auto submit = m_context.callbacks.submit_support) {
        try {
            m_support->set_submit_callback([submit](const SupportPayload& payload) -> std::optional<SupportResult> {
                core::SupportTicketRequest request;
                request.subject = payload.subject.toStdString();
                request.message = payload.message.toStdString();
                request.name = payload.name.toStdString();
                request.email = payload.email.toStdString();
                request.phone = payload.phone.toStdString();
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
    for (QWidget* page : std::initializer_list<QWidget*>{m_home, m_history, m_settings_page, m_stats, m_login_scroll,
                                                          m_support_scroll}) {
        m_stack->addWidget(page);
    }
}

QWidget* MainWindow::page_widget(MainPage page) const {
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

IconNavButton* MainWindow::nav_button(MainPage page) const {
    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        if (kNavPages[i] == page) return m_nav[i];
    }
    return nullptr;
}

// --- Pages ---------------------------------------------------------------

void MainWindow::switch_to(MainPage page) {
    if (m_login_locked) page = MainPage::login;
    QWidget* widget = page_widget(page);
    if (widget == nullptr) return;
    // Reloaded before it shows, so showing finds nothing new to load.
    if (page == MainPage::settings) m_settings_page->refresh_account_state();
    if (page == MainPage::history) m_history->refresh();
    m_stack->setCurrentWidget(widget);
    m_current_page = page;
    for (std::size_t i = 0; i < kNavPages.size(); ++i) m_nav[i]->setChecked(kNavPages[i] == page);
    if (m_page_changed) {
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
    m_login_locked = locked;
    for (IconNavButton* button : m_nav) button->setEnabled(!locked);
    m_collapse_button->setEnabled(!locked);
}

void MainWindow::show_window() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::show_login(const std::string& reason, const std::string& prefill_email) {
    set_login_lock(true);
    show_window();
    switch_to(MainPage::login);
    m_login->set_reason(qs(reason));
    m_login->set_prefill_email(qs(prefill_email));
}

void MainWindow::open_login_from_settings() {
    m_settings_page->refresh_account_state();
    m_login->set_reason(QStringLiteral("Entre para continuar."));
    m_login->set_prefill_email(
        m_context.settings != nullptr ? qs(base::trim(m_context.settings->get(key::user_email))) : QString());
    switch_to(MainPage::login);
}

bool MainWindow::is_visible() const { return isVisible(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // A closed window is only hidden (it is never deleted on close, and the
    // application does not end with its last window): the application lives
    // on in the tray.
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const int width = event->size().width();
    if (width < kResponsiveWidth && !m_sidebar_collapsed) {
        set_sidebar_collapsed(true);
    } else if (width >= kResponsiveWidth && m_sidebar_collapsed) {
        set_sidebar_collapsed(false);
    }
}

void MainWindow::set_show_in_taskbar(bool show) {
    if (m_taskbar_shown && *m_taskbar_shown == show) return;
    m_taskbar_shown = show;
    const bool was_visible = isVisible();
    hide();
    Qt::WindowFlags flags = show ? (Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                    Qt::WindowCloseButtonHint | Qt::WindowTitleHint)
                                 : (Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowTitleHint);
    setWindowFlags(flags);
    if (was_visible) show_window();
}

// --- Side bar ------------------------------------------------------------

void MainWindow::toggle_sidebar() { set_sidebar_collapsed(!m_sidebar_collapsed); }

void MainWindow::set_sidebar_collapsed(bool collapsed) {
    m_sidebar_collapsed = collapsed;
    m_sidebar->setFixedWidth(collapsed ? 64 : 220);
    if (collapsed) {
        m_sidebar_layout->setContentsMargins(10, 16, 10, 16);
    } else {
        m_sidebar_layout->setContentsMargins(16, 16, 16, 16);
    }
    m_brand_title->setVisible(!collapsed);
    m_footer->setDirection(collapsed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_footer->setSpacing(collapsed ? 6 : 8);
    m_footer->setAlignment(collapsed ? Qt::AlignHCenter : Qt::AlignLeft);
    for (IconNavButton* button : m_nav) {
        button->setText(collapsed ? QString() : button->property("fullText").toString());
        button->setMinimumWidth(collapsed ? 0 : 180);
        button->setIconSize(collapsed ? QSize(20, 20) : QSize(18, 18));
        button->setProperty("collapsed", collapsed);
        repolish(button);
    }
    const QString tip = collapsed ? QStringLiteral("Expandir sidebar") : QStringLiteral("Recolher sidebar");
    m_collapse_button->setToolTip(tip);
    m_collapse_button->setAccessibleName(tip);
    refresh_logo();
    refresh_icons();
    if (m_context.settings != nullptr) {
        try {
            m_context.settings->set(key::sidebar_collapsed, collapsed);
            m_context.settings->save();
        } catch (const std::exception& e) {
            log()->debug("Sidebar state not saved\n{}", e.what());
        }
    }
}

QPixmap MainWindow::logo_picture(Theme theme) {
    const fs::path path = logo_path(m_context.root_dir, theme);
    const QString cache_key = QString::fromLatin1(theme_name(theme).data()) + QLatin1Char('|') +
                              qs(storage::path_to_utf8(path));
    if (const auto found = m_logo_cache.constFind(cache_key); found != m_logo_cache.constEnd()) return *found;
    QImage image(qs(storage::path_to_utf8(path)));
    if (image.isNull()) return {};
    if (theme == Theme::beige) {
        // The dark picture sits on white: the white goes.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qRed(line[x]) >= 245 && qGreen(line[x]) >= 245 && qBlue(line[x]) >= 245) line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    QPixmap picture = QPixmap::fromImage(image);
    m_logo_cache.insert(cache_key, picture);
    return picture;
}

void MainWindow::refresh_logo() {
    const int height = m_sidebar_collapsed ? 32 : 42;
    const QPixmap picture = logo_picture(m_theme);
    if (picture.isNull()) {
        m_logo->setPixmap({});
        m_logo->setText(QStringLiteral("🎙"));
        m_logo->setStyleSheet(QStringLiteral("font-size: 28px;"));
    } else {
        m_logo->setStyleSheet({});
        m_logo->setText({});
        m_logo->setPixmap(picture.scaledToHeight(height, Qt::SmoothTransformation));
    }
    m_logo->setMinimumSize(height, height);
}

void MainWindow::refresh_icons() {
    const QColor foreground = m_colors.color(ColorRole::foreground);
    const bool font = icon_font_available();
    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        const QSize size = m_sidebar_collapsed ? QSize(20, 20) : QSize(18, 18);
        m_nav[i]->setIcon(font ? glyph_icon(nav_glyph(kNavPages[i]), foreground, size) : QIcon());
        m_nav[i]->setIconSize(size);
    }
    if (font) {
        m_theme_button->setText({});
        m_theme_button->setIcon(glyph_icon(m_theme == Theme::dark ? Glyph::sun : Glyph::moon, foreground, {16, 16}));
        m_theme_button->setIconSize({16, 16});
        m_collapse_button->setText({});
        m_collapse_button->setIcon(
            glyph_icon(m_sidebar_collapsed ? Glyph::angle_right : Glyph::angle_left, foreground, {16, 16}));
        m_collapse_button->setIconSize({16, 16});
    } else {
        m_theme_button->setIcon({});
        m_theme_button->setText(QStringLiteral("Tema"));
        m_collapse_button->setIcon({});
        m_collapse_button->setText(m_sidebar_collapsed ? QStringLiteral(">") : QStringLiteral("<"));
    }
}

// --- Theme ---------------------------------------------------------------

void MainWindow::apply_theme(const std::string& name) {
    const Theme theme = name == "beige" ? Theme::beige : Theme::dark;
    if (theme == m_theme) return;
    m_theme = theme;
    m_colors = get_colors(theme);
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
    if (!is_recording()) set_ready_status();
}

void MainWindow::toggle_theme() {
    apply_theme(m_theme == Theme::dark ? "beige" : "dark");
    if (m_context.settings != nullptr) {
        m_context.settings->set(key::theme, storage::parse_theme(theme_name(m_theme)).value_or(storage::Theme::dark));
        save_settings_later();
    }
}

void MainWindow::save_settings_later() {
    QTimer::singleShot(0, this, [this] {
        if (m_context.settings != nullptr) m_context.settings->save();
    });
}

// --- Status relays -------------------------------------------------------

void MainWindow::set_home_status(const QString& primary, const QString& secondary, ColorRole role) {
    try {
        m_home->set_status(primary, secondary, m_colors.color(role).name());
    } catch (const std::exception& e) {
        log()->debug("Home page kept its status\n{}", e.what());
    }
}

bool MainWindow::is_recording() const {
    return m_context.callbacks.is_recording && m_context.callbacks.is_recording();
}

void MainWindow::start_recording() {
    set_home_status(QStringLiteral("Gravando"), QStringLiteral("Capturando áudio"), ColorRole::recording);
}

void MainWindow::stop_recording() {
    set_processing_ui();
    if (m_context.callbacks.on_stop) m_context.callbacks.on_stop();
}

void MainWindow::record_clicked() {
    if (!is_recording()) {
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

void MainWindow::set_error_status(const std::string& text) {
    set_home_status(QStringLiteral("Erro"), qs(text), ColorRole::error);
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
    m_settings_page->on_update_download_started(qs(version));
}

void MainWindow::on_update_download_progress(int percent) { m_settings_page->on_update_download_progress(percent); }

void MainWindow::on_update_download_completed(const std::string& path) {
    m_settings_page->on_update_download_completed(qs(path));
}

void MainWindow::on_update_download_failed(const std::string& message) {
    m_settings_page->on_update_download_failed(qs(message));
}

// --- Sign-in and password reset -----------------------------------------

void MainWindow::on_login_requested(const LoginRequest& request) {
    if (m_context.settings == nullptr) {
        m_login->set_status(QStringLiteral("Configuração indisponível."));
        return;
    }
    if (m_context.session == nullptr) {
        m_login->set_status(QStringLiteral("Falha ao entrar. Verifique e tente novamente."));
        return;
    }
    const core::SignInRequest sign_in{request.email.toStdString(), request.password.toStdString(),
                                      request.remember_me};
    if (const auto problem = m_context.session->sign_in(core::SignInOrigin::login_page, sign_in)) {
        m_login->show_input_problem(qs(problem->text), problem->field);
        return;
    }
    m_login->set_loading(true);
}

void MainWindow::on_sign_in_finished(core::SignInOrigin origin, const std::optional<std::string>& error) {
    if (origin == core::SignInOrigin::login_page) {
        on_login_finished(error);
        return;
    }
    if (origin != core::SignInOrigin::onboarding) return;
    const OnboardingDialog::Reply reply = std::exchange(m_onboarding_sign_in_reply, {});
    if (!reply) return;
    if (error) {
        reply(qs(*error));
        return;
    }
    finish_onboarding_sign_in();
    reply(std::nullopt);
}

void MainWindow::on_login_finished(const std::optional<std::string>& error) {
    m_login->set_loading(false);
    if (error) {
        m_login->set_status(qs(*error));
        return;
    }
    set_login_lock(false);
    m_login->set_status({});
    m_login->set_reason({});
    switch_to(MainPage::home);
}

void MainWindow::on_password_reset_requested(const QString& email) {
    if (m_context.session == nullptr) {
        m_login->set_status(QStringLiteral("Não foi possível enviar o e-mail de recuperação agora."));
        return;
    }
    if (const auto problem = m_context.session->request_password_reset(core::SignInOrigin::login_page,
                                                                       email.toStdString())) {
        m_login->show_input_problem(qs(problem->text), problem->field);
        return;
    }
    m_login->set_reset_loading(true);
    m_login->set_status(QStringLiteral("Enviando e-mail de recuperação..."));
}

void MainWindow::on_password_reset_finished(core::SignInOrigin origin, const std::optional<std::string>& error) {
    if (origin == core::SignInOrigin::onboarding) {
        const OnboardingDialog::Reply reply = std::exchange(m_onboarding_reset_reply, {});
        if (reply) reply(error ? std::optional<QString>(qs(*error)) : std::nullopt);
        return;
    }
    if (origin != core::SignInOrigin::login_page) return;
    m_login->set_reset_loading(false);
    m_login->set_status(error ? qs(*error)
                              : QStringLiteral("Enviamos um e-mail de recuperação. Verifique sua caixa de entrada."));
}

// --- Start-up decision and onboarding -----------------------------------

void MainWindow::maybe_show_onboarding() {
    if (m_start_decided) return;
    m_start_decided = true;
    if (m_context.settings == nullptr) return;
    if (m_context.session == nullptr) {
        decide_start(false);
        return;
    }
    // Answered at once, or once the secret store has answered.
    m_context.session->check_stored_session();
}

void MainWindow::decide_start(bool signed_in) {
    if (m_context.settings == nullptr) return;
    storage::Settings& settings = *m_context.settings;
    bool completed = false;
    int version = 0;
    try {
        completed = settings.contains(key::onboarding_completed) && settings.get(key::onboarding_completed);
        version = settings.contains(key::onboarding_version) ? settings.get(key::onboarding_version) : 0;
    } catch (const std::exception&) {
        completed = false;
    }
    if (completed && version == kOnboardingVersion) {
        if (signed_in) return;
        show_login("Sessão expirada. Faça login novamente.", base::trim(settings.get(key::user_email)));
        return;
    }
    open_onboarding();
}

void MainWindow::open_onboarding() {
    storage::Settings& settings = *m_context.settings;
    std::string hotkey = base::trim(settings.get(key::hotkey));
    if (hotkey.empty()) hotkey = "ctrl+shift";
    OnboardingDialog::Callbacks callbacks;
    callbacks.on_complete = [this](const OnboardingPayload& payload, const OnboardingDialog::Reply& reply) {
        on_onboarding_complete(payload, reply);
    };
    callbacks.on_open_settings = [this] { switch_to(MainPage::settings); };
    callbacks.on_request_password_reset = [this](const QString& email, const OnboardingDialog::Reply& reply) {
        if (m_context.session == nullptr) {
            reply(QStringLiteral("Não foi possível enviar o e-mail de recuperação agora."));
            return;
        }
        if (const auto problem =
                m_context.session->request_password_reset(core::SignInOrigin::onboarding, email.toStdString())) {
            reply(qs(problem->text));
            return;
        }
        m_onboarding_reset_reply = reply;
    };
    m_onboarding = new OnboardingDialog(qs(hotkey), std::move(callbacks),
                                        qs(base::trim(settings.get(key::user_email))), this,
                                        m_context.microphone_probe);
    m_onboarding->set_app_picture(qs(storage::path_to_utf8(m_context.root_dir / "assets" / "icons" / "app.png")));
    m_onboarding_active = true;
    connect(m_onboarding, &QDialog::finished, this, [this](int result) { on_onboarding_finished(result); });
    m_onboarding->setWindowModality(Qt::ApplicationModal);
    m_onboarding->show();
    m_onboarding->raise();
    m_onboarding->activateWindow();
}

void MainWindow::on_onboarding_complete(const OnboardingPayload& payload, const OnboardingDialog::Reply& reply) {
    core::SessionFlow* session = m_context.session;
    if (session == nullptr) {
        reply(QStringLiteral("Falha ao entrar. Verifique e tente novamente."));
        return;
    }
    if (payload.local_mode) {
        if (const auto problem = session->sign_in_locally(payload.email.toStdString(), payload.remember_me)) {
            reply(qs(problem->text));
            return;
        }
        finish_onboarding_sign_in();
        reply(std::nullopt);
        return;
    }
    const core::SignInRequest request{payload.email.toStdString(), payload.password.toStdString(),
                                      payload.remember_me};
    if (const auto problem = session->sign_in(core::SignInOrigin::onboarding, request)) {
        reply(qs(problem->text));
        return;
    }
    m_onboarding_sign_in_reply = reply;
}

void MainWindow::finish_onboarding_sign_in() {
    storage::Settings& settings = *m_context.settings;
    settings.set(key::onboarding_completed, true);
    settings.set(key::onboarding_version, kOnboardingVersion);
    settings.save();
    switch_to(MainPage::home);
}

void MainWindow::on_onboarding_finished(int result) {
    m_onboarding_active = false;
    if (m_onboarding) m_onboarding->deleteLater();
    m_onboarding = nullptr;
    if (result == QDialog::Accepted) return;
    // Leaving the first run unfinished ends the application.
    log()->info("Onboarding closed without finishing; quitting");
    QTimer::singleShot(0, this, [this] {
        if (m_context.callbacks.quit) {
            m_context.callbacks.quit();
        } else {
            QCoreApplication::exit(0);
        }
    });
}

void MainWindow::onboarding_transcription(const std::string& text) {
    if (m_onboarding) m_onboarding->set_transcription(qs(text));
}

void MainWindow::onboarding_error(const std::string& text) {
    if (m_onboarding) m_onboarding->set_error(qs(text));
}

} // namespace murmo::ui
