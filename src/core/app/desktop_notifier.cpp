/*
 * Passes on the platform layer's notifier and adds nothing to it.
 */
#include "core/app/desktop_notifier.h"

namespace murmo::core {

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return platform::make_desktop_notifier();
}

} // namespace murmo::core
