#pragma once

#include <filesystem>
#include <optional>

namespace murmo::platform {

// Absolute path of the running executable, or nothing when the system cannot
// tell.
std::optional<std::filesystem::path> executable_path();

// The user's home folder (HOME on Unix, USERPROFILE on Windows).
std::filesystem::path home_dir();

} // namespace murmo::platform
