#include "platform/display.h"

namespace murmo::platform {

// A Windows session always has its desktop.
std::optional<std::string> graphical_session_problem() {
    return std::nullopt;
}

} // namespace murmo::platform
