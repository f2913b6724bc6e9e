#include "base/iso_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murmo::base {
namespace {

using namespace std::chrono;

constexpr local_days kDay = local_days{2026y / November / 2};

// Every form a reader of the data files takes: the history's own (what
// add() writes, a blank for the "T", no seconds, any number of fraction
// digits, a date alone), the outbox's (a zone as "Z" or an offset with or
// without its colon, "t", a comma before the fraction) and what the pages
// showed through Qt's ISO reader.
TEST(IsoTime, ReadsEveryFormTheFilesHold) {
    const struct {
        const char* text;
        LocalMicros wall;
        std::optional<minutes> offset;
    } cases[] = {
        {"2026-11-02T14:03:27.123456", kDay + 14h + 3min + 27s + 123456us, std::nullopt},
        {"2026-11-02T14:03:27", kDay + 14h + 3min + 27s, std::nullopt},
        {"2026-11-02T14:03", kDay + 14h + 3min, std::nullopt},
        {"2026-11-02 14:03:27", kDay + 14h + 3min + 27s, std::nullopt},
        {"2026-11-02t14:03:27", kDay + 14h + 3min + 27s, std::nullopt},
        {"2026-11-02", kDay, std::nullopt},
        {"2026-11-02T14:03:27.5", kDay + 14h + 3min + 27s + 500ms, std::nullopt},
        {"2026-11-02T14:03:27,25", kDay + 14h + 3min + 27s + 250ms, std::nullopt},
        {"2026-11-02T14:03:27.000001", kDay + 14h + 3min + 27s + 1us, std::nullopt},
        {"2026-11-02T14:03:27.1234567", kDay + 14h + 3min + 27s + 123456us, std::nullopt},
        {"2026-11-02T14:03:27.999999999", kDay + 14h + 3min + 27s + 999999us, std::nullopt},
        {"2026-11-02T14:03:27Z", kDay + 14h + 3min + 27s, 0min},
        {"2026-11-02T14:03:27z", kDay + 14h + 3min + 27s, 0min},
        {"2026-11-02T14:03Z", kDay + 14h + 3min, 0min},
        {"2026-11-02T14:03:27.5Z", kDay + 14h + 3min + 27s + 500ms, 0min},
        {"2026-11-02T14:03:27+00:00", kDay + 14h + 3min + 27s, 0min},
        {"2026-11-02T14:03:27-00:00", kDay + 14h + 3min + 27s, 0min},
        {"2026-11-02T14:03:27+01:00", kDay + 14h + 3min + 27s, 60min},
        {"2026-11-02T14:03:27+0100", kDay + 14h + 3min + 27s, 60min},
        {"2026-11-02T14:03:27+01", kDay + 14h + 3min + 27s, 60min},
        {"2026-11-02T14:03:27-03:30", kDay + 14h + 3min + 27s, -210min},
        {"2026-11-02T14:03:27+23:59", kDay + 14h + 3min + 27s, 23h + 59min},
        {"2024-02-29T00:00:00", local_days{2024y / February / 29}, std::nullopt},
        {"2000-02-29", local_days{2000y / February / 29}, std::nullopt},
        {"0000-01-01T00:00:00", local_days{0y / January / 1}, std::nullopt},
        {"9999-12-31T23:59:59.999999", local_days{9999y / December / 31} + 23h + 59min + 59s + 999999us,
         std::nullopt},
        {"1969-12-31T23:59:59.5", local_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_iso_time(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->wall, c.wall) << c.text;
        EXPECT_EQ(parsed->offset, c.offset) << c.text;
        // Told apart by its characters: whether writing the time out gives the text back.
        EXPECT_EQ(is_iso_local_form(c.text), !c.offset && format_iso_local(c.wall) == c.text) << c.text;
    }
}

TEST(IsoTime, RejectsEveryOtherText) {
    for (const char* text : {
             "", "nunca", "02/11/2026 14:03", "2026-11-02T", "2026-11-02 ", " 2026-11-02", "2026-11-02T14",
             "2026-11-02T14:03:", "2026-11-02T14:03:27.", "2026-11-02T14:03:27,", "2026-11-02T14:03:27 ",
             "2026-11-02T24:00:00", "2026-11-02T24:00", "2026-11-02T14:60:00", "2026-11-02T14:03:60",
             "2026-11-02T14:03.5", "2026-11-02T1403", "2026-11-02T14:3:27", "2026-11-02x14:03:27",
             "2026-11-02X14:03:27", "2026-02-29", "2025-02-29T10:00:00", "2026-13-01", "2026-00-10", "2026-11-31",
             "2026-11-00", "2026-1-02", "+2026-11-02", "12026-11-02", "2026/11/02", "2026-11-02Z",
             "2026-11-02T14:03:27+24:00", "2026-11-02T14:03:27+01:60", "2026-11-02T14:03:27+01:",
             "2026-11-02T14:03:27+1", "2026-11-02T14:03:27+01:0", "2026-11-02T14:03:27+01:000",
             "2026-11-02T14:03:27Z+01:00", "2026-11-02T14:03:27ZZ", "2026-11-02T14:03:27.5.5",
             "2026-11-02T14:03:27 +01:00", "2026-11-02T14:03:27UTC", "2026-11-02T14:03:27.1a",
         }) {
        EXPECT_EQ(parse_iso_time(text), std::nullopt) << "\"" << text << "\"";
    }
}

TEST(IsoTime, TheMomentOfATimeIsItsWallTimeLessItsOffset) {
    const struct {
        const char* text;
        UtcMicros moment;
    } cases[] = {
        {"2026-03-10T12:00:00+00:00", sys_days{2026y / March / 10} + 12h},
        {"2026-03-10T12:00:00Z", sys_days{2026y / March / 10} + 12h},
        {"2026-03-10T12:00:00", sys_days{2026y / March / 10} + 12h},  // no zone: UTC
        {"2026-03-10T09:00:00.25-03:00", sys_days{2026y / March / 10} + 12h + 250ms},
        {"2026-03-11T01:30:00+13:30", sys_days{2026y / March / 10} + 12h},
        {"2026-03-10T00:30:00+01:00", sys_days{2026y / March / 9} + 23h + 30min},
        {"1970-01-01T00:00:00+00:00", UtcMicros{}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_iso_time(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->utc(), c.moment) << c.text;
    }
}

// Written with six fraction digits unless the microseconds are zero; what
// is written reads back as the same time, for years 0000 to 9999 and for
// times before the epoch.
TEST(IsoTime, FormatsTheFormTheFilesAreWrittenIn) {
    const std::pair<LocalMicros, const char*> local[] = {
        {kDay + 14h + 3min + 27s, "2026-11-02T14:03:27"},
        {kDay + 14h + 3min + 27s + 123456us, "2026-11-02T14:03:27.123456"},
        {kDay + 250ms, "2026-11-02T00:00:00.250000"},
        {kDay + 1us, "2026-11-02T00:00:00.000001"},
        {kDay - 1us, "2026-11-01T23:59:59.999999"},
        {local_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500000"},
        {local_days{0y / January / 1}, "0000-01-01T00:00:00"},
        {local_days{9y / March / 4} + 5h, "0009-03-04T05:00:00"},
        {local_days{9999y / December / 31} + 23h + 59min + 59s + 999999us, "9999-12-31T23:59:59.999999"},
    };
    for (const auto& [at, text] : local) {
        EXPECT_EQ(format_iso_local(at), text);
        EXPECT_TRUE(is_iso_local_form(text)) << text;
        const auto back = parse_iso_time(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->wall, at) << text;
        EXPECT_EQ(back->offset, std::nullopt) << text;
    }
    EXPECT_EQ(format_iso_utc(sys_days{2026y / March / 10} + 12h), "2026-03-10T12:00:00+00:00");
    EXPECT_EQ(format_iso_utc(sys_days{2026y / March / 11} + 11h + 59min + 59s + 999999us),
              "2026-03-11T11:59:59.999999+00:00");
    EXPECT_EQ(parse_iso_time("2026-03-11T11:59:59.999999+00:00")->utc(),
              sys_days{2026y / March / 11} + 11h + 59min + 59s + 999999us);
    EXPECT_EQ(format_iso_date(2026y / November / 2), "2026-11-02");
    EXPECT_EQ(format_iso_date(12y / January / 9), "0012-01-09");
}

} // namespace
} // namespace murmo::base
