#include "base/env_flag.h"

#include "base/text.h"

namespace murmo::base {

bool parse_env_flag(const std::string& value, bool default_value) {
    const std::string text = to_lower_ascii(trim(value));
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    return default_value;
}

bool parse_env_flag(const std::optional<std::string>& value, bool default_value) {
    return value ? parse_env_flag(*value, default_value) : default_value;
}

} // namespace murmo::base
