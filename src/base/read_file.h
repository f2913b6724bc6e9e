#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace murmo::base {

enum class ReadFileError {
    cannot_open,  // missing, or not to be opened
    too_large,    // holds more than the limit
    cannot_read,  // opened, but reading failed
};

struct ReadFileResult {
    std::string bytes;  // the whole file when there is no error
    std::optional<ReadFileError> error;
};

// The whole file as bytes when it holds at most `max_bytes`, else why not.
// A file that is larger already is not read at all, and one that grows
// while being read is never read more than one byte past the limit.
ReadFileResult read_file_at_most(const std::filesystem::path& path,
                                 std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

} // namespace murmo::base
