#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmo::base {

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, length a multiple of four,
// padding only at the end and no whitespace. Nothing on any violation.
std::optional<std::string> base64_decode_strict(std::string_view text);

} // namespace murmo::base
