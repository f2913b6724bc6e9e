#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmo::platform {

// One desktop notification.
struct DesktopNotification {
    std::string app_name;
    std::string title;
    std::string body;
    // A picture file the server may show with it; empty for none.
    std::filesystem::path icon;
};

// How a notification ended.
enum class NotifyOutcome {
    shown,      // the server took it
    no_server,  // nobody serves notifications; the caller shows it another way
    failed,     // a server is there and refused it, or never answered
};

// The notification service of the desktop, where it has one apart from the
// tray (Linux: the org.freedesktop.Notifications server of the session bus).
// Windows has none: its notifications are the tray icon's balloons.
class DesktopNotifier {
public:
    // Called once per notification with its outcome and, unless shown, what
    // went wrong in words.
    using Done = std::function<void(NotifyOutcome, const std::string& details)>;

    virtual ~DesktopNotifier() = default;

    // Whether there is a service to ask at all. False means every
    // notification would end in no_server.
    virtual bool available() = 0;

    // Sends the notification without waiting for the server. `done` runs
    // once: inside this call when the outcome is plain without asking (no
    // service), otherwise later on the calling thread from its Qt event loop;
    // not at all once the notifier is destroyed.
    virtual void notify(const DesktopNotification& notification, Done done) = 0;
};

// Used where the system has no notification service: not available.
class NullDesktopNotifier final : public DesktopNotifier {
public:
    bool available() override { return false; }
    void notify(const DesktopNotification& notification, Done done) override;
};

// Linux: the notification server of the session bus. Windows: none (the
// null notifier).
std::unique_ptr<DesktopNotifier> make_desktop_notifier();

} // namespace murmo::platform
