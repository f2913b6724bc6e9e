#pragma once

#include "storage/settings_values.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace murmo::storage {

using Json = nlohmann::ordered_json;

// Legacy-tolerant boolean reading of a stored value.
bool coerce_bool(const Json& value, bool default_value);

// Integer reading that tolerates the forms older files used ("1", 1.0,
// true); anything unreadable is 0.
int to_int(const Json& value);

// A number as stored, or the text of one (older files wrote some numbers as
// text); nothing for any other value.
std::optional<double> number_in(const Json& value);

// How a value of each type is written to "config.json" and read back. `read`
// gets the stored value of a key that is present, and the setting's fallback.
template <class T>
struct SettingCodec;

// A flag, read with coerce_bool's tolerance.
template <>
struct SettingCodec<bool> {
    using Fallback = bool;
    static bool read(const Json& stored, bool fallback) { return coerce_bool(stored, fallback); }
    static Json write(bool value) { return value; }
};

// A whole number, read with to_int's tolerance.
template <>
struct SettingCodec<int> {
    using Fallback = int;
    static int read(const Json& stored, int /*fallback*/) { return to_int(stored); }
    static Json write(int value) { return value; }
};

// A number (seconds, mostly): a stored number or the text of one, when it is
// finite; the fallback otherwise.
template <>
struct SettingCodec<double> {
    using Fallback = double;
    static double read(const Json& stored, double fallback);
    static Json write(double value) { return value; }
};

// A byte count: a stored number (or its text) above 0 that fits; the
// fallback otherwise.
template <>
struct SettingCodec<std::uint64_t> {
    using Fallback = std::uint64_t;
    static std::uint64_t read(const Json& stored, std::uint64_t fallback);
    static Json write(std::uint64_t value) { return value; }
};

// A text: the stored text, the fallback when the value is of another type.
template <>
struct SettingCodec<std::string> {
    using Fallback = std::string_view;
    static std::string read(const Json& stored, std::string_view fallback) {
        return stored.is_string() ? stored.get<std::string>() : std::string(fallback);
    }
    static Json write(const std::string& value) { return value; }
};

// A structured value its readers take apart themselves; null when absent.
template <>
struct SettingCodec<Json> {
    using Fallback = std::nullptr_t;
    static Json read(const Json& stored, std::nullptr_t /*fallback*/) { return stored; }
    static Json write(const Json& value) { return value; }
};

// A list of words, as the user keeps them (the vocabulary): the stored
// array's texts, each trimmed, blanks and repeats (letter case aside)
// dropped, each cut at kMaxWordLength code points, at most kMaxWords of
// them; anything that is not an array reads as no words.
struct WordList {
    static constexpr std::size_t kMaxWords = 200;
    static constexpr std::size_t kMaxWordLength = 60;
};
std::vector<std::string> normalize_word_list(const std::vector<std::string>& words);

template <>
struct SettingCodec<std::vector<std::string>> {
    using Fallback = std::nullptr_t;
    static std::vector<std::string> read(const Json& stored, std::nullptr_t /*fallback*/);
    static Json write(const std::vector<std::string>& value);
};

// The closed sets: each enum with its parser, and whether its readers compare
// the stored text trimmed and lower-cased (`kFolded`), so that loading stores
// it that way.
template <class T>
struct ClosedSet {
    static constexpr bool kIsClosed = false;
};

template <>
struct ClosedSet<ActivationMode> {
    static constexpr bool kIsClosed = true;
    static constexpr bool kFolded = false;
    static std::optional<ActivationMode> parse(std::string_view text) { return parse_activation_mode(text); }
};

template <>
struct ClosedSet<Theme> {
    static constexpr bool kIsClosed = true;
    static constexpr bool kFolded = false;
    static std::optional<Theme> parse(std::string_view text) { return parse_theme(text); }
};

template <>
struct ClosedSet<CorrectionStyle> {
    static constexpr bool kIsClosed = true;
    static constexpr bool kFolded = false;
    static std::optional<CorrectionStyle> parse(std::string_view text) { return parse_correction_style(text); }
};

template <>
struct ClosedSet<MessageFormatMode> {
    static constexpr bool kIsClosed = true;
    static constexpr bool kFolded = true;
    static std::optional<MessageFormatMode> parse(std::string_view text) { return parse_message_format_mode(text); }
};

template <class T>
inline constexpr bool kIsClosedSet = ClosedSet<T>::kIsClosed;

// The text of the set's value that `stored` stands for: the stored text
// itself, or for a folded set that text trimmed and lower-cased. Nothing when
// it names no value of the set.
std::optional<std::string> closed_text(const Json& stored, bool folded, bool (*names_a_value)(std::string_view text));

template <class T>
    requires kIsClosedSet<T>
struct SettingCodec<T> {
    using Fallback = T;
    static std::optional<std::string> text_of(const Json& stored) {
        return closed_text(stored, ClosedSet<T>::kFolded,
                           [](std::string_view text) { return ClosedSet<T>::parse(text).has_value(); });
    }
    // A stored value that is not one of the set reads as the fallback, as
    // loading would repair it.
    static T read(const Json& stored, T fallback) {
        const auto text = text_of(stored);
        return text ? ClosedSet<T>::parse(*text).value() : fallback;
    }
    static Json write(T value) { return to_text(value); }
};

// Whether default_settings() holds a setting: written to "config.json" with
// its fallback on the first start, or only once something sets it.
enum class DefaultEntry { written, not_written };

// A setting: its key in "config.json", the value it reads as while absent
// (and, for a written one, its default), and how a stored value reads.
// Declared once, in storage/settings_keys.h; Settings reads and writes it as
// a T.
template <class T>
struct Setting {
    using Value = T;
    using Fallback = typename SettingCodec<T>::Fallback;
    using Reader = T (*)(const Json& stored, Fallback fallback);

    std::string_view key;
    Fallback fallback;
    DefaultEntry default_entry = DefaultEntry::written;
    // The type's reading unless the setting's readers always took its stored
    // values otherwise.
    Reader read = &SettingCodec<T>::read;

    T fallback_value() const {
        if constexpr (std::is_constructible_v<T, Fallback>) {
            return T(fallback);
        } else {
            return T{};
        }
    }
};

// The readers of the settings whose values always read in a way of their own.

// A flag only when stored as true or false; anything else is the fallback.
bool read_strict_flag(const Json& stored, bool fallback);
// A number stored as a whole number; anything else reads as 0.
int read_whole_number(const Json& stored, int fallback);
// A text, or the digits of a number stored instead; the fallback otherwise.
std::string read_text_or_number(const Json& stored, std::string_view fallback);
// A text, or any other stored value as its JSON text; the fallback for null.
std::string read_text_or_json(const Json& stored, std::string_view fallback);

} // namespace murmo::storage
