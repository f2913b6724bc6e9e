#pragma once

#include <ctime>

namespace murmo::platform {

// The families of systems whose conventions differ for the application:
// where its data lives, how its keys are kept.
enum class OsFamily { windows, macos, other };

// The family this build targets.
OsFamily current_os();

// The Debian name of the processor architecture this build runs on
// ("amd64", "arm64", "i386", "armhf"); empty for any other.
constexpr const char* debian_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i386";
#elif defined(__arm__)
    return "armhf";
#else
    return "";
#endif
}

// `time` broken down in the local time zone; thread-safe, unlike
// std::localtime.
std::tm local_time(std::time_t time);

} // namespace murmo::platform
