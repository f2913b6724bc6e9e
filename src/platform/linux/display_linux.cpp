#include "platform/display.h"

#include "platform/env.h"

namespace murmo::platform {

std::optional<std::string> graphical_session_problem() {
    if (!env_or_empty("QT_QPA_PLATFORM").empty()) return std::nullopt;
    if (env_or_empty("DISPLAY").empty() && env_or_empty("WAYLAND_DISPLAY").empty()) {
        return "No graphical display found: DISPLAY and WAYLAND_DISPLAY are unset. "
               "MURMO needs a desktop session (X11) to run.";
    }
    return std::nullopt;
}

} // namespace murmo::platform
