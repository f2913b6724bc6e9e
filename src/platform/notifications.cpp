#include "platform/notifications.h"

namespace murmo::platform {

void NullDesktopNotifier::notify(const DesktopNotification&, Done done) {
    if (done) done(NotifyOutcome::no_server, "no notification service on this system");
}

} // namespace murmo::platform
