#pragma once

#include <filesystem>
#include <string_view>

namespace murmo::platform {

// Replaces `target` with `bytes` so that a crash or a kill at any moment
// leaves either the old file or the new one, never a truncated mix: the bytes
// go to `temp` first, are flushed to the disk, renamed over the target, and
// the folder entry itself is flushed. On POSIX systems the temporary file is
// created afresh with owner-only access (0600) before any byte is written, so
// the target ends up 0600 whatever it was before. On Windows a target that
// another process holds open without FILE_SHARE_DELETE cannot be replaced;
// the rename is retried for about two seconds. Throws std::system_error on
// failure and removes the temporary file.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::string_view bytes);

// Narrows `path` to its owner: 0700 for a folder, 0600 for anything else;
// a path that already has exactly that mode is left alone. On Windows the
// per-user profile's access rules already apply and nothing changes. Returns
// false (errno set) when the mode could not be read or changed.
bool restrict_to_owner(const std::filesystem::path& path) noexcept;

} // namespace murmo::platform
