#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace murmo::storage {

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Seconds since the epoch, as used in backup and corrupt-copy names.
long long unix_time_seconds();

} // namespace murmo::storage
