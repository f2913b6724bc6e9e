#pragma once

#include <optional>
#include <string>

namespace murmo::platform {

// Why the toolkit could not open a graphical session here, or nothing when
// it can (or when a platform plugin was chosen explicitly).
std::optional<std::string> graphical_session_problem();

} // namespace murmo::platform
