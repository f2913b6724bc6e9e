#pragma once

#include "platform/notifications.h"

#include <memory>

namespace murmo::core {

// The desktop's notification service, as the tray shows notifications
// through it; the controller's layer hands it to the interface.
using platform::DesktopNotification;
using platform::DesktopNotifier;
using platform::NotifyOutcome;

// The service of the running system (Linux: the notification server of the
// session bus; Windows: none, the tray's balloons instead).
std::unique_ptr<DesktopNotifier> make_desktop_notifier();

} // namespace murmo::core
