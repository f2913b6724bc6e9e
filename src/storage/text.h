#pragma once

#include <string>
#include <string_view>

namespace murmo::storage {

// Small text helpers shared across the storage layer (ASCII semantics).
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool starts_with_ci(std::string_view text, std::string_view prefix);

// At most `max_chars` Unicode characters of UTF-8 text, never splitting a
// multi-byte sequence.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

} // namespace murmo::storage
