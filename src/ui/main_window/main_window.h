#pragma once

#include "core/app/ui_shell.h"
#include "core/services/session_flow.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/theme/theme.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace murmo::ui {

class HistoryPage;
class HomePage;
class LoginPage;
class SettingsPage;
class StatsPage;
class SupportPage;
class IconNavButton;
struct LoginRequest;

// The pages of the main window, named as the controller names them.
using MainPage = core::Page;

// The application's only full window: a side bar (brand, navigation, theme
// and collapse buttons) and a stack of pages. Closing it only hides it. It
// decides at start whether the first-run onboarding or a new sign-in comes
// first, hands the sign-in and password-reset requests of its login page and
// of the onboarding to the session and shows their outcome, locks the
// navigation while a sign-in is required, and relays the controller's status
// to the home page.
class MainWindow final : public QMainWindow,
                         public core::MainWindowView,
                         public core::StatusView,
                         public core::AccountView,
                         public core::UpdateProgressView,
                         public core::NavigationView {
    Q_OBJECT
public:
    static constexpr int kResponsiveWidth = 860;

    explicit MainWindow(core::MainWindowContext context, QWidget* parent = nullptr);
    // Waits for the support request still running; with the connections
    // shut down it ends at once. Sign-ins still running answer no one.
    ~MainWindow() override;

    // --- What the controller drives ---------------------------------------
    core::StatusView& status() override { return *this; }
    core::AccountView& account() override { return *this; }
    core::UpdateProgressView& update_progress() override { return *this; }
    core::NavigationView& navigation() override { return *this; }

    // Status.
    bool is_visible() const override;
    bool is_minimized() const override;
    // Whether a dictation records: the controller's answer.
    bool is_recording() const;
    void start_recording() override;
    void set_ready_status() override;
    void set_processing_ui() override;
    void set_idle_ui() override;
    void set_error_status(const core::FailureReason& failure) override;
    void update_transcription(const std::string& text) override;
    void set_level(float level) override;
    void update_mode_info(const std::string& mode, const std::string& hotkey) override;
    void set_show_in_taskbar(bool show) override;
    bool is_onboarding_active() const override { return m_onboarding_active.load(); }
    void onboarding_transcription(const std::string& text) override;
    void onboarding_error(const std::string& text) override;
    // Account.
    void show_login(const std::string& reason, const std::string& prefill_email) override;
    // Navigation.
    void show_window() override;
    void show_page(MainPage page) override { switch_to(page); }
    // Update progress.
    void on_update_download_started(const std::string& version) override;
    void on_update_download_progress(int percent) override;
    void on_update_download_completed(const std::string& path) override;
    void on_update_download_failed(const std::string& message) override;

    // --- The window's own operations --------------------------------------
    void switch_to(MainPage page);
    // The record button's stop: the processing look, then the stop request.
    void stop_recording();
    void toggle_sidebar();
    void set_sidebar_collapsed(bool collapsed);
    bool sidebar_collapsed() const { return m_sidebar_collapsed; }
    // "dark" or "beige"; anything else is dark.
    void apply_theme(const std::string& theme);
    // The theme button: flips the theme and saves it.
    void toggle_theme();
    Theme theme() const { return m_theme; }
    const Palette& colors() const { return m_colors; }
    bool login_locked() const { return m_login_locked; }
    MainPage current_page() const { return m_current_page; }
    void set_page_changed_callback(std::function<void(MainPage)> callback);
    // The start-up decision: onboarding, a new sign-in, or nothing. Runs once
    // on the first turn of the event loop; later calls do nothing.
    void maybe_show_onboarding();
    // The picture of the brand row for a theme, processed and cached; null
    // when the file is missing.
    QPixmap logo_picture(Theme theme);

    HomePage* home_page() const { return m_home; }
    HistoryPage* history_page() const { return m_history; }
    SettingsPage* settings_page() const { return m_settings_page; }
    StatsPage* stats_page() const { return m_stats; }
    LoginPage* login_page() const { return m_login; }
    SupportPage* support_page() const { return m_support; }
    QWidget* page_widget(MainPage page) const;
    IconNavButton* nav_button(MainPage page) const;
    QPushButton* theme_button() const { return m_theme_button; }
    QPushButton* collapse_button() const { return m_collapse_button; }
    QLabel* logo_label() const { return m_logo; }
    QFrame* sidebar() const { return m_sidebar; }
    OnboardingDialog* onboarding_dialog() const { return m_onboarding; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_sidebar();
    void build_pages();
    void refresh_logo();
    void refresh_icons();
    void set_login_lock(bool locked);
    // The login page with the lock, its reason and the e-mail put in; shows
    // nothing by itself.
    void lock_to_login(const std::string& reason, const std::string& prefill_email);
    void set_home_status(const QString& primary, const QString& secondary, ColorRole role);
    void record_clicked();
    // "Entrar" on the settings page: the login page without the lock.
    void open_login_from_settings();
    void save_settings_later();

    // Sign-in and password reset of the login page and of the onboarding,
    // through the session.
    void on_login_requested(const LoginRequest& request);
    void on_sign_in_finished(core::SignInOrigin origin, const std::optional<std::string>& error);
    void on_login_finished(const std::optional<std::string>& error);
    void on_password_reset_requested(const QString& email);
    void on_password_reset_finished(core::SignInOrigin origin, const std::optional<std::string>& error);

    void decide_start(bool signed_in);
    void open_onboarding();
    void on_onboarding_complete(const OnboardingPayload& payload, const OnboardingDialog::Reply& reply);
    // The onboarding's sign-in went through.
    void finish_onboarding_sign_in();
    void on_onboarding_finished(int result);

    core::MainWindowContext m_context;
    Theme m_theme = Theme::dark;
    Palette m_colors;
    bool m_sidebar_collapsed = false;
    bool m_login_locked = false;
    bool m_start_decided = false;
    std::optional<bool> m_taskbar_shown;
    MainPage m_current_page = MainPage::home;
    std::function<void(MainPage)> m_page_changed;
    std::atomic<bool> m_onboarding_active{false};
    QPointer<OnboardingDialog> m_onboarding;
    QHash<QString, QPixmap> m_logo_cache;

    QFrame* m_sidebar = nullptr;
    QVBoxLayout* m_sidebar_layout = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_brand_title = nullptr;
    QBoxLayout* m_footer = nullptr;
    QPushButton* m_theme_button = nullptr;
    QPushButton* m_collapse_button = nullptr;
    std::array<IconNavButton*, 5> m_nav{};
    QStackedWidget* m_stack = nullptr;
    HomePage* m_home = nullptr;
    HistoryPage* m_history = nullptr;
    SettingsPage* m_settings_page = nullptr;
    StatsPage* m_stats = nullptr;
    LoginPage* m_login = nullptr;
    SupportPage* m_support = nullptr;
    QWidget* m_login_scroll = nullptr;
    QWidget* m_support_scroll = nullptr;

    // The onboarding's requests waiting for the session's answer.
    OnboardingDialog::Reply m_onboarding_sign_in_reply;
    OnboardingDialog::Reply m_onboarding_reset_reply;
};

} // namespace murmo::ui
