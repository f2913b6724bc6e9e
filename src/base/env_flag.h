#pragma once

#include <optional>
#include <string>

namespace murmo::base {

// The rule for boolean switches in the environment: "1", "true", "yes", "on"
// are true; "0", "false", "no", "off" are false (any letter case,
// surrounding blanks ignored); anything else gives `default_value`.
bool parse_env_flag(const std::string& value, bool default_value);

// The same rule for a variable that may be unset (`default_value` then).
bool parse_env_flag(const std::optional<std::string>& value, bool default_value);

} // namespace murmo::base
