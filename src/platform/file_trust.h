#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace murmo::platform {

// Whether a file that steers the application (a ".env" next to the program
// or in the data folder) may be believed: it must be a regular file of this
// user (or of the system's administrator) that no other user can change.
// Nothing when it may; otherwise why not, in words for the log.
//   Linux: the owner is this user or root, and neither the group nor others
//          may write it.
//   Windows: the owner is this user, the Administrators group, SYSTEM or
//          TrustedInstaller.
std::optional<std::string> untrusted_file_reason(const std::filesystem::path& path);

} // namespace murmo::platform
