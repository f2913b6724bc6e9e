#pragma once

#include "base/iso_time.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::storage {

// When a dictation was recorded, as the local wall-clock time. The history
// file holds it as ISO 8601 text without a zone, "2026-11-02T14:03:27.123456"
// (the fraction left out when it is zero); it is read from that text once,
// when the file is loaded, and written out again when the file is saved.
struct HistoryTime {
    // Nothing when the stored text names no date and time.
    std::optional<base::LocalMicros> local;
    // The text as the file held it, kept only when writing `local` out would
    // not give it back (another form: a blank for the "T", no seconds, other
    // fraction digits, a zone; or no date and time at all), so that saving
    // again leaves it as it was.
    std::optional<std::string> stored_text;

    // The time of a stored text, in any form base::parse_iso_time() reads.
    // One with a zone names a moment, which is taken to local time.
    static HistoryTime from_text(std::string_view text);
    // That moment in local time, to the microsecond.
    static HistoryTime at(std::chrono::system_clock::time_point moment);

    // The text the file holds: the stored one, else `local` written out;
    // empty when there is neither.
    std::string text() const;
    // The calendar day of `local`.
    std::optional<std::chrono::year_month_day> date() const;

    bool operator==(const HistoryTime&) const = default;
};

} // namespace murmo::storage
