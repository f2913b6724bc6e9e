#pragma once

#include "core/app/desktop_notifier.h"
#include "core/app/ui_shell.h"
#include "core/async/background_tasks.h"

#include <QImage>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murmo::ui {

// The icon in the notification area with its menu and notifications.
//
// Everything here lives on the main thread: Qt keeps the tray icon and its
// menu there. The entries that open something run their action on a worker,
// as the controller expects of a tray; the manager owns those workers and
// waits for them in stop(), so no action outlives the controller.
// "❌ Sair" runs on the main thread: it removes the icon, then quits.
//
// Notifications go to the desktop's notification server where there is one,
// else to a balloon of the tray icon while a tray shows it, else nowhere
// (the controller logs each one anyway).
class TrayManager final : public QObject, public core::TrayView {
    Q_OBJECT
public:
    // Loads the picture (or draws the fallback); shows nothing yet. Without
    // a notifier the one of the running system is used.
    explicit TrayManager(std::optional<std::filesystem::path> icon_path = std::nullopt,
                         std::unique_ptr<platform::DesktopNotifier> notifier = nullptr, QObject* parent = nullptr);
    ~TrayManager() override;

    void set_callbacks(core::TrayCallbacks callbacks) override;
    void start() override;
    void stop() override;
    bool is_running() const override { return m_running; }
    bool shows_icon() const override;
    void show_notification(const std::string& title, const std::string& message) override;
    // The tray picture does not follow the recording state.
    void update_icon(bool /*recording*/ = false) {}

    // The 64 × 64 picture of the icon: the image file scaled to that square
    // or, without a readable image there, a red disc on a transparent one.
    const QImage& icon_image() const { return m_icon_image; }
    // The icon and its menu; null before start().
    QSystemTrayIcon* tray_icon() const { return m_icon.get(); }
    QMenu* menu() const { return m_menu.get(); }
    // Actions still running.
    std::size_t pending_actions() const;

private:
    void build_menu();
    void run_in_background(const char* entry, std::function<void()> action);
    void quit_chosen();
    void show_balloon_or_drop(const QString& title, const QString& message);

    core::TrayCallbacks m_callbacks;
    QImage m_icon_image;
    std::filesystem::path m_icon_file;  // what the notification server gets; empty for the drawn one
    std::unique_ptr<platform::DesktopNotifier> m_notifier;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    // The menu's actions, from start() until stop() waited for them.
    std::unique_ptr<core::BackgroundTasks> m_actions;
    bool m_running = false;
    bool m_stopped = false;
    bool m_reported_no_server = false;
};

} // namespace murmo::ui
