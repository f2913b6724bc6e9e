/*
 * Turns environment text into booleans: env_flag fetches the variable and hands any value found to
 * parse_env_flag, which normalises and matches it.
 */
#include "core/env_flag.h"

#include "platform/env.h"
#include "storage/text.h"

namespace murmo::core {

bool parse_env_flag(const std::string& value, bool default_value) {
    // Trimming and lowering come first, so " ON " compares equal to "on".
    const std::string text = storage::to_lower_ascii(storage::trim(value));
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    return default_value;
}

bool env_flag(const std::string& name, bool default_value) {
    const auto value = platform::get_env(name);
    return value ? parse_env_flag(*value, default_value) : default_value;
}

} // namespace murmo::core
