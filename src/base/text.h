#pragma once

#include <string>
#include <string_view>

namespace murmo::base {

// Small text helpers shared across the storage layer (ASCII semantics).
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool starts_with_ci(std::string_view text, std::string_view prefix);

// RFC 3986 percent-encoding: every byte but the unreserved characters
// (letters, digits, "-", "_", ".", "~") becomes %XX. Safe for a query key or
// value and for a single path segment.
std::string percent_encode(std::string_view text);

// The reverse: each %XX with two hex digits becomes its byte; anything else,
// a lone "%" included, is kept as it is.
std::string percent_decode(std::string_view text);

// At most `max_chars` Unicode characters of UTF-8 text, never splitting a
// multi-byte sequence.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

// Text safe to hand to a clipboard, a terminal or a history file: without
// the C0 controls other than tab and line feed, DEL and the C1 controls
// (U+0080..U+009F). CR LF and a lone CR become one line feed. A control
// sequence (ESC [ or CSI, then its parameters and final byte) goes as a
// whole, so "\x1b[201~" leaves nothing behind; after any other ESC only the
// ESC goes. Every ill-formed UTF-8 byte becomes U+FFFD, as in
// utf8_sanitize. Stripping twice changes nothing more.
std::string strip_control_characters(std::string_view utf8);

// Lower-cases UTF-8 text with the simple one-to-one mappings of Latin
// (including every accented letter of Portuguese, Spanish, French, German and
// Vietnamese), Greek and Cyrillic; other characters are kept as they are.
// Ill-formed sequences are replaced by U+FFFD.
std::string utf8_to_lower(std::string_view text);

} // namespace murmo::base
