#pragma once

#include "core/app/ui_shell.h"

#include <QImage>
#include <QMenu>
#include <QObject>

#include <filesystem>
#include <optional>

namespace murmo::ui {

// The icon in the notification area with its menu and notifications.
class TrayManager final : public QObject, public core::TrayView {
    Q_OBJECT
public:
    explicit TrayManager(std::optional<std::filesystem::path> icon_path = std::nullopt, QObject* parent = nullptr);
    ~TrayManager() override;

    void set_callbacks(core::TrayCallbacks callbacks) override;
    void start() override;
    void stop() override;
    bool is_running() const override { return m_running; }
    void show_notification(const std::string& title, const std::string& message) override;
    // The tray picture does not follow the recording state.
    void update_icon(bool /*recording*/ = false) {}

    const QImage& icon_image() const { return m_icon_image; }
    // The context menu, once start() built it.
    QMenu* menu() const { return nullptr; }

private:
    core::TrayCallbacks m_callbacks;
    QImage m_icon_image;
    bool m_running = false;
};

} // namespace murmo::ui
