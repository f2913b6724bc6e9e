#include "ui/pages/stats_figures.h"

#include "storage/history.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace murmo::ui {
namespace {

constexpr int kWeekDays = 7;

// The length of the white-space character that starts at `at`, or 0. The
// multi-byte ones are U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000; none of their lead bytes is a
// continuation byte, so a match never starts inside another character.
std::size_t space_length(const unsigned char* at, const unsigned char* end) {
    const unsigned char c = *at;
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) ? 1 : 0;
    const auto left = static_cast<std::size_t>(end - at);
    if (c == 0xC2) return left >= 2 && (at[1] == 0x85 || at[1] == 0xA0) ? 2 : 0;
    if (left < 3) return 0;
    if (c == 0xE1) return at[1] == 0x9A && at[2] == 0x80 ? 3 : 0;
    if (c == 0xE2) {
        if (at[1] == 0x80) return (at[2] <= 0x8A && at[2] >= 0x80) || at[2] == 0xA8 || at[2] == 0xA9 || at[2] == 0xAF ? 3 : 0;
        return at[1] == 0x81 && at[2] == 0x9F ? 3 : 0;
    }
    if (c == 0xE3) return at[1] == 0x80 && at[2] == 0x80 ? 3 : 0;
    return 0;
}

} // namespace

long long count_words(std::string_view utf8_text) {
    long long words = 0;
    bool in_word = false;
    const auto* at = reinterpret_cast<const unsigned char*>(utf8_text.data());
    const auto* end = at + utf8_text.size();
    while (at < end) {
        if (const std::size_t length = space_length(at, end); length > 0) {
            in_word = false;
            at += length;
            continue;
        }
        if (!in_word) {
            in_word = true;
            ++words;
        }
        ++at;
    }
    return words;
}

std::optional<QDate> local_date_of(const storage::HistoryTime& timestamp) {
    const auto day = timestamp.date();
    if (!day) return std::nullopt;
    const QDate date(static_cast<int>(day->year()), static_cast<int>(static_cast<unsigned>(day->month())),
                     static_cast<int>(static_cast<unsigned>(day->day())));
    if (!date.isValid()) return std::nullopt;
    return date;
}

StatsFigures compute_stats(const std::vector<storage::HistoryEntry>& entries_oldest_first, QDate today) {
    StatsFigures figures;
    figures.transcriptions = entries_oldest_first.size();
    for (int i = 0; i < kWeekDays; ++i) figures.last_7_days[static_cast<std::size_t>(i)] = today.addDays(i - 6);

    // Words of the last 14 days by days before today (0 = today).
    std::array<long long, 2 * kWeekDays> recent{};
    const qint64 today_number = today.toJulianDay();
    for (const storage::HistoryEntry& entry : entries_oldest_first) {
        const std::string& text =
            entry.corrected && !entry.corrected->empty() ? *entry.corrected : entry.original;
        if (text.empty()) continue;
        const long long words = count_words(text);
        figures.total_words += words;
        if (std::isfinite(entry.duration_seconds)) figures.total_seconds += entry.duration_seconds;
        if (const auto date = local_date_of(entry.timestamp); date && today.isValid()) {
            const qint64 days_ago = today_number - date->toJulianDay();
            if (days_ago >= 0 && days_ago < 2 * kWeekDays) recent[static_cast<std::size_t>(days_ago)] += words;
        }
    }

    for (int i = 0; i < kWeekDays; ++i) {
        const long long words = recent[static_cast<std::size_t>(6 - i)];
        figures.words_last_7_days[static_cast<std::size_t>(i)] = words;
        figures.week_total += words;
        figures.previous_week_total += recent[static_cast<std::size_t>(kWeekDays + i)];
    }

    if (figures.total_seconds > 0) {
        figures.average_wpm =
            static_cast<int>(static_cast<double>(figures.total_words) / figures.total_seconds * 60.0);
    }
    const double typing_minutes =
        figures.total_words > 0 ? static_cast<double>(figures.total_words) / kTypingWordsPerMinute : 0.0;
    const double speaking_minutes = figures.total_seconds / 60.0;
    figures.minutes_saved = std::max(0.0, typing_minutes - speaking_minutes);

    if (figures.previous_week_total > 0) {
        figures.week_change_percent = static_cast<double>(figures.week_total - figures.previous_week_total) /
                                      static_cast<double>(figures.previous_week_total) * 100.0;
    } else if (figures.week_total > 0) {
        figures.week_change_percent = 100.0;
    }
    return figures;
}

QString format_thousands(long long value) {
    QString digits_text = QString::number(value);
    const bool negative = digits_text.startsWith(QLatin1Char('-'));
    if (negative) digits_text.remove(0, 1);
    QString out;
    out.reserve(digits_text.size() + digits_text.size() / 3 + 1);
    if (negative) out += QLatin1Char('-');
    const qsizetype lead = digits_text.size() % 3;
    for (qsizetype i = 0; i < digits_text.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0) out += QLatin1Char('.');
        out += digits_text[i];
    }
    return out;
}

QString format_time_saved(double minutes) {
    if (!std::isfinite(minutes) || minutes < 0) minutes = 0;
    if (minutes >= 60) {
        const auto hours = static_cast<long long>(minutes / 60);
        const auto rest = static_cast<long long>(std::fmod(minutes, 60.0));
        return QStringLiteral("%1h %2min").arg(hours).arg(rest);
    }
    return QStringLiteral("%1 min").arg(static_cast<long long>(minutes));
}

QString week_change_text(const std::optional<double>& change_percent) {
    if (!change_percent) return QStringLiteral("Sem dados da semana anterior");
    // Halves go to the even neighbour.
    const auto whole = static_cast<long long>(std::nearbyint(std::abs(*change_percent)));
    const QString arrow = *change_percent >= 0 ? QStringLiteral("↑") : QStringLiteral("↓");
    return QStringLiteral("%1 %2% vs semana anterior").arg(arrow).arg(whole);
}

ColorRole week_change_role(const std::optional<double>& change_percent) {
    if (!change_percent) return ColorRole::foreground_dim;
    return *change_percent >= 0 ? ColorRole::accent : ColorRole::danger;
}

} // namespace murmo::ui
