/*
 * Turns the stored text of a dictation's time into local wall-clock time and back, and keeps the
 * text itself whenever writing the parsed time out would not reproduce it, so a load followed by a
 * save leaves it unchanged.
 */
#include "storage/history_time.h"

#include "platform/os.h"

#include <ctime>

namespace murmo::storage {
namespace {

using namespace std::chrono;

base::LocalMicros local_wall_time(base::UtcMicros moment) {
    const auto whole = floor<seconds>(moment);
    const std::tm local = platform::local_time(static_cast<std::time_t>(whole.time_since_epoch().count()));
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    // The calendar conversion works in whole seconds, so the fraction cut off by floor is added
    // back here; floor keeps it non-negative for moments before 1970 too.
    return local_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec} +
           (moment - whole);
}

} // namespace

HistoryTime HistoryTime::from_text(std::string_view text) {
    HistoryTime time;
    if (const auto parsed = base::parse_iso_time(text)) {
        time.local = parsed->offset ? local_wall_time(parsed->utc()) : parsed->wall;
        // A text with a zone is kept regardless of its form, since `local` no longer knows the
        // zone.
        if (parsed->offset || !base::is_iso_local_form(text)) time.stored_text = std::string(text);
    } else if (!text.empty()) {
        time.stored_text = std::string(text);
    }
    return time;
}

HistoryTime HistoryTime::at(system_clock::time_point moment) {
    return HistoryTime{local_wall_time(floor<microseconds>(moment)), std::nullopt};
}

std::string HistoryTime::text() const {
    if (stored_text) return *stored_text;
    return local ? base::format_iso_local(*local) : std::string();
}

std::optional<year_month_day> HistoryTime::date() const {
    if (!local) return std::nullopt;
    return year_month_day{floor<days>(*local)};
}

} // namespace murmo::storage
