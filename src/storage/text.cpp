/*
 * Trims, lower-cases, cuts and re-encodes text. The first group of functions works on bytes; the
 * second walks UTF-8 through the platform decoder, with transcode() holding the shared loop and
 * its callers supplying what happens to a code point. The functions keep no state and hand back
 * results of their own, not views of the input.
 */
#include "storage/text.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cctype>

namespace murmo::storage {

std::string trim(std::string_view text) {
    // The unsigned char matters: std::isspace is undefined for negative values, which a plain char
    // holding a UTF-8 byte can have.
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Continuation bytes have the form 10xxxxxx and are passed over uncounted. With max_chars
        // 1, "éa" (C3 A9 61) counts C3, skips A9 and stops at 61, so both bytes of "é" are kept.
        if ((lead & 0xC0) != 0x80) {  // a new character begins here
            if (chars == max_chars) break;
            ++chars;
        }
        ++i;
    }
    return std::string(text.substr(0, i));
}

} // namespace murmo::storage

namespace murmo::storage {
namespace {

template <typename Map>
std::string transcode(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {  // fast path for ASCII
            out.push_back(static_cast<char>(map(lead)));
            ++i;
            continue;
        }
        // decode_utf8() has to move i on, or this loop would not end.
        platform::append_utf8(out, map(platform::decode_utf8(text, i, valid)));
    }
    return out;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        platform::decode_utf8(text, i, valid);
        if (!valid) return false;
    }
    return true;
}

std::string utf8_sanitize(std::string_view text) {
    // Valid text comes back byte for byte; other text is decoded and encoded anew.
    if (is_valid_utf8(text)) return std::string(text);
    return transcode(text, [](char32_t c) { return c; });
}

std::string utf8_to_lower(std::string_view text) { return transcode(text, platform::to_lower_char); }

} // namespace murmo::storage
