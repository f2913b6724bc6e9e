#pragma once

#include "base/logging.h"

namespace murmo::core {

// The controller's logger ("core.app"), shared by the objects it owns so
// their lines read as one component's.
inline constexpr auto log = &base::component_logger<"core.app">;

} // namespace murmo::core
