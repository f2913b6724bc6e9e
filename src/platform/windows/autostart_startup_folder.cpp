/*
 * Reports the autostart kind for Windows, a constant: startup_folder_batch.
 */
#include "platform/autostart.h"

namespace murmo::platform {

AutostartKind autostart_kind() {
    return AutostartKind::startup_folder_batch;
}

} // namespace murmo::platform
