/*
 * Converts four setting enums to the text kept in "config.json" and back. One table per enum pairs
 * values with texts, and both directions scan that same table, so the text written for a listed
 * value is read back as that value. The tables are constexpr and nothing here changes at run time,
 * so the order of calls does not matter.
 */
#include "storage/settings_values.h"

#include <utility>

namespace murmo::storage {
namespace {

// Each value with the text it is stored as; the only place the texts exist.
template <class Value>
using Names = std::pair<Value, std::string_view>;

constexpr Names<ActivationMode> kActivationModes[] = {
    {ActivationMode::push_to_talk, "push_to_talk"},
    {ActivationMode::toggle, "toggle"},
};
constexpr Names<Theme> kThemes[] = {
    {Theme::beige, "beige"},
    {Theme::dark, "dark"},
};
constexpr Names<CorrectionStyle> kCorrectionStyles[] = {
    {CorrectionStyle::neutro, "neutro"},
    {CorrectionStyle::casual, "casual"},
    {CorrectionStyle::formal, "formal"},
};
constexpr Names<MessageFormatMode> kMessageFormatModes[] = {
    {MessageFormatMode::balanced, "balanced"},
    {MessageFormatMode::message, "message"},
};

// A value without a row gives an empty view and no compile error, so a new enumerator needs its
// row in the table too. The view points at a string literal and stays valid for the whole run.
template <class Value, std::size_t N>
std::string_view text_of(const Names<Value> (&names)[N], Value value) {
    for (const auto& [candidate, text] : names) {
        if (candidate == value) return text;
    }
    return {};
}

// The match is byte for byte: "dark" gives Theme::dark, while "Dark" gives nothing and leaves the
// fallback to the caller.
template <class Value, std::size_t N>
std::optional<Value> value_of(const Names<Value> (&names)[N], std::string_view text) {
    for (const auto& [value, candidate] : names) {
        if (candidate == text) return value;
    }
    return std::nullopt;
}

} // namespace

std::string_view to_text(ActivationMode mode) { return text_of(kActivationModes, mode); }
std::string_view to_text(Theme theme) { return text_of(kThemes, theme); }
std::string_view to_text(CorrectionStyle style) { return text_of(kCorrectionStyles, style); }
std::string_view to_text(MessageFormatMode mode) { return text_of(kMessageFormatModes, mode); }

std::optional<ActivationMode> parse_activation_mode(std::string_view text) { return value_of(kActivationModes, text); }
std::optional<Theme> parse_theme(std::string_view text) { return value_of(kThemes, text); }
std::optional<CorrectionStyle> parse_correction_style(std::string_view text) {
    return value_of(kCorrectionStyles, text);
}
std::optional<MessageFormatMode> parse_message_format_mode(std::string_view text) {
    return value_of(kMessageFormatModes, text);
}

} // namespace murmo::storage
