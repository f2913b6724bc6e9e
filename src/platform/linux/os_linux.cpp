#include "platform/os.h"

namespace murmo::platform {

OsFamily current_os() {
    return OsFamily::other;
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    return local;
}

} // namespace murmo::platform
