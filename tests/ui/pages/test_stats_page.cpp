// The statistics page: the figures of a history (totals, speed, time saved,
// the week against the one before), their texts, the bar chart's bars and
// labels, the key figures' columns after a resize, the recolouring on a
// theme change, and the recomputation when the page shows again.
#include "ui/home_fixture.h"
#include "storage/crypto_fixture.h"

#include "ui/components/stat_cards.h"
#include "ui/pages/stats_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace murmo::ui {
namespace {

using namespace Qt::Literals::StringLiterals;

// A Wednesday: the chart runs from Thursday 29 October to it.
const QDate kToday(2026, 11, 4);

// The text has no zone, so it stands for local time: kToday gives "2026-11-04T14:03:27.123456" and
// falls on that same day wherever the tests run.
std::string stamp(QDate day, const char* time = "14:03:27.123456") {
    return day.toString(Qt::ISODate).toStdString() + "T" + time;
}

// Joins the words with single spaces, so that counting the words of the result gives back `count`;
// 0 gives an empty text. A negative count must not be passed, as the cast to an unsigned size
// would ask for a huge buffer.
std::string words(long long count) {
    std::string text;
    // Seven letters and a space for each word, enough for the whole text in one allocation.
    text.reserve(static_cast<std::size_t>(count) * 8);
    for (long long i = 0; i < count; ++i) text += i == 0 ? "palavra" : " palavra";
    return text;
}

// The timestamp goes through from_text as it is, so a case can pass an empty or unreadable one.
// `corrected` tells no correction (nullopt) from an empty one (""), which the cases use as two
// different inputs.
storage::HistoryEntry entry(long long word_count, double seconds, std::string timestamp,
                            std::optional<std::string> corrected = std::nullopt) {
    storage::HistoryEntry e;
    e.timestamp = storage::HistoryTime::from_text(timestamp);
    e.original = words(word_count);
    e.corrected = std::move(corrected);
    e.duration_seconds = seconds;
    return e;
}

// Counts back from kToday: 0 is today, 6 the oldest day of the chart, and a negative number lies
// in the future (-1 is tomorrow).
storage::HistoryEntry on_day(long long word_count, int days_ago, double seconds = 10.0) {
    return entry(word_count, seconds, stamp(kToday.addDays(-days_ago)));
}

// A history store in a throw-away folder that starts with the given entries
// (the store itself only adds entries stamped now).
struct SeededHistory {
    // Declared before `history` so that it is destroyed after it: the store works on a file in
    // this world's folder and with its crypto options.
    test::CryptoWorld world;
    std::unique_ptr<storage::TranscriptionHistory> history;

    // Writes the file first and opens the store on it afterwards, with the options of the same
    // crypto world, so that the store can read what was written. The entries keep their own
    // timestamps this way.
    explicit SeededHistory(const std::vector<storage::HistoryEntry>& entries) {
        const auto file = world.dir.path() / "history.enc";
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        std::int64_t id = 0;
        for (const auto& e : entries) {
            // Ids run from 1 in the order of the entries. A missing correction is written as JSON
            // null and an empty one as "", which keeps the two apart in the file.
            list.push_back({{"id", ++id},
                            {"timestamp", e.timestamp.text()},
                            {"original", e.original},
                            {"corrected", e.corrected ? nlohmann::ordered_json(*e.corrected) : nlohmann::ordered_json()},
                            {"duration_seconds", e.duration_seconds}});
        }
        world.crypto().write_json(file, list);
        storage::HistoryOptions options;
        options.file = file;
        options.crypto = world.options();
        options.app_dir = world.dir.path() / "app";
        history = std::make_unique<storage::TranscriptionHistory>(std::move(options));
    }
};

// A statistics page filling a shown, styled window.
struct ShownPage {
    // `today` is a function and not a date, so a test can let the day change while the page lives.
    // The default holds it at kToday, which makes the weekday labels and both weeks the same on
    // every run.
    explicit ShownPage(storage::TranscriptionHistory* history, int width = 1000, Theme theme = Theme::dark,
                       std::function<QDate()> today = [] { return kToday; }) {
        window.setStyleSheet(get_stylesheet(theme));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is the page's parent and deletes it; `page` is a plain pointer that is valid
        // as long as this struct. The store is not owned either, so a test must declare its
        // history before its ShownPage.
        page = new StatsPage(history, theme, &window, std::move(today));
        layout->addWidget(page);
        window.resize(width, 900);
        window.show();
        settle();
    }

    // Until the band's arrangement after the last resize has run, and any
    // resize it caused (a scroll bar coming or going) has been followed.
    void settle() {
        // One round may not do, since an arrangement can change the width and start the next one.
        // The limit of five makes a layout that never comes to rest end in the checks of the test
        // instead of a hang.
        for (int round = 0; round < 5; ++round) {
            QApplication::processEvents();
            EXPECT_TRUE(QTest::qWaitFor([this] { return !page->arrange_pending(); }, 3000));
            QApplication::processEvents();
            if (!page->arrange_pending()) break;
        }
    }

    // Hides and shows the page alone, while the window stays up. The page compares its figures
    // with the history when it is shown, so this is how the tests make it notice a change.
    void show_again() {
        page->hide();
        page->show();
        settle();
    }

    // Grabs the whole window and not just the widget, so that translucent colours come out mixed
    // with what lies behind them. The mapped point is used directly as an image pixel, which fits
    // a device pixel ratio of 1.
    QColor pixel(const QWidget* widget, QPoint at) {
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        return QColor(image.pixel(widget->mapTo(&window, at)));
    }

    QWidget window;
    StatsPage* page = nullptr;
};

QString text_of(const QWidget* parent, const char* object_name) {
    const auto* label = parent->findChild<QLabel*>(QString::fromLatin1(object_name));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// A colour from a style sheet reaches the palette when the widget is polished, so this is forced
// before the palette is read.
QColor text_color(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

// Compares channel by channel. The tolerance takes up the rounding differences between blend() and
// the painter's own mixing; opaque colours are compared exactly elsewhere.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` at `alpha` on `under`.
QColor blend(const QColor& over, int alpha, const QColor& under) {
    // Adding 127 rounds to the nearest value instead of down, and alpha 0 and 255 give back
    // `under` and `over` unchanged. For example 200 at 24 on 40: (4800 + 9240 + 127) / 255 = 55.
    const auto mix = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
    return {mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue())};
}

// --- Figures -----------------------------------------------------------------

struct FiguresCase {
    // Printed with a failed expectation, since all the cases run in one loop.
    const char* what;
    std::vector<storage::HistoryEntry> entries;
    long long total_words;
    // Only the seconds of entries with words count. In the case of entries without text, 3 words
    // over 6 s make 30; the 500 s and 300 s of the other two are left out.
    int average_wpm;
    // Typing at 40 words a minute less the time spoken. 120 words in 60 s give 3 - 1 = 2 min; 100
    // words in 600 s would give 2.5 - 10, and the negative result shows as "0 min".
    const char* time_saved;
    std::size_t transcriptions;
    // Today and the six days before it; the previous week is the days 7 to 13 back. Older and
    // future entries count in the totals alone.
    long long week_total;
    long long previous_week_total;
    // The change relative to the week before: 50 against 200 is (50 - 200) / 200 = -75%. With
    // nothing in the week before, any words this week count as 100%, and none in either week
    // leaves nothing to compare.
    const char* week_change;
};

TEST(StatsFigures, TotalsSpeedTimeSavedAndTheWeeksChange) {
    // In the case of the weeks' edges the word counts are powers of two, so each sum tells which
    // entries went into it: 1 + 2 = 3 for days 0 and 6, 4 + 8 = 12 for days 7 and 13, while day 14
    // and tomorrow add only to the 63. In the correction case the 2 corrected words replace 5, but
    // the empty correction falls back to the original 4, which makes 6.
    const std::vector<FiguresCase> cases = {
        {"120 words in 60 s", {on_day(120, 0, 60)}, 120, 120, "2 min", 1, 120, 0, "↑ 100% vs semana anterior"},
        {"100 words over 600 s: typing would have been quicker",
         {on_day(100, 1, 600)}, 100, 10, "0 min", 1, 100, 0, "↑ 100% vs semana anterior"},
        {"3600 words over 0 s", {on_day(3600, 2, 0)}, 3600, 0, "1h 30min", 1, 3600, 0, "↑ 100% vs semana anterior"},
        {"nothing in the last 14 days", {on_day(40, 14, 60)}, 40, 40, "0 min", 1, 0, 0, "Sem dados da semana anterior"},
        {"50 words against 200", {on_day(200, 10), on_day(50, 3)}, 250, 750, "5 min", 2, 50, 200,
         "↓ 75% vs semana anterior"},
        {"a week as busy as the one before", {on_day(30, 7), on_day(30, 6)}, 60, 180, "1 min", 2, 30, 30,
         "↑ 0% vs semana anterior"},
        {"entries without text count only as transcriptions",
         {entry(0, 500, stamp(kToday)), entry(0, 300, "", std::string()), on_day(3, 0, 6)}, 3, 30, "0 min", 3, 3,
         0, "↑ 100% vs semana anterior"},
        {"the corrected text counts when there is one",
         {entry(5, 60, stamp(kToday), words(2)), entry(4, 60, stamp(kToday), std::string())}, 6, 3, "0 min", 2, 6,
         0, "↑ 100% vs semana anterior"},
        {"unreadable timestamps count in the totals but on no day",
         {entry(10, 30, ""), entry(10, 30, "ontem"), entry(10, 30, "2026-13-40T10:00:00"),
          entry(10, 30, "2026-11-04T25:00:00")},
         40, 20, "0 min", 4, 0, 0, "Sem dados da semana anterior"},
        {"days at the edges of the two weeks",
         {on_day(1, 0), on_day(2, 6), on_day(4, 7), on_day(8, 13), on_day(16, 14), on_day(32, -1)}, 63, 63, "0 min", 6,
         3, 12, "↓ 75% vs semana anterior"},
        {"other ISO forms", {entry(7, 0, "2026-11-04"), entry(5, 0, "2026-11-03 08:15"), entry(3, 0, "2026-11-02T12:00:00Z")},
         15, 0, "0 min", 3, 15, 0, "↑ 100% vs semana anterior"},
        {"an empty history", {}, 0, 0, "0 min", 0, 0, 0, "Sem dados da semana anterior"},
    };
    for (const auto& c : cases) {
        const StatsFigures f = compute_stats(c.entries, kToday);
        EXPECT_EQ(f.total_words, c.total_words) << c.what;
        EXPECT_EQ(f.average_wpm, c.average_wpm) << c.what;
        EXPECT_EQ(format_time_saved(f.minutes_saved), QString::fromUtf8(c.time_saved)) << c.what;
        EXPECT_EQ(f.transcriptions, c.transcriptions) << c.what;
        EXPECT_EQ(f.week_total, c.week_total) << c.what;
        EXPECT_EQ(f.previous_week_total, c.previous_week_total) << c.what;
        EXPECT_EQ(week_change_text(f.week_change_percent), QString::fromUtf8(c.week_change)) << c.what;
        // The days are checked in every case, the empty history included: they depend on the date
        // passed in and not on the entries.
        EXPECT_EQ(f.last_7_days.front(), kToday.addDays(-6)) << c.what;
        EXPECT_EQ(f.last_7_days.back(), kToday) << c.what;
    }
}

TEST(StatsFigures, WordsPerDayOldestFirst) {
    // Index 0 is six days back and index 6 is today, so the 7 words of two days ago land at index
    // 4 and today's two entries add up to 3. The entry of 20 days ago is in no day, but its 10 s
    // are in the total: five entries make 50 s.
    const StatsFigures f = compute_stats({on_day(5, 6), on_day(7, 2), on_day(1, 0), on_day(2, 0), on_day(9, 20)}, kToday);
    EXPECT_EQ(f.words_last_7_days, (std::array<long long, 7>{5, 0, 0, 0, 7, 0, 3}));
    EXPECT_DOUBLE_EQ(f.total_seconds, 50.0);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(f.last_7_days[i], kToday.addDays(static_cast<int>(i) - 6));
}

TEST(StatsFigures, WordsAreRunsBetweenUnicodeWhiteSpace) {
    // The ASCII separator case is split into several literals because a \x escape takes in every
    // hex digit that follows: "\x1Cb" would be one escape and not a separator and a "b". The
    // Japanese case shows that only white space parts words, so a run of Japanese text counts as
    // one.
    const std::vector<std::pair<std::string, long long>> cases = {
        {"", 0},
        {" \t\n ", 0},
        {"um", 1},
        {"  olá,  mundo!  ", 2},
        {"um\tdois\nthree\r\nquatro\vcinco\fseis", 6},
        {"a\u00A0b", 2},         // no-break space
        {"a\u2003b\u3000c", 3},  // em space, ideographic space
        {"a\u2028b\u2029c", 3},  // line and paragraph separators
        {"a\u0085b\u1680c\u202Fd\u205Fe", 5},
        {"a\x1C" "b\x1F" "c", 3},     // the ASCII separators
        {"a\u200Bb", 1},         // a zero-width space is no white space
        {"ação é coração", 3},
        {"日本語 テキスト", 2},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(count_words(text), expected) << text;
}

TEST(StatsFigures, LocalDateOfTimestamps) {
    // A timestamp has to be valid as a whole: hour 24, minute 60 or a decimal point without digits
    // gives no date, though the date part alone could be read. 29 February exists in 2024 but not
    // in 2026.
    const std::vector<std::pair<std::string, std::optional<QDate>>> cases = {
        {"2026-11-02T14:03:27.123456", QDate(2026, 11, 2)},
        {"2026-11-02T23:59:59", QDate(2026, 11, 2)},
        {"2026-11-02T00:00", QDate(2026, 11, 2)},
        {"2026-11-02 14:03:27", QDate(2026, 11, 2)},
        {"2026-11-02", QDate(2026, 11, 2)},
        {"2024-02-29T10:00:00", QDate(2024, 2, 29)},
        {"2026-02-29T10:00:00", std::nullopt},
        {"2026-11-02T24:00:00", std::nullopt},
        {"2026-11-02T14:60:00", std::nullopt},
        {"2026-11-02T14:03:27.", std::nullopt},
        {"2026-11-02X14:03:27", std::nullopt},
        {"02/11/2026 14:03", std::nullopt},
        {"", std::nullopt},
        {"nunca", std::nullopt},
    };
    // Takes the same way as an entry of the history: the text becomes a HistoryTime first, and the
    // date is read from that.
    const auto date_of = [](std::string_view text) { return local_date_of(storage::HistoryTime::from_text(text)); };
    for (const auto& [text, expected] : cases) EXPECT_EQ(date_of(text), expected) << text;
    // With a zone the moment is taken to local time.
    const QDateTime utc_noon(QDate(2026, 11, 2), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(date_of("2026-11-02T12:00:00Z"), utc_noon.toLocalTime().date());
    EXPECT_EQ(date_of("2026-11-02T12:00:00.5+00:00"), utc_noon.toLocalTime().date());
}

TEST(StatsFigures, DisplayFormats) {
    // Dots group the thousands as in Portuguese, whatever the locale of the machine; the minus
    // sign takes no part in the grouping.
    const std::vector<std::pair<long long, const char*>> thousands = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1.000"}, {12000, "12.000"}, {123456, "123.456"},
        {1234567, "1.234.567"}, {-4321, "-4.321"},
    };
    for (const auto& [value, text] : thousands) EXPECT_EQ(format_thousands(value), QString::fromUtf8(text)) << value;

    // Minutes are cut and not rounded: 59.99 stays "59 min" and does not become an hour. From 60
    // on the hours are always followed by the minutes, even when these are 0.
    const std::vector<std::pair<double, const char*>> saved = {
        {0.0, "0 min"}, {0.9, "0 min"}, {2.0, "2 min"}, {59.99, "59 min"}, {60.0, "1h 0min"}, {90.0, "1h 30min"},
        {150.5, "2h 30min"}, {1439.9, "23h 59min"},
    };
    for (const auto& [minutes, text] : saved) EXPECT_EQ(format_time_saved(minutes), QString::fromUtf8(text)) << minutes;

    struct Change {
        // Empty when neither week has words, which is not the same as a change of 0.
        std::optional<double> percent;
        const char* text;
        ColorRole role;
    };
    // Halves go to the even number: 12.5 shows 12 and 13.5 shows 14. Arrow and colour follow the
    // sign of the unrounded value, so -0.4 is a red-role "↓ 0%" while an exact 0 counts as up.
    const std::vector<Change> changes = {
        {std::nullopt, "Sem dados da semana anterior", ColorRole::foreground_dim},
        {100.0, "↑ 100% vs semana anterior", ColorRole::accent},
        {0.0, "↑ 0% vs semana anterior", ColorRole::accent},
        {33.333, "↑ 33% vs semana anterior", ColorRole::accent},
        {12.5, "↑ 12% vs semana anterior", ColorRole::accent},
        {13.5, "↑ 14% vs semana anterior", ColorRole::accent},
        {-75.0, "↓ 75% vs semana anterior", ColorRole::danger},
        {-0.4, "↓ 0% vs semana anterior", ColorRole::danger},
        {250.0, "↑ 250% vs semana anterior", ColorRole::accent},
    };
    for (const auto& c : changes) {
        EXPECT_EQ(week_change_text(c.percent), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(week_change_role(c.percent), c.role) << c.text;
    }
}

TEST(StatsFigures, TenThousandEntriesAreSummedUp) {
    std::vector<storage::HistoryEntry> entries;
    entries.reserve(10000);
    // The days repeat every 30 entries, so 10000 entries are 333 full rounds and 10 more. Each
    // text has 12 fixed words and the number, 13 in all. 12.5 s has an exact binary form, so even
    // this long sum comes out exact.
    for (int i = 0; i < 10000; ++i) {
        auto e = entry(0, 12.5, stamp(kToday.addDays(-(i % 30)), "09:30:00.250000"));
        e.original = "Olá, este é um ditado de teste com algumas palavras para contar " + std::to_string(i);
        entries.push_back(std::move(e));
    }
    const StatsFigures f = compute_stats(entries, kToday);
    EXPECT_EQ(f.transcriptions, 10000u);
    EXPECT_EQ(f.total_words, 13 * 10000);
    EXPECT_DOUBLE_EQ(f.total_seconds, 125000.0);
    // Days 0..6 of each 30 fall in this week, 7..13 in the one before; the
    // last, incomplete round of 10 entries reaches 9 days back.
    EXPECT_EQ(f.week_total, 13 * (333 * 7 + 7));
    EXPECT_EQ(f.previous_week_total, 13 * (333 * 7 + 3));
    // 130000 words over 125000 s are 62.4 words a minute.
    EXPECT_EQ(f.average_wpm, 62);
}

// --- Bars and the chart --------------------------------------------------------

TEST(StatsChart, BarGeometry) {
    struct Case {
        QSize area;
        long long count;
        long long maximum;
        // Left, top, width and height inside the area. The bar stands on the bottom edge, so its
        // top is the area's height less its own.
        QRect bar;
    };
    // The width is 35 or the area's width less 6, whichever is smaller, and it is centred with the
    // odd pixel to the right. The height is the share of the maximum, at least 0.08, cut to whole
    // pixels. First case: (60 - 35) / 2 = 12 from the left, 0.08 * 200 = 16 high, top at 200 - 16
    // = 184. In a width of 6 nothing is left and the rectangle is empty.
    const std::vector<Case> cases = {
        {{60, 200}, 0, 10, {12, 184, 35, 16}},     // a day without words: 8 %
        {{40, 150}, 5, 10, {3, 75, 34, 75}},       // narrower than 41: area width - 6
        {{30, 100}, 10, 10, {3, 0, 24, 100}},      // the largest day fills the area
        {{50, 123}, 1, 1000, {7, 114, 35, 9}},     // 0.08 of 123 truncated
        {{50, 123}, 999, 1000, {7, 1, 35, 122}},   // 122.877 truncated
        {{100, 100}, 0, 0, {32, 92, 35, 8}},       // a chart of zeros counts against 1
        {{6, 100}, 3, 3, {}},                      // no room for a bar
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BarWidget::bar_rect(c.area, c.count, c.maximum), c.bar)
            << c.area.width() << "x" << c.area.height() << " " << c.count << "/" << c.maximum;
    }
}

TEST(StatsChart, WeekdaysMondayFirstAndToday) {
    const QDate monday(2026, 11, 2);
    // A Monday as well, one week after the first. None of the seven days in the loop is today, so
    // each shows its weekday, and the last check shows that "Hoje" wins over "Seg".
    const QDate today = monday.addDays(7);
    const QStringList expected = {u"Seg"_s, u"Ter"_s, u"Qua"_s, u"Qui"_s, u"Sex"_s, u"Sáb"_s, u"Dom"_s};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(BarChartWidget::day_label(monday.addDays(i), today), expected[i]);
    EXPECT_EQ(BarChartWidget::day_label(today, today), u"Hoje"_s);
}

// The week of the page tests: Saturday 6000 words, Monday 1200, today 4800
// (12.000 this week), 8000 the week before, one entry without text and one
// with an unreadable timestamp.
std::vector<storage::HistoryEntry> busy_week() {
    // 8000 + 6000 + 1200 + 10 + 4800 = 20010 words over 2400 + 3000 + 60 + 5 + 300 = 5765 s; the
    // 100 s of the entry without text stay out. The change is 12000 against 8000, +50%. Several
    // tests rely on these sums, so a changed entry changes their expected texts too.
    return {on_day(8000, 9, 2400),   on_day(6000, 4, 3000), entry(0, 100, stamp(kToday.addDays(-3))),
            on_day(1200, 2, 60),     entry(10, 5, "ontem"), on_day(4800, 0, 300)};
}

TEST(StatsPage, KeyFiguresInOrder) {
    SeededHistory seeded(busy_week());
    // Declared after the history because the page keeps a plain pointer to the store and has to go
    // first.
    ShownPage shown(seeded.history.get());
    StatsPage* page = shown.page;
    ASSERT_NE(page->kpi_band(), nullptr);
    EXPECT_EQ(page->empty_label(), nullptr);

    // 20.010 words over 5 765 s: 208 WPM; 500.25 min typing - 96.08 speaking.
    struct Item {
        const char* title;
        const char* value;
        const char* subtext;
        const char* info;
        const char* icon;
    };
    // The time saved is 500.25 - 96.08 = 404.17 min, shown as 6h 44min. All six entries count as
    // transcriptions, also the one without text and the one without a readable date.
    const std::vector<Item> expected = {
        {"Total de Palavras", "20.010", "Soma total das transcrições", "Soma de todas as palavras transcritas.", "📝"},
        {"Transcrições", "6", "Quantidade total de registros", "Quantidade total de registros.", "🎙️"},
        {"Tempo Economizado", "6h 44min", "Tempo digitando − tempo falando",
         "Tempo economizado = tempo digitando − tempo falando.", "⏱️"},
        {"Velocidade Média", "208 WPM", "Palavras por minuto", "WPM = palavras ÷ tempo falando (min).", "⚡"},
    };
    const auto& items = page->kpi_band()->items();
    // Has to stop the test when it fails, since the loop below uses the index of one list for
    // both.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(text_of(items[i], "kpiTitle"), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(items[i]->value_label()->text(), QString::fromUtf8(expected[i].value));
        EXPECT_EQ(text_of(items[i], "kpiSubtext"), QString::fromUtf8(expected[i].subtext));
        EXPECT_EQ(text_of(items[i], "statIcon"), QString::fromUtf8(expected[i].icon));
        ASSERT_NE(items[i]->info_badge(), nullptr);
        EXPECT_EQ(items[i]->info_badge()->toolTip(), QString::fromUtf8(expected[i].info));
    }

    EXPECT_EQ(page->title_label()->text(), u"Estatísticas"_s);
    // A Qt style sheet can select a widget by its object name, so a renamed widget can lose its
    // look without any other sign.
    EXPECT_EQ(page->title_label()->objectName(), u"pageTitle"_s);
    EXPECT_EQ(page->subtitle_label()->text(), u"Visão geral do seu desempenho"_s);
    EXPECT_EQ(page->subtitle_label()->objectName(), u"statsMeta"_s);
    EXPECT_EQ(page->chart_card()->objectName(), u"statCard"_s);
    EXPECT_EQ(page->chart_title_label()->text(), u"Últimos 7 dias"_s);
    EXPECT_EQ(page->chart_title_label()->objectName(), u"statTitle"_s);
    EXPECT_EQ(page->week_total_label()->text(), u"Esta semana: 12.000 palavras"_s);
    EXPECT_EQ(page->week_total_label()->objectName(), u"statsMeta"_s);
    EXPECT_EQ(page->week_change_label()->text(), u"↑ 50% vs semana anterior"_s);
    EXPECT_EQ(page->footer_label()->text(), u"WPM = palavras por minuto"_s);
    EXPECT_EQ(page->footer_label()->objectName(), u"statsMeta"_s);
    EXPECT_EQ(page->chart()->height(), BarChartWidget::kHeight);
    // With no horizontal scroll bar, whatever is wider than the viewport is cut off. This is why
    // the layout tests below hold the content to the visible width.
    EXPECT_EQ(page->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(page->frameShape(), QFrame::NoFrame);
}

TEST(StatsPage, ChartColumnsBarsAndLabels) {
    SeededHistory seeded(busy_week());
    ShownPage shown(seeded.history.get());
    BarChartWidget* chart = shown.page->chart();
    ASSERT_NE(chart, nullptr);
    // The scale is the busiest of the seven days shown, here Saturday. The 8000 words of the week
    // before have no column and do not shrink the bars.
    EXPECT_EQ(chart->maximum(), 6000);

    struct Column {
        const char* day;
        // The plain number without thousands dots, and empty for a day without words. The spoken
        // text differs on both points: it has the dots and says 0.
        const char* value;
        const char* spoken;
    };
    const std::vector<Column> expected = {
        {"Qui", "", "Qui: 0 palavras"},           {"Sex", "", "Sex: 0 palavras"},
        {"Sáb", "6000", "Sáb: 6.000 palavras"},   {"Dom", "", "Dom: 0 palavras"},
        {"Seg", "1200", "Seg: 1.200 palavras"},   {"Ter", "", "Ter: 0 palavras"},
        {"Hoje", "4800", "Hoje: 4.800 palavras"},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        const bool today = i == 6;
        EXPECT_EQ(chart->date_labels()[i]->text(), QString::fromUtf8(expected[i].day)) << i;
        EXPECT_EQ(chart->value_labels()[i]->text(), QString::fromUtf8(expected[i].value)) << i;
        EXPECT_EQ(chart->columns()[i]->objectName(), today ? u"chartColumnToday"_s : u"chartColumn"_s) << i;
        EXPECT_EQ(chart->value_labels()[i]->font().bold(), today) << i;
        EXPECT_EQ(chart->date_labels()[i]->font().bold(), today) << i;
        // The bars are painted, so a screen reader gets day and count from the accessible name of
        // the column.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(chart->columns()[i]);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->text(QAccessible::Name), QString::fromUtf8(expected[i].spoken)) << i;

        BarWidget* bar = chart->bars()[i];
        const QRect rect = bar->bar_rect();
        EXPECT_GE(bar->height(), BarWidget::kMinimumHeight) << i;
        // QRect::bottom() is top + height - 1, so a bar that stands on the lower edge ends at
        // height - 1.
        EXPECT_EQ(rect.bottom(), bar->height() - 1) << i;
        EXPECT_EQ(rect.width(), std::min(35, bar->width() - 6)) << i;
        // Compares the free space on both sides. An odd remainder cannot be halved, hence the one
        // pixel allowed.
        EXPECT_LE(std::abs(rect.left() - (bar->width() - rect.right() - 1)), 1) << i;
    }

    const Palette colors = get_colors(Theme::dark);
    QColor accent = colors.color(ColorRole::accent);
    // A day without words: a short bar in the border colour.
    BarWidget* tuesday = chart->bars()[5];
    EXPECT_EQ(tuesday->bar_rect().height(), static_cast<int>(tuesday->height() * 0.08));
    EXPECT_EQ(shown.pixel(tuesday, tuesday->bar_rect().center()), colors.color(ColorRole::border));
    // Today's bar is opaque, the other days' translucent.
    BarWidget* today = chart->bars()[6];
    // 4800 of 6000 words is 0.8 of the height, cut to whole pixels.
    EXPECT_EQ(today->bar_rect().height(), static_cast<int>(today->height() * 0.8));
    EXPECT_EQ(shown.pixel(today, today->bar_rect().center()), accent);
    BarWidget* saturday = chart->bars()[2];
    EXPECT_EQ(saturday->bar_rect().height(), saturday->height());
    // The bar lets the card behind it show through, so the pixel is neither the accent nor the
    // card colour but the mix of both.
    EXPECT_TRUE(near(shown.pixel(saturday, saturday->bar_rect().center()),
                     blend(accent, BarWidget::kOtherDayAlpha, colors.color(ColorRole::card_bg))));
}

struct WeekCase {
    const char* what;
    std::vector<storage::HistoryEntry> entries;
    const char* text;
    ColorRole color;
};

TEST(StatsPage, WeekChangePill) {
    // The entry of 20 days ago is older than both weeks but still makes the history non-empty, so
    // the page shows the chart and a dim pill and not the empty text.
    const std::vector<WeekCase> cases = {
        {"a first week", {on_day(30, 1)}, "↑ 100% vs semana anterior", ColorRole::accent},
        {"no words in either week", {on_day(30, 20)}, "Sem dados da semana anterior", ColorRole::foreground_dim},
        {"50 against 200", {on_day(200, 8), on_day(50, 0)}, "↓ 75% vs semana anterior", ColorRole::danger},
    };
    const Palette colors = get_colors(Theme::dark);
    for (const auto& c : cases) {
        SeededHistory seeded(c.entries);
        ShownPage shown(seeded.history.get());
        QLabel* pill = shown.page->week_change_label();
        ASSERT_NE(pill, nullptr) << c.what;
        EXPECT_EQ(pill->text(), QString::fromUtf8(c.text)) << c.what;
        const QColor color = colors.color(c.color);
        EXPECT_EQ(text_color(pill), color) << c.what;
        // Centred below the chart, on its own colour at 0x18.
        const QRect chart = shown.page->chart()->geometry();
        EXPECT_GE(pill->y(), chart.bottom()) << c.what;
        EXPECT_LE(std::abs(pill->geometry().center().x() - chart.center().x()), 1) << c.what;
        // Two pixels below the pill's upper edge is its background, clear of the text in the
        // middle. 0x18 is 24 of 255, about a tenth of the text's colour over the card.
        EXPECT_TRUE(near(shown.pixel(pill, QPoint(pill->width() / 2, 2)),
                         blend(color, 0x18, colors.color(ColorRole::card_bg))))
            << c.what;
    }
}

TEST(StatsPage, EmptyHistoryShowsOnlyTheEmptyText) {
    test::HistoryWorld empty_store;
    // No store at all and a store without entries must look the same. The cast is needed because a
    // braced list in a range-for must have elements of one type, and nullptr alone is not of the
    // pointer type.
    for (storage::TranscriptionHistory* history : {static_cast<storage::TranscriptionHistory*>(nullptr),
                                                   empty_store.history.get()}) {
        ShownPage shown(history);
        StatsPage* page = shown.page;
        ASSERT_NE(page->empty_label(), nullptr);
        EXPECT_EQ(page->empty_label()->text(), u"Sem estatísticas ainda"_s);
        EXPECT_EQ(page->empty_label()->objectName(), u"mutedLabel"_s);
        EXPECT_TRUE(page->empty_label()->alignment() & Qt::AlignHCenter);
        EXPECT_EQ(page->title_label()->text(), u"Estatísticas"_s);
        // In the empty state these widgets do not exist and their accessors return null, so
        // callers have to check before use. empty_label() is the reverse: null as soon as there
        // are entries.
        EXPECT_EQ(page->kpi_band(), nullptr);
        EXPECT_EQ(page->chart(), nullptr);
        EXPECT_EQ(page->week_change_label(), nullptr);
        EXPECT_EQ(page->footer_label(), nullptr);
        EXPECT_EQ(page->figures().transcriptions, 0u);
        EXPECT_FALSE(page->figures().week_change_percent.has_value());
        // Vertically between the title and the bottom, not at the top.
        EXPECT_GT(page->empty_label()->y(), page->viewport()->height() / 3);
    }
}

// --- Layout ---------------------------------------------------------------------

TEST(StatsPage, KeyFigureColumnsFollowTheWidth) {
    // Four columns from 900 up, two from 500 and one below that, with the values on both sides of
    // each limit. The width is that of the band, not of the window.
    const std::vector<std::pair<int, int>> by_band_width = {{1200, 4}, {900, 4}, {899, 2}, {500, 2}, {499, 1}, {0, 1}};
    for (const auto& [width, columns] : by_band_width) EXPECT_EQ(StatsPage::kpi_columns_for_width(width), columns);

    SeededHistory seeded(busy_week());
    // The band is at least 48 narrower than the window: 1000 leaves at most 952 for four columns,
    // 600 leaves 552 for two and 400 leaves 352 for one.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{1000, 4}, {600, 2}, {400, 1}}) {
        ShownPage shown(seeded.history.get(), width);
        EXPECT_EQ(shown.page->kpi_band()->columns(), columns) << width;
        EXPECT_EQ(shown.page->content()->minimumWidth(), shown.page->viewport()->width()) << width;
        // The band spans the visible width less the page's side margins.
        EXPECT_EQ(shown.page->kpi_band()->width(), shown.page->viewport()->width() - 48) << width;
        // With one column the second figure starts a row of its own and has no neighbour on the
        // left, so it carries no divider.
        EXPECT_EQ(shown.page->kpi_band()->items()[1]->property("divider").toBool(), columns > 1) << width;
    }
}

TEST(StatsPage, ColumnsChangeOnlyAfterTheResizesStop) {
    SeededHistory seeded(busy_week());
    ShownPage shown(seeded.history.get(), 1000);
    ASSERT_EQ(shown.page->kpi_band()->columns(), 4);

    // 700 alone would lead to two columns and 400 to one. Seeing four after both shows that
    // neither size was acted on while the resizes went on.
    shown.window.resize(700, 900);
    QApplication::processEvents();
    shown.window.resize(400, 900);
    QApplication::processEvents();
    // Still the arrangement of before, until 120 ms after the last resize.
    EXPECT_TRUE(shown.page->arrange_pending());
    EXPECT_EQ(shown.page->kpi_band()->columns(), 4);
    shown.settle();
    EXPECT_EQ(shown.page->kpi_band()->columns(), 1);
    // The minimum width has to shrink along with the window. If it kept the old value, the content
    // would stay wider than the viewport, with no scroll bar to reach the rest.
    EXPECT_EQ(shown.page->content()->minimumWidth(), shown.page->viewport()->width());
    EXPECT_LE(shown.page->content()->width(), shown.page->viewport()->width());
}

TEST(StatsPage, APageFirstShownInANarrowWindowIsFittedAtOnce) {
    SeededHistory seeded(busy_week());
    // Built by hand because ShownPage settles and would wait for a delayed arrangement. With a
    // single round of events, the two columns (600 - 48 = 552) must come from the first showing
    // itself.
    QWidget window;
    window.setStyleSheet(get_stylesheet(Theme::dark));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new StatsPage(seeded.history.get(), Theme::dark, &window, [] { return kToday; });
    layout->addWidget(page);
    window.resize(600, 900);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(page->kpi_band()->columns(), 2);
}

TEST(StatsPage, ThemeChangeRecoloursOnlyTheBars) {
    // No words in either week: every bar is a zero bar and the pill dim.
    SeededHistory seeded({on_day(30, 20)});
    ShownPage shown(seeded.history.get(), 1000, Theme::dark);
    const Palette dark = get_colors(Theme::dark);
    const Palette beige = get_colors(Theme::beige);
    // If the two themes shared these colours, the checks below could not tell a recoloured widget
    // from one left alone.
    ASSERT_NE(dark.color(ColorRole::border), beige.color(ColorRole::border));
    ASSERT_NE(dark.color(ColorRole::foreground_dim), beige.color(ColorRole::foreground_dim));
    // Style sheet and build count are taken before the change, to show afterwards that the pill
    // was not touched and the content not built again.
    const QString pill_style = shown.page->week_change_label()->styleSheet();
    const int builds = shown.page->build_count();

    // Only the page is told of the new theme; the window keeps the dark style sheet. What turns
    // beige below is therefore the work of set_theme alone.
    shown.page->set_theme(Theme::beige);
    EXPECT_EQ(shown.page->theme(), Theme::beige);
    for (BarWidget* bar : shown.page->chart()->bars()) EXPECT_EQ(bar->bar_color(), beige.color(ColorRole::border));
    BarWidget* bar = shown.page->chart()->bars()[3];
    // The colour is read from the screen as well, since a bar could hold the new colour and not
    // have been repainted.
    EXPECT_EQ(shown.pixel(bar, bar->bar_rect().center()), beige.color(ColorRole::border));
    EXPECT_EQ(shown.page->week_change_label()->styleSheet(), pill_style);
    EXPECT_EQ(text_color(shown.page->week_change_label()), dark.color(ColorRole::foreground_dim));
    EXPECT_EQ(shown.page->build_count(), builds);
}

// --- Recomputation ------------------------------------------------------------

TEST(StatsPage, ShowingAgainCountsWhatWasAddedMeanwhile) {
    test::HistoryWorld world;
    world.history->add("uma frase de quatro", std::nullopt, 2.0);
    // This store stamps its entries with the current time, so the page needs the real date here
    // and not kToday.
    const auto real_today = [] { return QDate::currentDate(); };
    ShownPage shown(world.history.get(), 1000, Theme::dark, real_today);
    StatsPage* page = shown.page;
    EXPECT_EQ(page->build_count(), 1);
    EXPECT_EQ(page->figures().total_words, 4);

    // The three corrected words count in place of the two original ones, so the total after the
    // next showing is 4 + 3 = 7.
    world.history->add("mais duas", std::string("mais três palavras"), 3.0);
    // Nothing changes while the page stays up.
    QApplication::processEvents();
    EXPECT_EQ(page->figures().total_words, 4);

    shown.show_again();
    EXPECT_EQ(page->build_count(), 2);
    EXPECT_EQ(page->figures().transcriptions, 2u);
    EXPECT_EQ(page->figures().total_words, 7);
    EXPECT_EQ(page->kpi_band()->items()[0]->value_label()->text(), u"7"_s);
    EXPECT_EQ(page->kpi_band()->items()[1]->value_label()->text(), u"2"_s);
    EXPECT_EQ(page->kpi_band()->columns(), 4);

    // Shown again with nothing new: the same content.
    const QPointer<KPIBand> band = page->kpi_band();
    EXPECT_FALSE(page->reload_if_changed());
    shown.show_again();
    EXPECT_EQ(page->build_count(), 2);
    EXPECT_EQ(page->kpi_band(), band.data());

    // A correction arriving later (the server's, for a recording sent from
    // the queue) changes the words, not the number of entries.
    world.history->add("três palavras aqui", std::nullopt, 1.0, std::string("tr-1"));
    shown.show_again();
    EXPECT_EQ(page->figures().total_words, 10);
    ASSERT_TRUE(world.history->update_corrected_by_transcription_id("tr-1", "agora são cinco palavras aqui"));
    shown.show_again();
    EXPECT_EQ(page->figures().total_words, 12);

    // Cleared: the empty state.
    world.history->clear();
    shown.show_again();
    EXPECT_TRUE(band.isNull());
    ASSERT_NE(page->empty_label(), nullptr);
    EXPECT_EQ(page->kpi_band(), nullptr);
}

TEST(StatsPage, ANewDayMovesToday) {
    SeededHistory seeded(busy_week());
    QDate today = kToday;
    // The lambda holds a reference, so setting `today` later moves the page's date. The variable
    // is declared before the page because it has to outlive it.
    ShownPage shown(seeded.history.get(), 1000, Theme::dark, [&today] { return today; });
    EXPECT_EQ(shown.page->chart()->date_labels()[6]->text(), u"Hoje"_s);
    EXPECT_EQ(shown.page->figures().week_total, 12000);

    today = kToday.addDays(1);
    shown.show_again();
    // Built again though the history is the same: a new date is reason enough for a recomputation.
    EXPECT_EQ(shown.page->build_count(), 2);
    BarChartWidget* chart = shown.page->chart();
    // Wednesday's words move one column to the left, and the column loses both its "Hoje" label
    // and the name that marks today.
    EXPECT_EQ(chart->date_labels()[5]->text(), u"Qua"_s);
    EXPECT_EQ(chart->value_labels()[5]->text(), u"4800"_s);
    EXPECT_EQ(chart->columns()[5]->objectName(), u"chartColumn"_s);
    EXPECT_EQ(chart->date_labels()[6]->text(), u"Hoje"_s);
    EXPECT_EQ(chart->value_labels()[6]->text(), u""_s);
    EXPECT_EQ(chart->columns()[6]->objectName(), u"chartColumnToday"_s);
    // Saturday is 5 days back now and the 8000 words 10: both weeks keep them.
    EXPECT_EQ(shown.page->figures().week_total, 12000);
    EXPECT_EQ(shown.page->figures().previous_week_total, 8000);
}

} // namespace
} // namespace murmo::ui
