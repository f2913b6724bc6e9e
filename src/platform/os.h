#pragma once

#include <ctime>

namespace murmo::platform {

// The families of systems whose conventions differ for the application:
// where its data lives, how its keys are kept.
enum class OsFamily { windows, macos, other };

// The family this build targets.
OsFamily current_os();

// `time` broken down in the local time zone; thread-safe, unlike
// std::localtime.
std::tm local_time(std::time_t time);

} // namespace murmo::platform
