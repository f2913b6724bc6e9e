#include "platform/notifications.h"

namespace murmo::platform {

// The tray icon's balloons are the notifications of Windows.
std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return std::make_unique<NullDesktopNotifier>();
}

} // namespace murmo::platform
