/*
 * Answers two questions about the host by forwarding them to the platform's system and environment
 * helpers.
 */
#include "core/app/host_system.h"

#include "platform/env.h"
#include "platform/os.h"

namespace murmo::core {

bool runs_on_windows() {
    return platform::current_os() == platform::OsFamily::windows;
}

bool local_sign_in_allowed() {
    return platform::env_flag("MURMO_ALLOW_LOCAL_AUTH", false);
}

} // namespace murmo::core
