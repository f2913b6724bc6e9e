#include "storage/setting.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace murmo::storage {
namespace {

std::string serialize(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace

bool coerce_bool(const Json& value, bool default_value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return default_value;
    if (value.is_number()) {
        const double number = value.get<double>();
        if (number == 1.0) return true;
        if (number == 0.0) return false;
        return default_value;
    }
    if (value.is_string()) {
        const std::string text = base::to_lower_ascii(base::trim(value.get<std::string>()));
        if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
        if (text.empty() || text == "0" || text == "no" || text == "off" || text == "false") return false;
    }
    return default_value;
}

int to_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float()) return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        const std::string text = base::trim(value.get<std::string>());
        int out = 0;
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        if (!text.empty() && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, out);
        if (ec == std::errc() && ptr == end && begin != end) return out;
    }
    return 0;
}

std::optional<double> number_in(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // The whole text, read the same in every locale.
    const std::string text = base::trim(value.get_ref<const std::string&>());
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (!text.empty() && *begin == '+') ++begin;
    double number = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, number);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return number;
}

double SettingCodec<double>::read(const Json& stored, double fallback) {
    const auto number = number_in(stored);
    return number && std::isfinite(*number) ? *number : fallback;
}

std::uint64_t SettingCodec<std::uint64_t>::read(const Json& stored, std::uint64_t fallback) {
    const auto number = number_in(stored);
    if (!number || !std::isfinite(*number) || *number <= 0 || *number >= 1.8e19) return fallback;
    return static_cast<std::uint64_t>(*number);
}

std::optional<std::string> closed_text(const Json& stored, bool folded, bool (*names_a_value)(std::string_view text)) {
    if (!stored.is_string()) return std::nullopt;
    const std::string& text = stored.get_ref<const std::string&>();
    std::string candidate = folded ? base::to_lower_ascii(base::trim(text)) : text;
    if (!names_a_value(candidate)) return std::nullopt;
    return candidate;
}

bool read_strict_flag(const Json& stored, bool fallback) {
    return stored.is_boolean() ? stored.get<bool>() : fallback;
}

int read_whole_number(const Json& stored, int /*fallback*/) {
    return stored.is_number_integer() ? stored.get<int>() : 0;
}

std::string read_text_or_number(const Json& stored, std::string_view fallback) {
    if (stored.is_string()) return stored.get<std::string>();
    if (stored.is_number()) return stored.dump();
    return std::string(fallback);
}

std::string read_text_or_json(const Json& stored, std::string_view fallback) {
    if (stored.is_string()) return stored.get<std::string>();
    if (stored.is_null()) return std::string(fallback);
    return serialize(stored);
}

} // namespace murmo::storage

namespace murmo::storage {

std::vector<std::string> normalize_word_list(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const std::string& word : words) {
        if (out.size() >= WordList::kMaxWords) break;
        std::string clean = base::trim(base::utf8_prefix(base::trim(word), WordList::kMaxWordLength));
        if (clean.empty()) continue;
        std::string folded = base::utf8_to_lower(clean);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(std::move(folded));
        out.push_back(std::move(clean));
    }
    return out;
}

std::vector<std::string> SettingCodec<std::vector<std::string>>::read(const Json& stored, std::nullptr_t) {
    std::vector<std::string> words;
    if (!stored.is_array()) return words;
    for (const auto& item : stored) {
        if (item.is_string()) words.push_back(item.get<std::string>());
    }
    return normalize_word_list(words);
}

Json SettingCodec<std::vector<std::string>>::write(const std::vector<std::string>& value) {
    Json array = Json::array();
    for (const std::string& word : normalize_word_list(value)) array.push_back(word);
    return array;
}

} // namespace murmo::storage
