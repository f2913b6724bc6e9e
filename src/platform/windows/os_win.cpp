#include "platform/os.h"

namespace murmo::platform {

OsFamily current_os() {
    return OsFamily::windows;
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_s(&local, &time);
    return local;
}

} // namespace murmo::platform
