#include "ui/tray/tray_manager.h"

#include "base/logging.h"
#include "storage/paths.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <exception>
#include <system_error>
#include <utility>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.tray">;

constexpr int kIconSize = 64;
const QColor kFallbackColor(220, 53, 69, 255);

QString qs(const std::string& text) { return QString::fromStdString(text); }

QImage drawn_icon() {
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFallbackColor);
    painter.drawEllipse(QRectF(8, 8, 48, 48));
    return image;
}

std::optional<QImage> read_image(const std::optional<std::filesystem::path>& path) {
    if (!path || path->empty()) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error)) return std::nullopt;
    QImage image(qs(storage::path_to_utf8(*path)));
    if (image.isNull()) {
        log()->warn("Tray icon {} could not be read as an image; drawing one", storage::path_to_utf8(*path));
        return std::nullopt;
    }
    return image.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void run_guarded(const char* entry, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        log()->error("Tray action {} failed\n{}", entry, e.what());
    } catch (...) {
        log()->error("Tray action {} failed", entry);
    }
}

} // namespace

TrayManager::TrayManager(std::optional<std::filesystem::path> icon_path,
                         std::unique_ptr<platform::DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier ? std::move(notifier) : platform::make_desktop_notifier()) {
    if (auto image = read_image(icon_path)) {
        m_icon_image = *std::move(image);
        std::error_code error;
        m_icon_file = std::filesystem::absolute(*icon_path, error);
        if (error) m_icon_file = *icon_path;
    } else {
        m_icon_image = drawn_icon();
    }
}

TrayManager::~TrayManager() {
    stop();
    // No reply of the notification server reaches a half-destroyed manager.
    m_notifier.reset();
}

void TrayManager::set_callbacks(core::TrayCallbacks callbacks) {
    m_callbacks = std::move(callbacks);
}

void TrayManager::start() {
    if (m_running || m_stopped) return;
    if (!m_actions) m_actions = std::make_unique<core::BackgroundTasks>("the tray menu");
    m_menu = std::make_unique<QMenu>();
    build_menu();

    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setObjectName(QStringLiteral("MURMO"));
    m_icon->setIcon(QIcon(QPixmap::fromImage(m_icon_image)));
    m_icon->setToolTip(QStringLiteral("MURMO - Voice Transcription"));
    // The menu opens on a right click; no entry is the default, so a left
    // click (QSystemTrayIcon::Trigger) and the other activations do nothing.
    m_icon->setContextMenu(m_menu.get());
    // Qt docks the icon as soon as a tray appears, also one started later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log()->warn("No system tray found; the icon appears when one starts");
    }
    m_icon->show();
    m_running = true;
    log()->info("System tray started");
}

void TrayManager::stop() {
    if (m_icon) m_icon->hide();
    // Waits for the actions still running.
    m_actions.reset();
    if (m_running) {
        m_running = false;
        m_stopped = true;
        log()->info("System tray stopped");
    }
}

bool TrayManager::shows_icon() const {
    return m_running && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayManager::build_menu() {
    const auto entry = [this](const QString& text, const char* name, auto pick) {
        QAction* action = m_menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, name, pick] {
            if (!m_running) return;
            std::function<void()> chosen = pick(m_callbacks);
            if (chosen) run_in_background(name, std::move(chosen));
        });
    };
    entry(QStringLiteral("🎤 Abrir MURMO"), "open", [](const core::TrayCallbacks& c) {
        return c.on_click ? c.on_click : c.on_settings;
    });
    m_menu->addSeparator();
    entry(QStringLiteral("⬆️ Atualizações"), "updates", [](const core::TrayCallbacks& c) { return c.on_update; });
    entry(QStringLiteral("⚙️ Configurações"), "settings", [](const core::TrayCallbacks& c) { return c.on_settings; });
    entry(QStringLiteral("📋 Histórico"), "history", [](const core::TrayCallbacks& c) { return c.on_history; });
    entry(QStringLiteral("📊 Estatísticas"), "stats", [](const core::TrayCallbacks& c) { return c.on_stats; });
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("❌ Sair"));
    connect(quit, &QAction::triggered, this, [this] { quit_chosen(); });
}

void TrayManager::run_in_background(const char* entry, std::function<void()> action) {
    if (!m_actions) return;
    m_actions->run([entry, action = std::move(action)] { run_guarded(entry, action); });
}

std::size_t TrayManager::pending_actions() const {
    return m_actions ? m_actions->running() : 0;
}

void TrayManager::quit_chosen() {
    if (!m_running) return;
    // The icon goes first, so it is gone whatever the quit action does.
    stop();
    if (m_callbacks.on_quit) run_guarded("quit", m_callbacks.on_quit);
}

void TrayManager::show_notification(const std::string& title, const std::string& message) {
    // Without an icon (before start, after stop) there is nothing to show
    // it from: dropped, on every system alike.
    if (!m_running) return;
    const QString heading = qs(title);
    const QString text = qs(message);
    if (!m_notifier->available()) {
        show_balloon_or_drop(heading, text);
        return;
    }
    platform::DesktopNotification notification;
    notification.app_name = "MURMO";
    notification.title = title;
    notification.body = message;
    notification.icon = m_icon_file;
    m_notifier->notify(notification, [this, heading, text](platform::NotifyOutcome outcome,
                                                           const std::string& details) {
        switch (outcome) {
        case platform::NotifyOutcome::shown:
            return;
        case platform::NotifyOutcome::no_server:
            if (!m_reported_no_server) {
                m_reported_no_server = true;
                log()->info("No notification server ({}); notifications go to the tray icon", details);
            }
            break;
        case platform::NotifyOutcome::failed:
            log()->error("Could not show notification\n{}", details);
            break;
        }
        show_balloon_or_drop(heading, text);
    });
}

void TrayManager::show_balloon_or_drop(const QString& title, const QString& message) {
    if (m_running && m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
        QSystemTrayIcon::supportsMessages()) {
        m_icon->showMessage(title, message, m_icon->icon());
        return;
    }
    log()->debug("Notification only in the log: no notification server and no tray to show it");
}

} // namespace murmo::ui
