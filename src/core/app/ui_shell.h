#pragma once

#include "core/feedback/dictation_views.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmo::core {

// The actions of the tray menu. Any may be empty: its entry then does nothing.
struct TrayCallbacks {
    std::function<void()> on_click;  // "open"; falls back to on_settings
    std::function<void()> on_settings;
    std::function<void()> on_history;
    std::function<void()> on_stats;
    std::function<void()> on_update;
    std::function<void()> on_quit;
};

// The icon in the notification area, its menu and its notifications. Lives
// on the main thread; the menu's actions run on threads of their own, so
// they must reach widgets through the dispatcher.
class TrayView {
public:
    virtual ~TrayView() = default;

    // Replaces all actions at once.
    virtual void set_callbacks(TrayCallbacks callbacks) = 0;
    // Shows the icon; nothing when it already shows.
    virtual void start() = 0;
    // Removes the icon; harmless when repeated.
    virtual void stop() = 0;
    virtual bool is_running() const = 0;
    virtual void show_notification(const std::string& title, const std::string& message) = 0;
};

// What the user interface gives the controller. Called on the main thread
// once the Qt application exists; the null default shows nothing.
class UiShell {
public:
    virtual ~UiShell() = default;

    // Fonts and other process-wide resources of the interface.
    virtual void application_created(const std::filesystem::path& /*root_dir*/) {}
    // The application-wide style sheet of a theme by its name.
    virtual QString stylesheet(const std::string& /*theme*/) { return {}; }
    virtual std::unique_ptr<FloatingBarView> make_floating_bar() { return nullptr; }
    virtual std::unique_ptr<TrayView> make_tray(const std::filesystem::path& /*icon_path*/) { return nullptr; }
};

} // namespace murmo::core
