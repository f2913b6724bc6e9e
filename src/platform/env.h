#pragma once

#include <optional>
#include <string>

namespace murmo::platform {

// Process environment access. Values are UTF-8 on every system.
std::optional<std::string> get_env(const std::string& name);

// Sets a variable; with overwrite false an existing variable is left alone.
// Returns false when the system refused.
bool set_env(const std::string& name, const std::string& value, bool overwrite = true);

bool unset_env(const std::string& name);

// The variable's value, or an empty string when it is unset.
inline std::string env_or_empty(const std::string& name) {
    return get_env(name).value_or(std::string{});
}

// A boolean switch from the environment, read by base::parse_env_flag's rule.
bool env_flag(const std::string& name, bool default_value = false);

} // namespace murmo::platform
