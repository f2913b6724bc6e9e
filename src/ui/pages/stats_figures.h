#pragma once

// The figures of the statistics page, computed from the history's entries,
// and the texts the page writes them with. No widgets here.
#include "storage/history.h"
#include "ui/theme/theme.h"

#include <QDate>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace murmo::ui {

struct StatsFigures {
    // Over the entries that have text.
    long long total_words = 0;
    double total_seconds = 0.0;
    // Words per minute of speech, truncated; 0 without speaking time.
    int average_wpm = 0;
    // Typing at 40 words per minute minus speaking time; never negative.
    double minutes_saved = 0.0;
    // Every entry, with text or not.
    std::size_t transcriptions = 0;
    // Six days ago up to today, oldest first, and the words of each.
    std::array<QDate, 7> last_7_days{};
    std::array<long long, 7> words_last_7_days{};
    long long week_total = 0;
    // The seven days before those.
    long long previous_week_total = 0;
    // The change of the week against the one before, in percent; nothing
    // when neither week has words.
    std::optional<double> week_change_percent;
};

// Words per minute of typing that the time saved is measured against.
inline constexpr double kTypingWordsPerMinute = 40.0;

StatsFigures compute_stats(const std::vector<storage::HistoryEntry>& entries_oldest_first, QDate today);

// Runs of characters between white space, as Unicode defines white space
// (the ASCII blanks and separators, no-break spaces, the typographic spaces,
// line and paragraph separators).
long long count_words(std::string_view utf8_text);

// The local calendar date of an entry's time (one stored with a zone is
// local time already); nothing when it has none, or one Qt cannot hold.
std::optional<QDate> local_date_of(const storage::HistoryTime& timestamp);

// "." between thousands: 12000 gives "12.000".
QString format_thousands(long long value);
// "1h 30min" from 60 minutes on, else "2 min" (whole minutes, truncated).
QString format_time_saved(double minutes);
// "↑ 12% vs semana anterior", "↓ 75% vs semana anterior" or
// "Sem dados da semana anterior".
QString week_change_text(const std::optional<double>& change_percent);
// The palette colour of that text: accent when up or level, danger when
// down, foreground_dim without data.
ColorRole week_change_role(const std::optional<double>& change_percent);

} // namespace murmo::ui
