#include "platform/autostart.h"

namespace murmo::platform {

AutostartKind autostart_kind() {
    return AutostartKind::xdg_autostart_entry;
}

} // namespace murmo::platform
