#include "base/text.h"

#include "base/unicode.h"

#include <algorithm>
#include <cctype>

namespace murmo::base {

std::string trim(std::string_view text) {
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
        if ((lead & 0xC0) != 0x80) {  // a new character begins here
            if (chars == max_chars) break;
            ++chars;
        }
        ++i;
    }
    return std::string(text.substr(0, i));
}

} // namespace murmo::base

namespace murmo::base {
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
        base::append_utf8(out, map(base::decode_utf8(text, i, valid)));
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
        base::decode_utf8(text, i, valid);
        if (!valid) return false;
    }
    return true;
}

std::string utf8_sanitize(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    return transcode(text, [](char32_t c) { return c; });
}

std::string utf8_to_lower(std::string_view text) { return transcode(text, base::to_lower_char); }

} // namespace murmo::base

namespace murmo::base {
namespace {

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kCsi = 0x9B;  // the one-character form of ESC [

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Past the parameter and intermediate bytes and the final byte of a control
// sequence whose introducer ends at `i`; `i` itself when they do not make one.
std::size_t skip_control_sequence(std::string_view text, std::size_t i) {
    std::size_t k = i;
    while (k < text.size() && text[k] >= 0x30 && text[k] <= 0x3F) ++k;  // parameters
    while (k < text.size() && text[k] >= 0x20 && text[k] <= 0x2F) ++k;  // intermediates
    if (k < text.size() && text[k] >= 0x40 && text[k] <= 0x7E) return k + 1;
    return i;
}

} // namespace

std::string strip_control_characters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    bool valid = true;
    while (i < utf8.size()) {
        const char32_t c = base::decode_utf8(utf8, i, valid);
        if (!valid) {
            base::append_utf8(out, kReplacementCharacter);
        } else if (c == '\n' || c == '\t') {
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            if (i >= utf8.size() || utf8[i] != '\n') out.push_back('\n');
        } else if (c == kEscape && i < utf8.size() && utf8[i] == '[') {
            // A lone "ESC [" without a whole sequence loses only the ESC.
            if (const std::size_t end = skip_control_sequence(utf8, i + 1); end > i + 1) i = end;
        } else if (c == kCsi) {
            i = skip_control_sequence(utf8, i);
        } else if (!is_control(c)) {
            base::append_utf8(out, c);
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    const auto hex_value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace murmo::base
