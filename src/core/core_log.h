#pragma once

#include "base/logging.h"

namespace murmo::core {

// The controller's logger ("core.app"), shared by the objects it owns so
// their lines read as one component's.
inline std::shared_ptr<spdlog::logger> log() {
    static const auto logger = base::get_logger("core.app");
    return logger;
}

} // namespace murmo::core
