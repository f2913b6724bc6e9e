#pragma once

#include <filesystem>
#include <string_view>

namespace murmo::platform {

// Replaces `target` with `bytes` so that a crash or a kill at any moment
// leaves either the old file or the new one, never a truncated mix: the bytes
// go to `temp` first, are flushed to the disk, renamed over the target, and
// the folder entry itself is flushed. Throws std::system_error on failure and
// removes the temporary file.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::string_view bytes);

} // namespace murmo::platform
