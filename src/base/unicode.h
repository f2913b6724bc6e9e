#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::base {

// UTF-8 and letter case at the level every layer needs: keys name the
// character they type, texts are searched without regard to case.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character at `i` and advances past it. An ill-formed sequence
// (overlong, surrogate, truncated, beyond U+10FFFF) yields U+FFFD, advances
// by one byte and clears `valid`.
char32_t decode_utf8(std::string_view text, std::size_t& i, bool& valid);

// Every character of the text; ill-formed sequences become U+FFFD.
std::u32string utf8_to_code_points(std::string_view text);

void append_utf8(std::string& out, char32_t c);

// Lower case of the letters in common use in Latin, Greek and Cyrillic
// scripts (including every accented letter of Portuguese, Spanish, French,
// German and Vietnamese); any other code point is returned unchanged.
char32_t to_lower_char(char32_t c);

} // namespace murmo::base
