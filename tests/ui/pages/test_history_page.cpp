// The history page over a real encrypted store: paging, previews, the
// filters and their chips, the search's debounce, clearing, the empty
// states, export, copying, the compact header, reloading when shown, and
// keyboard and screen-reader use.
#include "ui/home_fixture.h"

#include "storage/history.h"
#include "ui/pages/history_page.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsEffect>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Readable QString failures.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace murmo::ui {
namespace {

using Json = nlohmann::ordered_json;

// One entry as a test lists it. Store::write() turns it into the JSON object of the same shape,
// and the position in the list gives the id, so a row carries none.
struct Row {
    std::string timestamp;
    std::string original;
    // Without a value the file gets a JSON null. An empty string is written as it is, and the card
    // tests expect both to count as not corrected.
    std::optional<std::string> corrected;
    // Rows that name no duration get 1.5, which is above zero and so shows as a badge on the card.
    // A row that wants a card without the badge must say 0.0.
    double duration = 1.5;
};

// A store of its own whose entries (oldest first) are written straight into
// its file, with the timestamps the tests need.
struct Store {
    // Holds the folder, the crypto and the open history. It must outlive any page built on get(),
    // which is why the tests declare their Store before the ShownPage: locals are destroyed in
    // reverse order.
    test::HistoryWorld world;

    // Replaces the whole history. The list goes into the file behind the store's back, so a fresh
    // store object is then opened on it. A pointer taken from get() before this call dangles
    // afterwards, so pages are built only after write() or fill().
    void write(const std::vector<Row>& rows) {
        Json list = Json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            // Ids count from 1 in file order, so the last row has the highest id. The page shows
            // the rows in reverse: with three rows, cards()[0] is id 3 and cards()[2] is id 1.
            list.push_back({{"id", i + 1},
                            {"timestamp", row.timestamp},
                            {"original", row.original},
                            {"corrected", row.corrected ? Json(*row.corrected) : Json(nullptr)},
                            {"duration_seconds", row.duration}});
        }
        const std::filesystem::path file = world.world.dir.path() / "history.enc";
        // Written with the crypto of the same world whose options the new store receives below, so
        // that the store can read the file back.
        world.world.crypto().write_json(file, list);
        storage::HistoryOptions options;
        options.file = file;
        options.crypto = world.world.options();
        options.app_dir = world.world.dir.path() / "app";
        // Drops the old store before the new one is built. With the assignment alone, make_unique
        // would construct the second store while the first was still alive on the same world.
        world.history.reset();
        world.history = std::make_unique<storage::TranscriptionHistory>(std::move(options));
    }

    // `count` entries a minute apart from 2026-03-01 08:00 on, the last one
    // newest; texts "entrada 1" ... with accents, cedillas and an emoji, and
    // every third one corrected.
    void fill(int count) {
        std::vector<Row> rows;
        rows.reserve(static_cast<std::size_t>(count));
        // Entry i is stamped (i - 1) minutes after 08:00. The first day has 16 hours left, so it
        // holds entries 1 to 960; each full day after it takes 1440. Tests that filter by day rely
        // on this count.
        const QDateTime start(QDate(2026, 3, 1), QTime(8, 0));
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            const std::string when = start.addSecs(60LL * (i - 1)).toString(Qt::ISODate).toStdString();
            // A corrected entry loses the accents and the emoji from its shown text and starts
            // with a capital. So a case-sensitive look for "entrada 9 " in an export finds
            // nothing, since 9 is a multiple of 3, while "entrada 8 " is there.
            rows.push_back({when, "entrada " + n + " ação é ç 😀",
                            i % 3 == 0 ? std::optional<std::string>("Entrada " + n + " corrigida.") : std::nullopt});
        }
        write(rows);
    }

    // Borrowed pointer, valid until the next write() or the end of the Store.
    storage::TranscriptionHistory* get() { return world.history.get(); }
};

// A history page in a shown, styled window.
struct ShownPage {
    // The window is declared before the page pointer and is therefore built first, which the
    // initializer needs as it passes the window as the parent. That parent also owns the page and
    // deletes it, so the raw pointer is never deleted here.
    explicit ShownPage(storage::TranscriptionHistory* history, int width = 1100, Theme theme = Theme::dark)
        : page(new HistoryPage(history, &window)) {
        window.setStyleSheet(get_stylesheet(theme));
        auto* layout = new QVBoxLayout(&window);
        // No margins, so the page is exactly as wide as the window. The compact header test
        // depends on this when it resizes the window to the pixel.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.resize(width, 800);
        window.show();
        // Keyboard tests need an active window: in an inactive one hasFocus() is false and
        // QApplication::focusWidget() does not give the page's widgets.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // Lets the show, polish and layout events run, so that visibility and sizes are settled
        // before a test reads them.
        QApplication::processEvents();
    }

    QWidget window;
    HistoryPage* page;
};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps the order of the cards, newest entry first, so comparing the result checks the order as
// well as the texts. It reads the full text, not the preview a long card shows.
std::vector<QString> texts_of(const std::vector<HistoryEntryCard*>& cards) {
    std::vector<QString> texts;
    for (const HistoryEntryCard* card : cards) texts.push_back(card->full_text());
    return texts;
}

std::vector<QString> chip_texts(const HistoryPage& page) {
    std::vector<QString> texts;
    for (const QLabel* chip : page.chips()) texts.push_back(chip->text());
    return texts;
}

// Presses a button with the mouse once it can be pressed.
void press(QPushButton* button) {
    // The load button is disabled for a while after each load, and a click on a disabled button
    // does nothing. On a timeout the macro returns from this helper only, before the click, and
    // the calling test goes on to its own checks.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
    QTest::mouseClick(button, Qt::LeftButton);
}

// --- Paging ------------------------------------------------------------------

TEST(HistoryPage, ShowsTwentyAtATimeAndLoadsMoreUntilAllAreShown) {
    // With 45 entries the three pages hold ids 45 to 26, 25 to 6 and 5 to 1. The last page is a
    // short one, which checks that the count stops at 45 and not at 60.
    Store store;
    store.fill(45);
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;

    // An ASSERT, because the lines below index into the cards and would read past the end if too
    // few were loaded.
    ASSERT_EQ(page.cards().size(), 20u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("20 de 45 transcrições"));
    // 45 is a multiple of 3, so the newest entry has a correction and the card shows that. 44 has
    // none and shows the original.
    EXPECT_EQ(page.cards().front()->full_text(), QStringLiteral("Entrada 45 corrigida."));
    EXPECT_EQ(page.cards()[1]->full_text(), QStringLiteral("entrada 44 ação é ç 😀"));
    EXPECT_EQ(page.cards().back()->entry().id, 26);
    EXPECT_TRUE(page.load_more_button()->isVisible());
    EXPECT_EQ(page.load_more_button()->text(), QStringLiteral("Carregar mais"));

    press(page.load_more_button());
    ASSERT_EQ(page.cards().size(), 40u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("40 de 45 transcrições"));
    EXPECT_EQ(page.cards()[20]->entry().id, 25);
    EXPECT_EQ(page.current_page(), 2u);
    // Resting: disabled, "Carregando...", the first eight new cards fading in.
    EXPECT_FALSE(page.load_more_button()->isEnabled());
    EXPECT_EQ(page.load_more_button()->text(), QStringLiteral("Carregando..."));
    // Cards 20 to 27 fade and 28 to 39 appear at once, so a load animates a bounded number of
    // widgets. Both the effect and the flag are checked, since they must agree.
    for (std::size_t i = 20; i < 40; ++i) {
        EXPECT_EQ(page.cards()[i]->graphicsEffect() != nullptr, i < 28) << i;
        EXPECT_EQ(page.cards()[i]->is_fading(), i < 28) << i;
    }
    EXPECT_EQ(page.cards()[0]->graphicsEffect(), nullptr);
    // The effect has to be removed at the end of the fade, not just left at full opacity. The fade
    // and the button's rest are waited for separately, as neither is assumed to end first.
    QTRY_VERIFY_WITH_TIMEOUT(page.cards()[20]->graphicsEffect() == nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(page.load_more_button()->isEnabled(), 5000);
    EXPECT_EQ(page.load_more_button()->text(), QStringLiteral("Carregar mais"));

    press(page.load_more_button());
    ASSERT_EQ(page.cards().size(), 45u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("45 de 45 transcrições"));
    EXPECT_EQ(page.cards().back()->entry().id, 1);
    EXPECT_FALSE(page.load_more_button()->isVisible());

    // Nothing more: the button stays hidden and nothing is added.
    page.load_more();
    EXPECT_EQ(page.cards().size(), 45u);
    EXPECT_FALSE(page.load_more_button()->isVisible());

    // A full load starts again at page 1 (also while the last cards still
    // fade in); no other card shows.
    page.cards()[0]->set_expanded(true);
    page.cards()[1]->select_box()->setChecked(true);
    // Called right after the third load, while its cards may still be fading. The expanded card
    // and the ticked one set just above give the refresh some state that it has to drop.
    page.refresh();
    EXPECT_EQ(page.cards().size(), 20u);
    EXPECT_EQ(page.current_page(), 1u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("20 de 45 transcrições"));
    int visible = 0;
    // findChildren() also returns hidden cards, so the number of children proves nothing here.
    // Counting the visible ones catches a card of the earlier 45 that is still on screen without
    // being in cards().
    for (const HistoryEntryCard* card : page.findChildren<HistoryEntryCard*>()) visible += card->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 20);
    EXPECT_EQ(page.cards()[19]->entry().id, 26);
    // The cards are new to the reader: collapsed, not ticked, not fading.
    EXPECT_FALSE(page.cards()[0]->is_expanded());
    EXPECT_FALSE(page.cards()[1]->select_box()->isChecked());
    for (const HistoryEntryCard* card : page.cards()) EXPECT_EQ(card->graphicsEffect(), nullptr);
}

// --- Cards -------------------------------------------------------------------

TEST(HistoryPage, LongTextsShowAPreviewThatExpands) {
    const QString emoji = QStringLiteral("😀");
    // The limit is 220 characters, counted as whole code points. An emoji takes two UTF-16 units,
    // so 220 of them make a QString of size 440 that still has to be shown whole. In the blanks
    // case the cut at 220 leaves 218 letters and two blanks; the blanks are dropped before the
    // dots are added.
    const struct {
        const char* what;
        QString text;
        QString preview;  // empty: the whole text
    } cases[] = {
        {"220 characters", QString(220, QLatin1Char('a')), {}},
        {"221 characters", QString(221, QLatin1Char('b')), QString(220, QLatin1Char('b')) + QStringLiteral("...")},
        {"blanks before the cut go", QString(218, QLatin1Char('c')) + QStringLiteral("  dd"),
         QString(218, QLatin1Char('c')) + QStringLiteral("...")},
        {"220 emoji are 220 characters", emoji.repeated(220), {}},
        {"221 accented letters", QStringLiteral("ç").repeated(221), QStringLiteral("ç").repeated(220) + QStringLiteral("...")},
    };
    std::vector<Row> rows;
    // Every row has the same timestamp, so the timestamps cannot decide the order. The cards
    // follow the reversed file order, which the index below relies on.
    for (const auto& c : cases) rows.push_back({"2026-03-10T10:00:00", c.text.toStdString(), std::nullopt});
    Store store;
    store.write(rows);
    ShownPage shown(store.get());
    ASSERT_EQ(shown.page->cards().size(), std::size(cases));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Cases are written oldest first and shown newest first. With five cases, case 0 is on
        // card 4 and case 4 on card 0.
        HistoryEntryCard* card = shown.page->cards()[std::size(cases) - 1 - i];
        ASSERT_EQ(card->full_text(), c.text) << c.what;
        const QString preview = c.preview.isEmpty() ? c.text : c.preview;
        EXPECT_EQ(card->text_label()->text(), preview) << c.what;
        // The button is there only when something was cut: a text of exactly 220 characters has
        // nothing more to show.
        EXPECT_EQ(card->expand_button()->isVisible(), !c.preview.isEmpty()) << c.what;
        if (c.preview.isEmpty()) continue;
        EXPECT_EQ(card->expand_button()->text(), QStringLiteral("Ver mais")) << c.what;
        // Opened and closed again, to check that the second click restores the same preview and
        // the button's first caption.
        QTest::mouseClick(card->expand_button(), Qt::LeftButton);
        EXPECT_TRUE(card->is_expanded()) << c.what;
        EXPECT_EQ(card->text_label()->text(), c.text) << c.what;
        EXPECT_EQ(card->expand_button()->text(), QStringLiteral("Ver menos")) << c.what;
        QTest::mouseClick(card->expand_button(), Qt::LeftButton);
        EXPECT_FALSE(card->is_expanded()) << c.what;
        EXPECT_EQ(card->text_label()->text(), preview) << c.what;
        EXPECT_EQ(card->expand_button()->text(), QStringLiteral("Ver mais")) << c.what;
    }
}

// Each row goes through the file and back, so this covers the reading of the timestamp forms as
// well as their display. A timestamp that cannot be read is shown as it was written, not left out.
TEST(HistoryPage, CardsShowTheirDateDurationAndStatus) {
    // The durations show the badge's rule: 2.26 is rounded to one decimal as 2.3s, 12.0 keeps its
    // decimal, and 0.0 gives no badge at all. The second case has an empty correction and must
    // show its original text with the status for uncorrected entries.
    const struct {
        Row row;
        QString meta;
        QString duration;  // empty: no duration badge
        QString status;
        QString variant;
        QString text;
    } cases[] = {
        {{"2026-11-02T14:03:27.123456", "original", std::string("Corrigido, sim."), 2.26},
         QStringLiteral("02/11/2026 14:03"), QStringLiteral("2.3s"), QStringLiteral("Corrigido"),
         QStringLiteral("corrected"), QStringLiteral("Corrigido, sim.")},
        {{"2026-01-05T08:09:00", "só o original", std::string(""), 0.0}, QStringLiteral("05/01/2026 08:09"), {},
         QStringLiteral("Original"), QStringLiteral("original"), QStringLiteral("só o original")},
        {{"ontem à noite", "sem data", std::nullopt, 12.0}, QStringLiteral("ontem à noite"), QStringLiteral("12.0s"),
         QStringLiteral("Original"), QStringLiteral("original"), QStringLiteral("sem data")},
        // Older forms; the minute the clock showed, never one rounded up to;
        // a moment with a zone in local time.
        {{"2026-01-05 08:09", "antigo", std::nullopt, 0.0}, QStringLiteral("05/01/2026 08:09"), {},
         QStringLiteral("Original"), QStringLiteral("original"), QStringLiteral("antigo")},
        {{"2026-11-02T14:03:59.9997", "quase", std::nullopt, 0.0}, QStringLiteral("02/11/2026 14:03"), {},
         QStringLiteral("Original"), QStringLiteral("original"), QStringLiteral("quase")},
        {{"2026-11-02T12:00:00Z", "com fuso", std::nullopt, 0.0},
         QDateTime(QDate(2026, 11, 2), QTime(12, 0), Qt::UTC).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")),
         {}, QStringLiteral("Original"), QStringLiteral("original"), QStringLiteral("com fuso")},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) rows.push_back(c.row);
    Store store;
    store.write(rows);
    ShownPage shown(store.get());
    ASSERT_EQ(shown.page->cards().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const HistoryEntryCard* card = shown.page->cards()[std::size(cases) - 1 - i];
        const std::string what = c.row.timestamp;
        EXPECT_EQ(card->objectName(), QStringLiteral("historyEntry")) << what;
        EXPECT_EQ(card->meta_label()->text(), c.meta) << what;
        EXPECT_EQ(card->full_text(), c.text) << what;
        if (c.duration.isEmpty()) {
            EXPECT_EQ(card->duration_badge(), nullptr) << what;
        } else {
            // An ASSERT, as the next lines go through the pointer and it is null for a card
            // without the badge.
            ASSERT_NE(card->duration_badge(), nullptr) << what;
            EXPECT_EQ(card->duration_badge()->text(), c.duration) << what;
            EXPECT_EQ(card->duration_badge()->property("variant").toString(), QStringLiteral("duration")) << what;
        }
        EXPECT_EQ(card->status_badge()->text(), c.status) << what;
        EXPECT_EQ(card->status_badge()->property("variant").toString(), c.variant) << what;
        EXPECT_TRUE(card->status_badge()->isVisible()) << what;
        EXPECT_FALSE(card->toast_label()->isVisible()) << what;
    }
}

// A card can be given another entry through set_entry(), so nothing of the first may stay: not the
// open text, the tick, the toast, a running fade or the duration badge. The first entry is made to
// set all of these, and the second needs none of them.
TEST(HistoryEntryCard, ShowingAnotherEntryStartsItAfresh) {
    storage::HistoryEntry first;
    first.timestamp = storage::HistoryTime::from_text("2026-03-10T10:00:00");
    // 230 characters are over the preview limit of 220, so this card has something to expand. The
    // second text is short, and its expand button must go away again.
    first.original = std::string(230, 'a');
    first.duration_seconds = 2.0;
    storage::HistoryEntry second;
    second.timestamp = storage::HistoryTime::from_text("2026-03-11T11:30:00");
    second.original = "curto";
    second.corrected = "Curto.";

    QString copied;
    // The card hands its text to the callback and does not need a page or a clipboard. The string
    // it writes to is declared before the card and so outlives it.
    auto card = std::make_unique<HistoryEntryCard>(first, [&](const QString& text) { copied = text; });
    card->set_expanded(true);
    card->select_box()->setChecked(true);
    card->copy();
    // Ten seconds, far longer than the test takes, so the fade is surely still running when the
    // entry is replaced.
    card->fade_in(10000);
    EXPECT_EQ(copied, qs(first.original));
    EXPECT_TRUE(card->is_fading());
    ASSERT_NE(card->duration_badge(), nullptr);

    card->set_entry(second);
    EXPECT_FALSE(card->is_expanded());
    EXPECT_FALSE(card->select_box()->isChecked());
    // isHidden() and not isVisible(): this card has no shown window, so isVisible() would be false
    // in any case and prove nothing. isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(card->toast_label()->isHidden());
    EXPECT_FALSE(card->is_fading());
    EXPECT_EQ(card->graphicsEffect(), nullptr);
    EXPECT_EQ(card->duration_badge(), nullptr);
    EXPECT_EQ(card->meta_label()->text(), QStringLiteral("11/03/2026 11:30"));
    EXPECT_EQ(card->status_badge()->text(), QStringLiteral("Corrigido"));
    EXPECT_EQ(card->status_badge()->property("variant").toString(), QStringLiteral("corrected"));
    EXPECT_EQ(card->text_label()->text(), QStringLiteral("Curto."));
    EXPECT_TRUE(card->expand_button()->isHidden());
    // The name leaves out the duration when the entry has no badge. The screen-reader test has the
    // other form, with the seconds at the end.
    EXPECT_EQ(card->accessibleName(), QStringLiteral("11/03/2026 11:30, Corrigido"));

    // Going away in the middle of a fade.
    card->fade_in(10000);
    // Deletes the card while the fade runs, then lets pending events be handled. A timer or
    // animation that still pointed to the card would show up here.
    card.reset();
    QApplication::processEvents();
}

// --- Filters -----------------------------------------------------------------

TEST(HistoryPage, FiltersKeepWholeDaysAndShowAsChips) {
    Store store;
    store.write({
        {"2026-03-09T23:59:59.999999", "véspera", std::nullopt},
        {"2026-03-10T00:00:00", "começo do dia", std::string("Começo do dia.")},
        {"2026-03-10T12:30:00.250000", "meio do dia", std::nullopt},
        {"2026-03-10T23:59:59.999999", "fim do dia", std::string("Fim do dia.")},
        {"2026-03-11T00:00:00", "dia seguinte", std::nullopt},
        {"sem data", "data ilegível do dia", std::nullopt},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    // Fixes the clock so the default range is known: from seven days before today up to today,
    // here 10 to 17 March. The date fields take the new range at once, while the filter itself
    // stays off.
    page.set_today([] { return QDate(2026, 3, 17); });
    EXPECT_EQ(page.from_date_edit()->date(), QDate(2026, 3, 10));
    EXPECT_EQ(page.to_date_edit()->date(), QDate(2026, 3, 17));
    EXPECT_EQ(page.from_date_edit()->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    EXPECT_TRUE(page.chips().empty());
    ASSERT_EQ(page.cards().size(), 6u);

    // The panel follows the toggle.
    EXPECT_FALSE(page.filters_panel()->isVisible());
    QTest::mouseClick(page.filters_toggle(), Qt::LeftButton);
    EXPECT_TRUE(page.filters_panel()->isVisible());

    // The total is taken before the two changes, so the check does not depend on how many loads
    // the page made while it was built and shown.
    const int loads = page.full_loads();
    page.date_filter_box()->setChecked(true);
    // From and to are now the same day, and that means all of it: midnight and the last
    // microsecond are kept, the entries just outside are not. An entry without a readable date
    // cannot be in a range and drops out.
    page.to_date_edit()->setDate(QDate(2026, 3, 10));
    EXPECT_EQ(page.full_loads(), loads + 2) << "each change loads at once";
    EXPECT_EQ(texts_of(page.cards()),
              (std::vector<QString>{QStringLiteral("Fim do dia."), QStringLiteral("meio do dia"),
                                    QStringLiteral("Começo do dia.")}));
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("3 de 3 transcrições"));
    // The chip gives day and month only, and repeats the date even when the range is a single day.
    EXPECT_EQ(chip_texts(page), std::vector<QString>{QStringLiteral("10/03 - 10/03")});

    // All three filters must hold at the same time. Of the day's three entries the one without a
    // correction goes, and the search ignores case, so "DIA" finds "dia". The chips keep a fixed
    // order: search, corrected, dates.
    page.corrected_only_box()->setChecked(true);
    page.search_field()->setText(QStringLiteral("  DIA "));
    page.refresh();  // trims the search text
    EXPECT_EQ(texts_of(page.cards()),
              (std::vector<QString>{QStringLiteral("Fim do dia."), QStringLiteral("Começo do dia.")}));
    EXPECT_EQ(chip_texts(page), (std::vector<QString>{QStringLiteral("Busca: DIA"), QStringLiteral("Corrigidos"),
                                                      QStringLiteral("10/03 - 10/03")}));
    for (const QLabel* chip : page.chips()) {
        EXPECT_EQ(chip->objectName(), QStringLiteral("historyChip"));
        EXPECT_EQ(chip->accessibleName(), chip->text());
    }

    // Without the date filter the unreadable timestamp is kept again.
    page.search_field()->setText(QStringLiteral("dia"));
    page.date_filter_box()->setChecked(false);
    page.corrected_only_box()->setChecked(false);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("5 de 5 transcrições"));
}

// Every key restarts the single-shot timer, so the load comes 250 ms after the last key and not
// after the first. The keys are 60 ms apart, well within the pause.
TEST(HistoryPage, TypingLoadsOnceAQuarterSecondAfterTheLastKey) {
    Store store;
    store.write({
        {"2026-03-10T10:00:00", "bom dia", std::nullopt},
        {"2026-03-10T11:00:00", "dia de sol", std::nullopt},
        {"2026-03-10T12:00:00", "o dia todo", std::string("O dia todo.")},
        {"2026-03-10T13:00:00", "nada aqui", std::nullopt},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    page.search_field()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(page.search_timer().interval(), 250);
    EXPECT_TRUE(page.search_timer().isSingleShot());

    const int loads = page.full_loads();
    QElapsedTimer since_last_key;
    for (const QString& key : {QStringLiteral(" "), QStringLiteral("d"), QStringLiteral("i"), QStringLiteral("a"),
                               QStringLiteral(" ")}) {
        QTest::keyClicks(page.search_field(), key);
        // Started again after each key, so that after the loop it measures from the last one.
        since_last_key.start();
        EXPECT_TRUE(page.search_timer().isActive());
        EXPECT_EQ(page.full_loads(), loads) << "no load while typing";
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.full_loads(), loads + 1, 5000);
    // The limit is a little under 250 to allow for timer accuracy and for the clock starting just
    // after the key. A load timed from the first key would come much earlier: that key was four
    // waits of 60 ms before the last one.
    EXPECT_GE(since_last_key.elapsed(), 230);
    // Longer than one whole pause, so a second load left over from an earlier key would have
    // happened by now.
    QTest::qWait(300);
    EXPECT_EQ(page.full_loads(), loads + 1) << "one load only";

    // As typed, blanks included: " dia " is in "o dia todo" and "bom dia " is not.
    EXPECT_EQ(page.search_field()->text(), QStringLiteral(" dia "));
    EXPECT_EQ(texts_of(page.cards()), std::vector<QString>{QStringLiteral("O dia todo.")});
    EXPECT_EQ(chip_texts(page), std::vector<QString>{QStringLiteral("Busca: dia")});
    // A refresh trims it.
    page.refresh();
    // Without its blanks the search also finds "bom dia" and "dia de sol". Typing must not trim,
    // or a blank typed between two words would be lost each time the user pauses there.
    EXPECT_EQ(page.cards().size(), 3u);
}

// Assistive technology edits the field through its accessible text (what
// AT-SPI's EditableText reaches): the search follows it as it follows keys,
// after the same pause and with one load.
TEST(HistoryPage, TextSetThroughAccessibilityIsSearchedLikeTypedText) {
    Store store;
    store.write({
        {"2026-03-10T10:00:00", "bom dia", std::nullopt},
        {"2026-03-10T11:00:00", "boa tarde", std::nullopt},
        {"2026-03-10T12:00:00", "boa noite", std::nullopt},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    // Qt keeps this interface and its text interfaces, so the test does not delete them.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(page.search_field());
    ASSERT_NE(field, nullptr);
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    ASSERT_NE(editable, nullptr);

    // The cases run in order on one field, and each starts from the text the one before it left:
    // "boa", then "boa t", then nothing. Changing their order changes the expected cards. The
    // functions ask for the character count only when they run, so it is that of the current text.
    const struct {
        const char* what;
        std::function<void()> edit;
        std::vector<QString> shown;
    } cases[] = {
        {"replaced whole", [&] { editable->replaceText(0, field->textInterface()->characterCount(), QStringLiteral("boa")); },
         {QStringLiteral("boa noite"), QStringLiteral("boa tarde")}},
        {"inserted", [&] { editable->insertText(3, QStringLiteral(" t")); }, {QStringLiteral("boa tarde")}},
        {"deleted", [&] { editable->deleteText(0, field->textInterface()->characterCount()); },
         {QStringLiteral("boa noite"), QStringLiteral("boa tarde"), QStringLiteral("bom dia")}},
    };
    for (const auto& c : cases) {
        const int loads = page.full_loads();
        c.edit();
        // The timer must be running and the load count unchanged: the edit has been noticed but
        // not yet acted on.
        EXPECT_TRUE(page.search_timer().isActive()) << c.what;
        EXPECT_EQ(page.full_loads(), loads) << c.what << ": no load before the pause";
        QTRY_COMPARE_WITH_TIMEOUT(page.full_loads(), loads + 1, 5000);
        EXPECT_EQ(texts_of(page.cards()), c.shown) << c.what;
        // Waits out another full pause, so that an edit which reports more than one text change
        // cannot pass with two loads.
        QTest::qWait(HistoryPage::kSearchDelayMs + 50);
        EXPECT_EQ(page.full_loads(), loads + 1) << c.what << ": one load only";
    }
}

// --- Empty states ------------------------------------------------------------

TEST(HistoryPage, AnEmptyHistoryOffersToRecord) {
    Store store;
    // A page without a history must behave like one with an empty history, so both go through the
    // same checks. The cast gives both list elements one type, which the braced list needs to be
    // looped over.
    for (storage::TranscriptionHistory* history : {store.get(), static_cast<storage::TranscriptionHistory*>(nullptr)}) {
        ShownPage shown(history);
        HistoryPage& page = *shown.page;
        QSignalSpy home(&page, &HistoryPage::home_requested);
        EXPECT_TRUE(page.cards().empty());
        EXPECT_EQ(page.count_label()->text(), QStringLiteral("0 transcrições"));
        EXPECT_FALSE(page.load_more_button()->isVisible());
        ASSERT_NE(page.empty_state_label(), nullptr);
        EXPECT_EQ(page.empty_state_label()->text(), QStringLiteral("Nenhuma transcrição ainda"));
        ASSERT_NE(page.empty_state_button(), nullptr);
        EXPECT_EQ(page.empty_state_button()->text(), QStringLiteral("Gravar agora"));
        EXPECT_EQ(page.empty_state_button()->objectName(), QStringLiteral("primaryButton"));
        EXPECT_TRUE(page.empty_state_button()->isVisible());
        page.empty_state_button()->setFocus(Qt::TabFocusReason);
        // The button takes the focus by keyboard and has to answer to Return, with exactly one
        // signal for one key press.
        QTest::keyClick(page.empty_state_button(), Qt::Key_Return);
        EXPECT_EQ(home.count(), 1);
    }
}

TEST(HistoryPage, NoMatchesOfferToResetTheFilters) {
    Store store;
    store.fill(3);
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    // The fixed day gives the filters known defaults to return to, 10 and 17 March, which the
    // checks after the reset compare with.
    page.set_today([] { return QDate(2026, 3, 17); });
    page.date_filter_box()->setChecked(true);
    page.corrected_only_box()->setChecked(true);
    page.search_field()->setText(QStringLiteral("inexistente"));
    // This change comes last on purpose: a date change loads at once, while the search text alone
    // would wait for its pause. From 1 January on, entry 3 of 1 March passes both the date and the
    // corrected filter, so only the search text leaves the list empty.
    page.from_date_edit()->setDate(QDate(2026, 1, 1));

    EXPECT_TRUE(page.cards().empty());
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("0 transcrições"));
    EXPECT_FALSE(page.load_more_button()->isVisible());
    ASSERT_NE(page.empty_state_button(), nullptr);
    EXPECT_EQ(page.empty_state_label()->text(), QStringLiteral("Nenhum resultado para os filtros atuais"));
    EXPECT_EQ(page.empty_state_button()->text(), QStringLiteral("Limpar filtros"));
    EXPECT_EQ(page.empty_state_button()->objectName(), QStringLiteral("ghostButton"));

    // One click undoes all four settings, the moved start date included, and the entries are back
    // without another action. The empty state goes with it, so its button is null afterwards.
    QTest::mouseClick(page.empty_state_button(), Qt::LeftButton);
    EXPECT_EQ(page.search_field()->text(), QString());
    EXPECT_FALSE(page.date_filter_box()->isChecked());
    EXPECT_FALSE(page.corrected_only_box()->isChecked());
    EXPECT_EQ(page.from_date_edit()->date(), QDate(2026, 3, 10));
    EXPECT_EQ(page.to_date_edit()->date(), QDate(2026, 3, 17));
    EXPECT_EQ(page.cards().size(), 3u);
    EXPECT_TRUE(page.chips().empty());
    EXPECT_EQ(page.empty_state_button(), nullptr);
}

// --- Clearing ----------------------------------------------------------------

TEST(HistoryPage, ClearingNeedsTheConfirmationWordAsTyped) {
    const struct {
        const char* what;
        QString answer;
        bool accept;
        bool clears;
    } cases[] = {
        {"lower case", QStringLiteral("limpar"), true, true},
        {"upper case", QStringLiteral("LIMPAR"), true, true},
        {"a trailing blank", QStringLiteral("LIMPAR "), true, false},
        {"another word", QStringLiteral("apagar"), true, false},
        {"cancelled", QStringLiteral("LIMPAR"), false, false},
    };
    for (const auto& c : cases) {
        // A new store and page for each case, as a case that clears would leave nothing for the
        // next.
        Store store;
        store.fill(3);
        ShownPage shown(store.get());
        HistoryPage& page = *shown.page;
        QString title;
        QString label;
        // The input dialog blocks the key press below until it is closed, so the answer has to be
        // set up first. The title and label are copied while the dialog exists and checked after
        // it has gone.
        test::ModalAnswerer answerer([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            // Returning false says that this modal widget was not the expected one, so it is not
            // taken as the answer.
            if (input == nullptr) return false;
            title = input->windowTitle();
            label = input->labelText();
            input->setTextValue(c.answer);
            c.accept ? input->accept() : input->reject();
            return true;
        });
        page.clear_button()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page.clear_button(), Qt::Key_Return);
        EXPECT_EQ(answerer.answered(), 1) << c.what;
        EXPECT_EQ(title, QStringLiteral("Confirmar Exclusão")) << c.what;
        EXPECT_EQ(label, QStringLiteral("Digite 'LIMPAR' para confirmar:")) << c.what;
        EXPECT_EQ(store.get()->size(), c.clears ? 0u : 3u) << c.what;
        EXPECT_EQ(page.cards().size(), c.clears ? 0u : 3u) << c.what;
        // The message confirms a clearing that took place. A wrong word or a cancel leaves the
        // entries and shows no message.
        EXPECT_EQ(page.message_label()->isVisible(), c.clears) << c.what;
        if (c.clears) {
            EXPECT_EQ(page.message_label()->text(), QStringLiteral("Histórico limpo!")) << c.what;
            EXPECT_EQ(page.empty_state_button()->text(), QStringLiteral("Gravar agora")) << c.what;
            QTRY_VERIFY_WITH_TIMEOUT(!page.message_label()->isVisible(), 5000);
        }
    }
}

// --- Export ------------------------------------------------------------------

struct ChosenFile {
    // Read at each call, so a test can change it after installing the chooser. An empty path means
    // the user cancelled.
    QString path;  // what the chooser answers
    int asked = 0;
    QString title, proposed, filters;

    HistoryPage::SaveFileChooser chooser() {
        // Captures this, so the object must stay where it is and live for as long as the page may
        // call the chooser.
        return [this](QWidget*, const QString& t, const QString& p, const QString& f) {
            ++asked;
            title = t;
            proposed = p;
            filters = f;
            return path;
        };
    }
};

// Opened without text mode, so line endings arrive as they were written. A file that cannot be
// opened gives an empty array, which then fails the comparison with the expected text.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

TEST(HistoryPage, ExportWritesTheNewestEntriesAsText) {
    Store store;
    store.write({
        {"", "sem data nenhuma", std::nullopt, 3.0},
        {"ontem", "data ilegível", std::string("Data ilegível."), 0.0},
        {"2026-11-02T14:03:27.123456", "olá", std::string("Olá, ação é ç 😀"), 2.26},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    // Fixed time for both the heading and the proposed file name. The 41 seconds appear in neither
    // of them: 09:05 in the text and 0905 in the name.
    page.set_now([] { return QDateTime(QDate(2026, 11, 3), QTime(9, 5, 41)); });
    // Filters do not narrow the export.
    page.search_field()->setText(QStringLiteral("olá"));
    page.refresh();
    // Shows that the search really narrows the page to one card, so the total of three in the file
    // means that the filter was left out of the export.
    ASSERT_EQ(page.cards().size(), 1u);

    const test::TempDir dir;
    ChosenFile chosen;
    chosen.path = QString::fromStdString((dir.path() / "saída.txt").string());
    page.set_save_file_chooser(chosen.chooser());
    QTest::mouseClick(page.export_button(), Qt::LeftButton);

    EXPECT_EQ(chosen.asked, 1);
    EXPECT_EQ(chosen.title, QStringLiteral("Salvar Histórico"));
    EXPECT_EQ(chosen.proposed, QStringLiteral("transcricoes_20261103_0905.txt"));
    EXPECT_EQ(chosen.filters, QStringLiteral("Arquivos de texto (*.txt);;Todos os arquivos (*.*)"));
    const std::string equals(60, '=');
    const std::string dashes(60, '-');
    // The format, byte for byte: newest first, and a blank line after the heading and between
    // entries but none after the last. Unlike the card, the export prints a duration of 0.0s. An
    // unreadable timestamp is kept as written, and an empty one becomes "Data desconhecida".
    const std::string expected = equals + "\n" +
                                 "  MURMO - Histórico de Transcrições\n"
                                 "  Exportado em: 03/11/2026 09:05\n"
                                 "  Total: 3 transcrições\n" +
                                 equals + "\n" + "\n" +
                                 dashes + "\n" + "02/11/2026 às 14:03  |  2.3s\n" + dashes + "\n" +
                                 "Olá, ação é ç 😀\n" + "\n" +
                                 dashes + "\n" + "ontem  |  0.0s\n" + dashes + "\n" + "Data ilegível.\n" + "\n" +
                                 dashes + "\n" + "Data desconhecida  |  3.0s\n" + dashes + "\n" +
                                 "sem data nenhuma\n";
    EXPECT_EQ(read_bytes(chosen.path).toStdString(), expected);
    EXPECT_TRUE(page.message_label()->isVisible());
    EXPECT_EQ(page.message_label()->text(), QStringLiteral("Exportado com sucesso!"));

    // Cancelled: nothing is written.
    const QString other = QString::fromStdString((dir.path() / "outro.txt").string());
    chosen.path.clear();
    page.export_history();
    EXPECT_EQ(chosen.asked, 2);
    EXPECT_FALSE(QFile::exists(other));
    // Counts what is in the folder. Only the file of the first export may be there, whatever name
    // a second one might have used.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// An empty history is reported before the chooser opens, so the user is not asked for a file that
// would have no content. A write error can only be found after a path was chosen, hence one
// question in that case.
TEST(HistoryPage, ExportTellsWhenThereIsNothingOrTheWriteFails) {
    const test::TempDir dir;
    // The folder is never created, so opening a file in it has to fail.
    const QString missing_folder = QString::fromStdString((dir.path() / "não existe" / "h.txt").string());
    const struct {
        const char* what;
        int entries;
        QString title;
        QString text_start;
        int asked;
    } cases[] = {
        {"an empty history", 0, QStringLiteral("Exportar"), QStringLiteral("Nenhuma transcrição para exportar."), 0},
        {"a folder that is not there", 2, QStringLiteral("Erro"), QStringLiteral("Erro ao exportar: "), 1},
    };
    for (const auto& c : cases) {
        Store store;
        store.fill(c.entries);
        ShownPage shown(store.get());
        ChosenFile chosen;
        chosen.path = missing_folder;
        shown.page->set_save_file_chooser(chosen.chooser());
        test::MessageBoxAnswerer boxes;
        shown.page->export_history();
        EXPECT_EQ(boxes.answered(), 1) << c.what;
        EXPECT_EQ(boxes.title(), c.title) << c.what;
        if (c.asked == 0) {
            EXPECT_EQ(boxes.text(), c.text_start) << c.what;
        } else {
            // The error's own text follows.
            EXPECT_TRUE(boxes.text().startsWith(c.text_start)) << c.what << ": " << boxes.text().toStdString();
            // The box must hold more than the fixed opening words, but the reason itself comes
            // from the system and differs between platforms, so only its presence is checked.
            EXPECT_GT(boxes.text().size(), c.text_start.size()) << c.what;
        }
        EXPECT_EQ(chosen.asked, c.asked) << c.what;
        EXPECT_FALSE(shown.page->message_label()->isVisible()) << c.what;
        EXPECT_FALSE(QFile::exists(missing_folder)) << c.what;
    }
}

TEST(HistoryPage, ExportLinesEndInCarriageReturnAndLineFeedWhenAsked) {
    storage::HistoryEntry entry;
    entry.timestamp = storage::HistoryTime::from_text("2026-11-02T14:03:27");
    entry.original = "um";
    // Calls the text builder directly with its line ending as an argument, so this ending is
    // tested on every platform.
    const QString text = HistoryPage::export_text({entry}, QDateTime(QDate(2026, 11, 3), QTime(9, 5)),
                                                  QStringLiteral("\r\n"));
    // Ten lines for one entry: five of heading with its two rules, a blank one, then the rule, the
    // date line, the rule and the text. The count of plain line feeds is also ten, so none stands
    // without its carriage return.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 10);
    EXPECT_EQ(text.count(QLatin1Char('\n')), 10);
    EXPECT_TRUE(text.endsWith(QStringLiteral("um\r\n")));
}

// --- Copying -----------------------------------------------------------------

TEST(HistoryPage, CopiesOneEntryOrTheTickedOnes) {
    Store store;
    store.write({
        {"2026-03-10T10:00:00", "primeira", std::string(300, 'x')},
        {"2026-03-10T11:00:00", "segunda ação", std::nullopt},
        {"2026-03-10T12:00:00", "terceira 😀", std::string("Terceira 😀.")},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    ASSERT_EQ(page.cards().size(), 3u);

    // One card: its full text, even while it shows a preview, and its toast.
    HistoryEntryCard* long_card = page.cards()[2];
    // A known marker on the clipboard, so the check cannot pass on what an earlier step left
    // there.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    QTest::mouseClick(long_card->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), qs(std::string(300, 'x')));
    EXPECT_TRUE(long_card->toast_label()->isVisible());
    EXPECT_EQ(long_card->toast_label()->text(), QStringLiteral("Copiado"));
    EXPECT_FALSE(page.message_label()->isVisible()) << "no page message for one card";
    QTRY_VERIFY_WITH_TIMEOUT(!long_card->toast_label()->isVisible(), 5000);

    // Nothing ticked.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    QTest::mouseClick(page.copy_selected_button(), Qt::LeftButton);
    EXPECT_EQ(page.message_label()->text(), QStringLiteral("Selecione pelo menos uma transcrição."));
    EXPECT_TRUE(page.message_label()->isVisible());
    // With nothing ticked the clipboard keeps its content; it is not replaced with an empty text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));

    // Ticked ones, in the order shown, a blank line apart.
    page.cards()[2]->select_box()->setChecked(true);
    page.cards()[0]->select_box()->setChecked(true);
    QTest::mouseClick(page.copy_selected_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Terceira 😀.\n\n") + qs(std::string(300, 'x')));
    EXPECT_EQ(page.message_label()->text(), QStringLiteral("Copiadas!"));
    QTRY_VERIFY_WITH_TIMEOUT(!page.message_label()->isVisible(), 5000);

    // A full load forgets the ticks.
    page.refresh();
    for (const HistoryEntryCard* card : page.cards()) EXPECT_FALSE(card->select_box()->isChecked());
}

// --- Layout ------------------------------------------------------------------

TEST(HistoryPage, NarrowPagesUseTheCompactHeader) {
    Store store;
    store.fill(2);
    ShownPage shown(store.get(), 1100);
    HistoryPage& page = *shown.page;
    // The rows are compared in page coordinates, since y() alone is relative to each button's own
    // parent. Events are handled first, because a resize may leave the layout to be redone later.
    const auto export_below_clear = [&] {
        QApplication::processEvents();
        return page.export_button()->mapTo(&page, QPoint()).y() > page.clear_button()->mapTo(&page, QPoint()).y();
    };
    // The limit is 980 pixels: at that width the header is still the wide one, one pixel less
    // makes it compact. The order of the widths crosses the limit in both directions, so going
    // back to the wide header is tested too.
    const struct {
        int width;
        bool compact;
        QString copy_text;
        int search_width;
    } cases[] = {
        {1100, false, QStringLiteral("Copiar selecionadas"), 240},
        {979, true, QStringLiteral("Copiar seleção"), 180},
        {980, false, QStringLiteral("Copiar selecionadas"), 240},
        {700, true, QStringLiteral("Copiar seleção"), 180},
    };
    for (const auto& c : cases) {
        shown.window.resize(c.width, 800);
        QApplication::processEvents();
        // The page must really have got this width. A minimum size larger than 700, for example,
        // would keep it wider, and the checks below would then be about another width.
        ASSERT_EQ(page.width(), c.width);
        EXPECT_EQ(page.compact_header(), c.compact) << c.width;
        EXPECT_EQ(page.copy_selected_button()->text(), c.copy_text) << c.width;
        EXPECT_EQ(page.search_field()->width(), c.search_width) << c.width;
        EXPECT_EQ(export_below_clear(), c.compact) << c.width;
        EXPECT_TRUE(page.export_button()->isVisible()) << c.width;
    }
}

TEST(HistoryPage, ReloadsWhenShownOnlyIfTheStoreChanged) {
    Store store;
    store.fill(2);
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    // Taken after the first show, so the load that filled the page is not counted.
    const int loads = page.full_loads();

    page.hide();
    page.show();
    EXPECT_EQ(page.full_loads(), loads) << "same count, no reload";

    page.hide();
    store.get()->add("novo ditado", std::string("Novo ditado."), 1.0);
    // The page is hidden and does not follow the store by itself: it still has its two old cards.
    // The difference is noticed when it is shown again.
    EXPECT_EQ(page.cards().size(), 2u);
    page.show();
    EXPECT_EQ(page.full_loads(), loads + 1);
    ASSERT_EQ(page.cards().size(), 3u);
    EXPECT_EQ(page.cards().front()->full_text(), QStringLiteral("Novo ditado."));
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("3 de 3 transcrições"));
}

// --- Keyboard and screen readers ---------------------------------------------

TEST(HistoryPage, EveryControlIsReachedWithTabAndUsableWithKeys) {
    Store store;
    // Only the second row is over 220 characters, so only its card, the first on the page, has an
    // expand button. Two entries fit on one page, so the load button stays hidden and out of the
    // tab order.
    store.write({
        {"2026-03-10T10:00:00", "curta", std::nullopt},
        {"2026-03-10T11:00:00", std::string(230, 'l'), std::nullopt},
    });
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    ASSERT_EQ(page.cards().size(), 2u);
    HistoryEntryCard* first = page.cards()[0];  // the long one
    HistoryEntryCard* second = page.cards()[1];

    page.search_field()->setFocus(Qt::TabFocusReason);
    // An ASSERT, as the chain below sends its keys to whichever widget has the focus and needs one
    // to start from.
    ASSERT_TRUE(page.search_field()->hasFocus());
    // Presses Tab the given number of times and collects where the focus lands each time. The
    // starting widget is not in the list, so finding it as the last element means that the chain
    // closed its circle.
    const auto tab_chain = [&](int steps) {
        std::vector<QWidget*> reached;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.push_back(QApplication::focusWidget());
        }
        return reached;
    };
    // Ten steps go once around and end on the search field where they began. The closed filter
    // panel adds no stop, and neither does the expand button that the short card does not show.
    EXPECT_EQ(tab_chain(10),
              (std::vector<QWidget*>{page.copy_selected_button(), page.clear_button(), page.export_button(),
                                     page.filters_toggle(), first->select_box(), first->copy_button(),
                                     first->expand_button(), second->select_box(), second->copy_button(),
                                     page.search_field()}));

    // The filters open from the keyboard, and their controls join the chain.
    page.filters_toggle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.filters_toggle(), Qt::Key_Return);
    EXPECT_TRUE(page.filters_panel()->isVisible());
    // Tab steps through the day, month and year of a date field.
    QDateEdit* from = page.from_date_edit();
    QDateEdit* to = page.to_date_edit();
    // Starts from the toggle, which has the focus. One stop for the box, three for each date and
    // one for the corrected filter make eight; the ninth shows that the cards follow directly
    // after the panel.
    EXPECT_EQ(tab_chain(9), (std::vector<QWidget*>{page.date_filter_box(), from, from, from, to, to, to,
                                                   page.corrected_only_box(), first->select_box()}));
    QTest::keyClick(first->select_box(), Qt::Key_Space);
    EXPECT_TRUE(first->select_box()->isChecked());
    first->expand_button()->setFocus(Qt::TabFocusReason);
    // The keypad's Enter here and Return elsewhere: they are different key codes, and both must
    // press a button.
    QTest::keyClick(first->expand_button(), Qt::Key_Enter);
    EXPECT_TRUE(first->is_expanded());
    page.corrected_only_box()->setFocus(Qt::TabFocusReason);
    // Neither entry has a correction, so this filter empties the list and brings up the empty
    // state with its button.
    QTest::keyClick(page.corrected_only_box(), Qt::Key_Space);
    EXPECT_TRUE(page.corrected_only_box()->isChecked());
    EXPECT_EQ(page.empty_state_button()->text(), QStringLiteral("Limpar filtros"));
    // The empty box's button comes right after the filters.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.empty_state_button());

    // Buttons take no focus from the mouse.
    for (QWidget* control : std::vector<QWidget*>{page.copy_selected_button(), page.clear_button(),
                                                  page.export_button(), page.filters_toggle(),
                                                  page.date_filter_box(), page.corrected_only_box(),
                                                  page.load_more_button()}) {
        EXPECT_EQ(control->focusPolicy(), Qt::TabFocus) << control->objectName().toStdString();
    }
}

TEST(HistoryPage, ScreenReadersHearTheDateStatusAndWholeText) {
    Store store;
    const std::string long_text = "Começo " + std::string(300, 'z') + " fim 😀";
    store.write({{"2026-03-10T09:15:00", "original", long_text, 4.0}});
    ShownPage shown(store.get());
    ASSERT_EQ(shown.page->cards().size(), 1u);
    HistoryEntryCard* card = shown.page->cards()[0];
    // Makes sure the label shows a cut text. Otherwise the checks below could not tell the full
    // text from the visible one.
    ASSERT_NE(card->text_label()->text(), qs(long_text));

    QAccessibleInterface* card_access = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(card_access, nullptr);
    // The name is short, for moving from card to card, and the whole text is in the description,
    // so it can be heard without expanding the card.
    EXPECT_EQ(card_access->text(QAccessible::Name), QStringLiteral("10/03/2026 09:15, Corrigido, 4.0s"));
    EXPECT_EQ(card_access->text(QAccessible::Description), qs(long_text));
    QAccessibleInterface* select_access = QAccessible::queryAccessibleInterface(card->select_box());
    // The date in the name tells one tick box from another, since the boxes have no visible
    // caption that would do so.
    EXPECT_EQ(select_access->text(QAccessible::Name), QStringLiteral("Selecionar transcrição de 10/03/2026 09:15"));
    EXPECT_EQ(select_access->text(QAccessible::Description), qs(long_text));
    // The label shows the preview, but its accessible name has to be the full text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card->text_label())->text(QAccessible::Name), qs(long_text));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card->copy_button())->text(QAccessible::Name),
              QStringLiteral("Copiar"));

    const HistoryPage& page = *shown.page;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.search_field())->text(QAccessible::Name),
              QStringLiteral("Buscar..."));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.from_date_edit())->text(QAccessible::Name),
              QStringLiteral("De:"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.to_date_edit())->text(QAccessible::Name),
              QStringLiteral("Até:"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.filters_toggle())->text(QAccessible::Name),
              QStringLiteral("Filtros"));
}

// --- A large history ---------------------------------------------------------

TEST(HistoryPage, TenThousandEntriesSearchPageAndExport) {
    Store store;
    store.fill(10000);
    ASSERT_EQ(store.get()->size(), 10000u);
    ShownPage shown(store.get());
    HistoryPage& page = *shown.page;
    EXPECT_EQ(page.cards().size(), 20u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("20 de 10000 transcrições"));

    // "entrada 99" starts 111 texts: 99, 990-999 and 9900-9999.
    page.search_field()->setFocus(Qt::TabFocusReason);
    // Typed in capitals although the texts are not, so it also needs the search to ignore case.
    // The corrected entries among the matches start with a capital and are found as well.
    QTest::keyClicks(page.search_field(), QStringLiteral("ENTRADA 99"));
    QTRY_COMPARE_WITH_TIMEOUT(page.count_label()->text(), QStringLiteral("20 de 111 transcrições"), 5000);
    EXPECT_EQ(page.cards().front()->entry().id, 9999);
    // Twenty cards are there already and five loads could add a hundred, but only 91 are left:
    // four full pages and one of eleven. press() waits out the button's rest before each click.
    for (int i = 0; i < 5; ++i) {
        press(page.load_more_button());
        QApplication::processEvents();
    }
    EXPECT_EQ(page.cards().size(), 111u);
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("111 de 111 transcrições"));
    EXPECT_FALSE(page.load_more_button()->isVisible());
    EXPECT_EQ(page.cards().back()->entry().id, 99);

    // The search and a day: 2026-03-08 holds entries 9601 to 10000.
    page.set_today([] { return QDate(2026, 3, 8); });
    page.from_date_edit()->setDate(QDate(2026, 3, 8));
    page.date_filter_box()->setChecked(true);
    // Of the 111 matches only 9900 to 9999 fall on that day. Entry 99 is from 1 March and 990 to
    // 999 are from 2 March.
    EXPECT_EQ(page.count_label()->text(), QStringLiteral("20 de 100 transcrições"));
    EXPECT_EQ(page.cards().size(), 20u);

    // The export takes the newest 1000, whatever the filters.
    const test::TempDir dir;
    ChosenFile chosen;
    chosen.path = QString::fromStdString((dir.path() / "grande.txt").string());
    page.set_save_file_chooser(chosen.chooser());
    // Called while the search and the date filter are both active, so a total of 1000 cannot come
    // from the 100 entries on the page.
    page.export_history();
    const QString text = QString::fromUtf8(read_bytes(chosen.path));
    EXPECT_TRUE(text.contains(QStringLiteral("  Total: 1000 transcrições\n")));
    // Each uncorrected entry has this ending once and a corrected one does not. Between 9001 and
    // 10000 there are 333 multiples of 3, which leaves 667.
    EXPECT_EQ(text.count(QStringLiteral(" ação é ç 😀")), 1000 - 333);
    EXPECT_TRUE(text.contains(QStringLiteral("entrada 9001 ")));
    // 8999 is not a multiple of 3, so its original text would be in the file if it were exported.
    // 9000 would be no use here: it is corrected and would read "Entrada 9000 corrigida.", which
    // this search cannot find.
    EXPECT_FALSE(text.contains(QStringLiteral("entrada 8999 ")));
}

} // namespace
} // namespace murmo::ui
