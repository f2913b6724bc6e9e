#pragma once

#include <optional>
#include <string_view>

// The settings that take one of a few values. In memory they are enums; the
// text they are stored as in "config.json" is known only to to_text() and the
// parse_...() functions.
namespace murmo::storage {

// How the hotkey records: while it is held, or from one press to the next.
enum class ActivationMode { push_to_talk, toggle };

enum class Theme { beige, dark };

// The tone the corrector gives the text.
enum class CorrectionStyle { neutro, casual, formal };

// How the corrector lays the text out: short paragraphs, or short chat
// messages separated by blank lines.
enum class MessageFormatMode { balanced, message };

std::string_view to_text(ActivationMode mode);
std::string_view to_text(Theme theme);
std::string_view to_text(CorrectionStyle style);
std::string_view to_text(MessageFormatMode mode);

// The value stored as exactly `text`; nothing for any other text.
std::optional<ActivationMode> parse_activation_mode(std::string_view text);
std::optional<Theme> parse_theme(std::string_view text);
std::optional<CorrectionStyle> parse_correction_style(std::string_view text);
std::optional<MessageFormatMode> parse_message_format_mode(std::string_view text);

} // namespace murmo::storage
