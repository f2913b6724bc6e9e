#include "base/iso_time.h"

namespace murmo::base {
namespace {

using namespace std::chrono;

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}
    bool at_end() const { return m_pos == m_text.size(); }
    bool take(char c) {
        if (at_end() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    bool take_any(std::string_view set) {
        if (at_end() || set.find(m_text[m_pos]) == std::string_view::npos) return false;
        ++m_pos;
        return true;
    }
    bool digit_next() const { return !at_end() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    // Exactly `count` digits.
    std::optional<int> number(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!digit_next()) return std::nullopt;
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// The zone after a time: "Z", or a sign, two digits of hours and optionally
// two of minutes, with or without a colon between them.
std::optional<minutes> read_offset(Reader& in) {
    if (in.take_any("Zz")) return minutes{0};
    int sign = 0;
    if (in.take('+')) {
        sign = 1;
    } else if (in.take('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto offset_hours = in.number(2);
    if (!offset_hours) return std::nullopt;
    int offset_minutes = 0;
    if (!in.at_end()) {
        in.take(':');
        const auto m = in.number(2);
        if (!m) return std::nullopt;
        offset_minutes = *m;
    }
    if (*offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    return minutes{sign * (*offset_hours * 60 + offset_minutes)};
}

// `value` in decimal with at least `width` digits.
void append_number(std::string& out, long long value, int width) {
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = count; i < width; ++i) out.push_back('0');
    while (count > 0) out.push_back(digits[--count]);
}

void append_date(std::string& out, year_month_day date) {
    append_number(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    append_number(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    append_number(out, static_cast<unsigned>(date.day()), 2);
}

} // namespace

UtcMicros IsoTime::utc() const { return UtcMicros{wall.time_since_epoch() - offset.value_or(minutes{0})}; }

std::optional<IsoTime> parse_iso_time(std::string_view text) {
    Reader in(text);
    const auto y = in.number(4);
    if (!y || !in.take('-')) return std::nullopt;
    const auto m = in.number(2);
    if (!m || !in.take('-')) return std::nullopt;
    const auto d = in.number(2);
    if (!d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    IsoTime out;
    out.wall = local_days{date};
    if (in.at_end()) return out;

    if (!in.take_any("Tt ")) return std::nullopt;
    const auto hour = in.number(2);
    if (!hour || !in.take(':')) return std::nullopt;
    const auto minute = in.number(2);
    if (!minute) return std::nullopt;
    int second = 0;
    long long micros = 0;
    if (in.take(':')) {
        const auto s = in.number(2);
        if (!s) return std::nullopt;
        second = *s;
        if (in.take_any(".,")) {
            if (!in.digit_next()) return std::nullopt;
            long long scale = 100000;
            while (in.digit_next()) {
                micros += *in.number(1) * scale;  // digits past the sixth add nothing
                scale /= 10;
            }
        }
    }
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    if (!in.at_end()) {
        out.offset = read_offset(in);
        if (!out.offset || !in.at_end()) return std::nullopt;
    }
    out.wall += hours{*hour} + minutes{*minute} + seconds{second} + microseconds{micros};
    return out;
}

std::string format_iso_local(LocalMicros at) {
    const auto midnight = floor<days>(at);
    const hh_mm_ss time{at - midnight};
    std::string out;
    out.reserve(32);
    append_date(out, year_month_day{midnight});
    out.push_back('T');
    append_number(out, time.hours().count(), 2);
    out.push_back(':');
    append_number(out, time.minutes().count(), 2);
    out.push_back(':');
    append_number(out, time.seconds().count(), 2);
    if (const long long fraction = time.subseconds().count(); fraction != 0) {
        out.push_back('.');
        append_number(out, fraction, 6);
    }
    return out;
}

bool is_iso_local_form(std::string_view text) {
    constexpr std::string_view kLayout = "0000-00-00T00:00:00.000000";  // '0': a digit
    if (text.size() != 19 && text.size() != kLayout.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kLayout[i] == '0' ? !digit : text[i] != kLayout[i]) return false;
    }
    return text.size() == 19 || text.substr(20) != "000000";
}

std::string format_iso_utc(UtcMicros at) {
    return format_iso_local(LocalMicros{at.time_since_epoch()}) + "+00:00";
}

std::string format_iso_date(year_month_day date) {
    std::string out;
    append_date(out, date);
    return out;
}

} // namespace murmo::base
