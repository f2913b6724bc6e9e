#pragma once

#include <string>

namespace murmo::core {

// Reads a boolean switch from the environment: "1", "true", "yes", "on" are
// true; "0", "false", "no", "off" are false (any letter case, surrounding
// blanks ignored); anything else, unset or empty gives `default_value`.
bool env_flag(const std::string& name, bool default_value = false);

// The same rule applied to a value already read.
bool parse_env_flag(const std::string& value, bool default_value);

} // namespace murmo::core
