#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::base {

// A wall-clock date and time of no zone, and a moment in UTC, to the
// microsecond: the two kinds of time stamp the data files hold.
using LocalMicros = std::chrono::local_time<std::chrono::microseconds>;
using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// An ISO 8601 date and time as its text gives it.
struct IsoTime {
    LocalMicros wall;  // the date and time written; midnight for a date alone
    // How far the zone is ahead of UTC ("Z" is zero); none when the text
    // names no zone.
    std::optional<std::chrono::minutes> offset;

    // The moment the text names; a time without a zone is taken as UTC.
    UtcMicros utc() const;

    bool operator==(const IsoTime&) const = default;
};

// Reads an ISO 8601 time in its extended form: "YYYY-MM-DD" (a real date,
// years 0000 to 9999), optionally followed by "T" ("t" or a blank) and
// "HH:MM", then optionally ":SS", then optionally "." or "," and one or more
// fraction digits (those past the sixth are dropped), then optionally "Z"
// ("z") or an offset "+HH", "+HHMM" or "+HH:MM" (or with "-"). Hours 00 to
// 23, minutes and seconds 00 to 59. Nothing for any other text, also with
// anything before or after.
std::optional<IsoTime> parse_iso_time(std::string_view text);

// "2026-11-02T14:03:27", followed by ".123456" when the microseconds are not
// zero.
std::string format_iso_local(LocalMicros at);
// Whether a text parse_iso_time() reads is laid out as format_iso_local()
// writes it ("T", seconds, no zone, six fraction digits only when they are
// not all zero), so that writing its time out gives the text back. Told from
// the characters alone: a file of thousands is not written out to compare.
bool is_iso_local_form(std::string_view text);
// The same followed by "+00:00".
std::string format_iso_utc(UtcMicros at);
// "2026-11-02".
std::string format_iso_date(std::chrono::year_month_day date);

} // namespace murmo::base
