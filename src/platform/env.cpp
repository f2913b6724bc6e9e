#include "platform/env.h"

#include "base/env_flag.h"

namespace murmo::platform {

bool env_flag(const std::string& name, bool default_value) {
    return base::parse_env_flag(get_env(name), default_value);
}

} // namespace murmo::platform
