// What the kit's widgets do with their inputs: the history preview's texts
// and badges, the key figure band's arrangement, the segmented control's
// value, the waveform's range and the mini badge.
#include "ui/kit_fixture.h"

#include "ui/components/kit_style.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace murmo::ui {
namespace {

using test::history_entry;

// The search goes through the whole tree below parent and matches the object name; the result is
// null if nothing matches, and callers here mostly use it unchecked.
QPushButton* button_of(QWidget* parent, const char* name) {
    return parent->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Gives only the first match. The badges share one object name, so the badge tests walk
// findChildren and read the "variant" property instead.
QLabel* label_of(QWidget* parent, const char* name) {
    return parent->findChild<QLabel*>(QString::fromLatin1(name));
}

// --- HistoryPreviewItem ------------------------------------------------------

struct PreviewCase {
    // One text for the preview with what should be shown of it; offers_more says whether the
    // expand button should be there.
    const char* what;
    QString text;
    QString preview;
    bool offers_more;
};

TEST(HistoryPreviewItem, LongTextsAreCutToAPreview) {
    const QString a260(260, QLatin1Char('a'));
    // The limit is 260 characters and the dots come on top of it. For the white space case, 258
    // letters and two spaces fill the 260; the spaces are trimmed before the dots, leaving 258
    // letters and "...". The emoji case has 130 + 130 = 260 characters but 390 UTF-16 units, so
    // counting with QString::size() would cut it by mistake.
    const std::vector<PreviewCase> cases = {
        {"exactly 260 characters", a260, a260, false},
        {"261 characters", a260 + QStringLiteral("b"), a260 + QStringLiteral("..."), true},
        {"white space at the cut", QString(258, QLatin1Char('a')) + QStringLiteral("  tail"),
         QString(258, QLatin1Char('a')) + QStringLiteral("..."), true},
        {"characters, not bytes", QString(261, QChar(0x00E7)), QString(260, QChar(0x00E7)) + QStringLiteral("..."), true},
        {"emoji count once", QString(130, QLatin1Char('a')) + QString::fromUtf8("😀").repeated(130), 
         QString(130, QLatin1Char('a')) + QString::fromUtf8("😀").repeated(130), false},
        {"empty", QString(), QString(), false},
    };
    for (const auto& c : cases) {
        // The case's text goes in as the corrected text, with "original" as the raw one, so the
        // fallback for an empty correction can be told apart.
        HistoryPreviewItem item(history_entry("original", c.text.toStdString()), {});
        // An empty correction shows the original.
        const QString shown = c.text.isEmpty() ? QStringLiteral("original") : c.preview;
        EXPECT_EQ(item.preview_text(), shown) << c.what;
        EXPECT_EQ(label_of(&item, "historyPreviewText")->text(), shown) << c.what;
        // isHidden() reads the explicit flag. The item is never shown here, so isVisible() would
        // be false for the button in each case.
        EXPECT_EQ(!button_of(&item, "historyPreviewAction")->isHidden(), c.offers_more) << c.what;
    }
}

TEST(HistoryPreviewItem, ExpandingSwitchesBetweenFullTextAndPreview) {
    // With 300 characters the text is over the limit of 260, so there is something to expand.
    const QString text = QString(300, QLatin1Char('x'));
    HistoryPreviewItem item(history_entry(text.toStdString()), {});
    QPushButton* more = button_of(&item, "historyPreviewAction");
    QLabel* shown = label_of(&item, "historyPreviewText");
    EXPECT_EQ(more->text(), QStringLiteral("Ver mais"));
    more->click();
    EXPECT_TRUE(item.is_expanded());
    EXPECT_EQ(shown->text(), text);
    EXPECT_EQ(more->text(), QStringLiteral("Ver menos"));
    // The method and the button's click lead to the same state, including the button's label.
    item.toggle_expand();
    EXPECT_EQ(shown->text(), item.preview_text());
    EXPECT_EQ(more->text(), QStringLiteral("Ver mais"));
    // A new entry starts collapsed again.
    item.toggle_expand();
    item.set_entry(history_entry(text.toStdString()), false);
    EXPECT_FALSE(item.is_expanded());
    EXPECT_EQ(more->text(), QStringLiteral("Ver mais"));
}

TEST(HistoryPreviewItem, DurationBadge) {
    // Zero and negative durations count as unknown and hide the badge. A tiny positive one such as
    // 0.04 still shows it, although it rounds to "0.0s": the test is on the value, not on the
    // rounded text.
    const struct {
        double seconds;
        const char* shown;  // nullptr: no badge
    } cases[] = {{0.0, nullptr}, {-1.0, nullptr}, {2.26, "2.3s"}, {12.44, "12.4s"}, {60.0, "60.0s"}, {0.04, "0.0s"}};
    for (const auto& c : cases) {
        HistoryPreviewItem item(history_entry("texto", std::nullopt, c.seconds), {});
        const QLabel* badge = nullptr;
        for (const QLabel* label : item.findChildren<QLabel*>(QStringLiteral("historyPreviewBadge"))) {
            // The duration and status badges share an object name; the variant tells them apart.
            if (label->property("variant").toString() == QLatin1String("duration")) badge = label;
        }
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(!badge->isHidden(), c.shown != nullptr) << c.seconds;
        if (c.shown != nullptr) {
            EXPECT_EQ(badge->text().toStdString(), c.shown);
        }
    }
}

TEST(HistoryPreviewItem, StatusBadgeOnlyForCorrectedText) {
    // An empty correction is treated like a missing one: no badge, and the full text falls back to
    // the original.
    const struct {
        std::optional<std::string> corrected;
        bool shown;
        QString full_text;
    } cases[] = {{std::string("Corrigido."), true, QStringLiteral("Corrigido.")},
                 {std::string(), false, QStringLiteral("cru")},
                 {std::nullopt, false, QStringLiteral("cru")}};
    for (const auto& c : cases) {
        HistoryPreviewItem item(history_entry("cru", c.corrected), {});
        const QLabel* status = nullptr;
        for (const QLabel* label : item.findChildren<QLabel*>(QStringLiteral("historyPreviewBadge"))) {
            // Takes the badge that is not the duration one, because the status badge's variant is
            // only checked for corrected entries.
            if (label->property("variant").toString() != QLatin1String("duration")) status = label;
        }
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(!status->isHidden(), c.shown);
        EXPECT_EQ(item.full_text(), c.full_text);
        if (c.shown) {
            EXPECT_EQ(status->text(), QStringLiteral("Corrigido"));
            EXPECT_EQ(status->property("variant").toString(), QStringLiteral("corrected"));
        }
    }
}

TEST(HistoryPreviewItem, DateAndTimeOfTheTimestamp) {
    // A date without a time counts as midnight, and an empty timestamp gives placeholders. One
    // that does not parse is shown by position: "2026-13-45T99:99:00" yields its first five
    // characters "2026-" and the five after the T, "99:99". "ontem" has nothing at that place,
    // hence the time placeholder.
    const struct {
        const char* timestamp;
        const char* date;
        const char* time;
    } cases[] = {
        {"2026-11-02T14:03:27.123456", "02/11", "14:03"},
        {"2026-01-09T07:05:00", "09/01", "07:05"},
        {"2026-01-09 23:59:59", "09/01", "23:59"},
        {"2026-01-09", "09/01", "00:00"},
        {"", "--/--", "--:--"},
        {"ontem", "ontem", "--:--"},
        {"2026-13-45T99:99:00", "2026-", "99:99"},
    };
    for (const auto& c : cases) {
        HistoryPreviewItem item(history_entry("texto", std::nullopt, 0.0, c.timestamp), {});
        EXPECT_EQ(label_of(&item, "historyPreviewDate")->text().toStdString(), c.date) << c.timestamp;
        EXPECT_EQ(label_of(&item, "historyPreviewTime")->text().toStdString(), c.time) << c.timestamp;
    }
}

TEST(HistoryPreviewItem, GuideLineEndsAtTheLastItem) {
    HistoryPreviewItem item(history_entry("texto"), {});
    auto* guide = item.findChild<QFrame*>(QStringLiteral("historyPreviewGuide"));
    EXPECT_FALSE(guide->isHidden());
    // The second argument marks the last entry of the list. Changing it on an existing item has to
    // update the guide line, since items are refilled through set_entry().
    item.set_entry(history_entry("texto"), true);
    EXPECT_TRUE(guide->isHidden());
}

TEST(HistoryPreviewItem, CopyGivesTheFullTextAndShowsCopiedForAMoment) {
    std::vector<QString> copied;
    // Longer than the preview, so a callback given the shortened text would fail the comparison
    // below.
    const std::string text(300, 'c');
    HistoryPreviewItem item(history_entry("cru", text), [&](const QString& t) { copied.push_back(t); });
    // Shown because isVisible() is true only when the parent is visible too.
    item.show();
    QLabel* toast = label_of(&item, "historyPreviewToast");
    EXPECT_EQ(toast->text(), QStringLiteral("Copiado!"));
    EXPECT_TRUE(toast->isHidden());

    QElapsedTimer clock;
    // Started before the click, so the measured time cannot be shorter than the time the message
    // was up.
    clock.start();
    QTest::mouseClick(button_of(&item, "historyPreviewActionPrimary"), Qt::LeftButton);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.front(), QString::fromStdString(text));
    EXPECT_TRUE(toast->isVisible());
    // The wait ends as soon as the message hides; 5000 ms is a ceiling for slow machines, and the
    // lower bound of 800 ms follows on the next line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast->isHidden(); }, 5000));
    EXPECT_GE(clock.elapsed(), 800);

    // Without a callback the button still confirms.
    HistoryPreviewItem quiet(history_entry("cru"), {});
    quiet.show();
    button_of(&quiet, "historyPreviewActionPrimary")->click();
    EXPECT_TRUE(label_of(&quiet, "historyPreviewToast")->isVisible());
}

// --- KPIBand -------------------------------------------------------------------

std::vector<KPIItem*> four_items() {
    // The items are made anew on each call, because each band gets its own set. The titles "0" to
    // "3" give the order.
    std::vector<KPIItem*> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(new KPIItem(QString::number(i), QStringLiteral("1"), QStringLiteral("sub")));
    }
    return items;
}

TEST(KPIBand, ArrangesRowByRowWithDividersAfterTheFirstColumn) {
    // Item i belongs in row i / columns and column i % columns, with at least one column: for
    // three columns, item 3 lands in row 1, column 0. Zero and negative numbers therefore arrange
    // like one.
    const struct {
        int columns;
        std::vector<std::pair<int, int>> cells;  // row, column of each item
    } cases[] = {
        {4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}},
        {1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {-2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    };
    // One band goes through the cases in turn, from wide to narrow, so anything left over from an
    // earlier arrangement would show up.
    KPIBand band(four_items());
    EXPECT_EQ(band.columns(), 4);
    for (const auto& c : cases) {
        band.arrange(c.columns);
        for (std::size_t i = 0; i < band.items().size(); ++i) {
            KPIItem* item = band.items()[i];
            int row = 0;
            int column = 0;
            int rows = 0;
            int columns = 0;
            band.grid()->getItemPosition(band.grid()->indexOf(item), &row, &column, &rows, &columns);
            EXPECT_EQ(std::make_pair(row, column), c.cells[i]) << c.columns << " columns, item " << i;
            // The divider is a line at the left edge, so an item that starts a row has none.
            EXPECT_EQ(item->property("divider").toBool(), column != 0) << c.columns << " columns, item " << i;
        }
        // Only the columns in use share the width.
        for (int column = 0; column < band.grid()->columnCount(); ++column) {
            // A QGridLayout does not shrink its column count after items move away. Columns left
            // from a wider arrangement must get stretch 0, or they would keep taking up width.
            EXPECT_EQ(band.grid()->columnStretch(column), column < std::max(1, c.columns) ? 1 : 0);
        }
    }
}

TEST(KPIBand, RearrangingRedrawsTheDividerLines) {
    const Palette colors = get_colors(Theme::dark);
    test::StyledWindow window(Theme::dark);
    auto* band = window.add(new KPIBand(four_items()));
    window.show();
    KPIItem* second = band->items()[1];
    // Halfway down the left edge, clear of the corners, is where the divider is drawn.
    const QPoint left_edge(0, second->height() / 2);
    // In four columns the second item sits in column 1 and has the line; the first item shows
    // plain background at the same place.
    EXPECT_EQ(window.pixel(second, left_edge), colors[ColorRole::divider]);
    EXPECT_EQ(window.pixel(band->items()[0], left_edge), colors[ColorRole::background]);
    // In one column the second item starts a row. Its property changes, and the style has to be
    // applied again for the line to vanish, which a check of the property alone would not notice.
    band->arrange(1);
    QApplication::processEvents();
    // The point is worked out again because the new arrangement may have changed the item's
    // height.
    EXPECT_EQ(window.pixel(second, QPoint(0, second->height() / 2)), colors[ColorRole::background]);
}

// --- SegmentedControl -----------------------------------------------------------

using Options = std::vector<std::pair<QString, QString>>;

// Pairs of the label shown and the value reported.
const Options kStyles = {{QStringLiteral("Pontual"), QStringLiteral("neutro")},
                         {QStringLiteral("Casual"), QStringLiteral("casual")},
                         {QStringLiteral("Formal"), QStringLiteral("formal")}};

TEST(SegmentedControl, SegmentsKnowTheirPlaceAndValue) {
    // The place decides which corners a style can round. With two segments there is no middle, and
    // a single one counts as "left".
    const struct {
        Options options;
        std::vector<const char*> segments;
    } cases[] = {
        {kStyles, {"left", "middle", "right"}},
        {{kStyles[0], kStyles[1]}, {"left", "right"}},
        {{kStyles[0]}, {"left"}},
    };
    for (const auto& c : cases) {
        SegmentedControl control(c.options, QStringLiteral("neutro"));
        // Asserted, since the loop indexes both lists by the same number.
        ASSERT_EQ(control.buttons().size(), c.options.size());
        for (std::size_t i = 0; i < c.options.size(); ++i) {
            QPushButton* button = control.buttons()[i];
            EXPECT_EQ(button->text(), c.options[i].first);
            EXPECT_EQ(button->property("value").toString(), c.options[i].second);
            EXPECT_EQ(button->property("segment").toString().toStdString(), c.segments[i]);
            EXPECT_EQ(button->objectName(), QStringLiteral("segmentButton"));
        }
        EXPECT_EQ(control.value(), QStringLiteral("neutro"));
    }
}

TEST(SegmentedControl, InitialValueWithoutOptionChecksNothing) {
    // A value that matches no option is ignored rather than added or replaced by the first option,
    // and leaving the value out has the same result.
    SegmentedControl control(kStyles, QStringLiteral("rebuscado"));
    EXPECT_EQ(control.value(), std::nullopt);
    SegmentedControl none(kStyles);
    EXPECT_EQ(none.value(), std::nullopt);
}

TEST(SegmentedControl, SetValueIsSilentAndAClickSpeaks) {
    SegmentedControl control(kStyles, QStringLiteral("neutro"));
    control.show();
    QSignalSpy changes(&control, &SegmentedControl::value_changed);

    control.set_value(QStringLiteral("formal"));
    EXPECT_EQ(control.value(), QStringLiteral("formal"));
    // An unknown value leaves the earlier choice in place; it does not clear it.
    control.set_value(QStringLiteral("rebuscado"));
    EXPECT_EQ(control.value(), QStringLiteral("formal"));
    // Code can set the value, for example when loading settings, without being told of its own
    // change.
    EXPECT_EQ(changes.count(), 0);

    // A click by the user does emit, once, and carries the option's value.
    QTest::mouseClick(control.buttons()[1], Qt::LeftButton);
    EXPECT_EQ(control.value(), QStringLiteral("casual"));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.takeFirst().at(0).toString(), QStringLiteral("casual"));
    // The choices stay exclusive.
    EXPECT_FALSE(control.buttons()[2]->isChecked());
}

// --- WaveformWidget and StatusBadgeMini ------------------------------------------

std::pair<double, double> range_over_ticks(WaveformWidget& wave, int ticks) {
    // The bounds start at the opposite ends of 0..1, so the first height measured replaces both.
    // With 30 ticks or fewer nothing is measured and the result stays {1, 0}.
    double low = 1.0;
    double high = 0.0;
    for (int i = 0; i < ticks; ++i) {
        // The animation is stepped by hand, so the result does not depend on timers.
        wave.tick();
        // The bars follow their targets; after a settling time they stay
        // within the targets' range.
        if (i < 30) continue;
        for (const double height : wave.bar_heights()) {
            low = std::min(low, height);
            high = std::max(high, height);
        }
    }
    return {low, high};
}

TEST(WaveformWidget, SineLevelSetsTheRange) {
    // The sine style is chosen for its steady movement: 400 ticks are enough here to meet the
    // bounds below.
    WaveformWidget::Options options;
    options.num_bars = 16;
    options.style = WaveformWidget::Style::sine;

    WaveformWidget quiet(options);
    quiet.set_level(0.0);
    const auto [quiet_low, quiet_high] = range_over_ticks(quiet, 400);
    EXPECT_GE(quiet_low, 0.08);
    // At level 0 the bars still move a little, within a narrow band above the floor of 0.08.
    EXPECT_LE(quiet_high, 0.165);

    WaveformWidget loud(options);
    loud.set_level(1.0);
    const auto [loud_low, loud_high] = range_over_ticks(loud, 400);
    EXPECT_GE(loud_low, 0.08);
    EXPECT_LE(loud_high, 1.0);
    // Without this line a waveform that ignored the level would still pass the two bounds above.
    EXPECT_GT(loud_high, 0.9);

    // Levels are held within 0..1.
    loud.set_level(7.0);
    EXPECT_EQ(loud.level(), 1.0);
    // NaN compares false with everything, so an ordinary clamp would let it through; it has to
    // become 0 explicitly.
    loud.set_level(std::nan(""));
    EXPECT_EQ(loud.level(), 0.0);
}

TEST(StatusBadgeMini, LevelReachesTheWaveformOnlyWhileItIsShown) {
    StatusBadgeMini badge;
    EXPECT_EQ(badge.text(), QStringLiteral("Pronto"));
    EXPECT_TRUE(badge.waveform()->isHidden());

    // The last argument decides whether the waveform is shown; text and colour do not matter for
    // that.
    badge.set_status(QStringLiteral("Pronto"), QStringLiteral("#10B981"), false);
    badge.set_level(0.9);
    // A level that arrives while the waveform is hidden is dropped, not stored for later.
    EXPECT_EQ(badge.waveform()->level(), 0.0);
    EXPECT_FALSE(badge.waveform()->is_animating());

    badge.set_status(QStringLiteral("Gravando"), QStringLiteral("#DC2626"), true);
    EXPECT_FALSE(badge.waveform()->isHidden());
    // The animation starts and stops together with the display, so a hidden badge costs no ticks.
    EXPECT_TRUE(badge.waveform()->is_animating());
    EXPECT_EQ(badge.waveform()->color(), QColor(QStringLiteral("#DC2626")));
    badge.set_level(0.9);
    EXPECT_EQ(badge.waveform()->level(), 0.9);

    badge.set_status(QStringLiteral("Pronto"), QStringLiteral("#10B981"), false);
    EXPECT_TRUE(badge.waveform()->isHidden());
    EXPECT_FALSE(badge.waveform()->is_animating());
    badge.set_level(0.1);
    // Still 0.9: the 0.1 was dropped, and hiding does not reset the last level either.
    EXPECT_EQ(badge.waveform()->level(), 0.9);
}

// --- ToggleSwitch, SettingRow, cards ------------------------------------------------

TEST(ToggleSwitch, PaintsWithDefaultColoursWithoutAPalette) {
    // The window has a theme, but the switches get no palette, so the colours expected below are
    // the widget's own defaults and not those of beige.
    test::StyledWindow window(Theme::beige);
    auto* off = window.add(new ToggleSwitch(false));
    auto* on = window.add(new ToggleSwitch(true));
    window.show();
    const int middle = ToggleSwitch::kHeight / 2;
    // The two samples for a switch that is off hit the track near the right end and the knob at x
    // = 11. For one that is on they are mirrored, because the knob has moved to the right.
    EXPECT_EQ(window.pixel(off, QPoint(ToggleSwitch::kWidth - 7, middle)), QColor(QStringLiteral("#3A3A48")));
    EXPECT_EQ(window.pixel(off, QPoint(11, middle)), QColor(Qt::white));
    EXPECT_EQ(window.pixel(on, QPoint(7, middle)), QColor(QStringLiteral("#10B981")));
    EXPECT_EQ(window.pixel(on, QPoint(ToggleSwitch::kWidth - 11, middle)), QColor(Qt::white));
    EXPECT_EQ(off->border_color(), QColor(QStringLiteral("#2A2A35")));

    // A palette without a border colour outlines the track in its own colour.
    Palette bare;
    bare.set(ColorRole::accent, QColor(QStringLiteral("#112233")));
    bare.set(ColorRole::switch_off, QColor(QStringLiteral("#445566")));
    // This switch is on, so its track takes the accent colour, and the border has to follow that
    // and not switch_off.
    on->set_colors(bare);
    EXPECT_EQ(on->border_color(), QColor(QStringLiteral("#112233")));
}

TEST(ToggleSwitch, AClickAnywhereOnItFlipsIt) {
    ToggleSwitch toggle(false);
    toggle.show();
    QSignalSpy toggled(&toggle, &QCheckBox::toggled);
    // Near two opposite corners and in the middle of the 40 by 22 widget. A plain QCheckBox reacts
    // only to clicks on its indicator and label, and this one has no label.
    for (const QPoint at : {QPoint(2, 2), QPoint(20, 11), QPoint(38, 20)}) {
        const bool before = toggle.isChecked();
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, at);
        EXPECT_NE(toggle.isChecked(), before) << at.x() << "," << at.y();
    }
    EXPECT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggle.size(), QSize(40, 22));
    EXPECT_TRUE(toggle.text().isEmpty());
}

TEST(SettingRow, TheRowHoldsTheFocusForItsSwitch) {
    const Palette beige = get_colors(Theme::beige);
    // After the two texts come the checked state, the mark for the last row and the palette.
    SettingRow row(QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar"), true, true, beige);
    EXPECT_TRUE(row.is_checked());
    EXPECT_TRUE(row.property("last").toBool());
    // The switch refuses focus so that Tab stops once per setting, at the row.
    EXPECT_EQ(row.toggle()->focusPolicy(), Qt::NoFocus);
    // Tests the Tab bit alone, so a policy that also accepts clicks passes.
    EXPECT_NE(row.focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(row.toggle()->track_color(), beige[ColorRole::accent]);
    // New colours on the row have to reach the switch inside it. Turning the switch off afterwards
    // shows the dark theme's switch_off, where the accent was used before.
    row.set_colors(get_colors(Theme::dark));
    row.toggle()->setChecked(false);
    EXPECT_EQ(row.toggle()->track_color(), get_colors(Theme::dark)[ColorRole::switch_off]);
}

TEST(StatCards, InfoBadgesOnlyWithAnInfoText) {
    StatCard plain(QStringLiteral("Sessões"), QStringLiteral("37"), QStringLiteral("Nesta semana"));
    // Without an info text no badge is created at all, so callers must check for null.
    EXPECT_EQ(plain.info_badge(), nullptr);
    StatCard card(QStringLiteral("Palavras"), QStringLiteral("10"), QStringLiteral("hoje"), QStringLiteral("Dica."));
    ASSERT_NE(card.info_badge(), nullptr);
    EXPECT_EQ(card.info_badge()->text(), QStringLiteral("ⓘ"));
    EXPECT_EQ(card.info_badge()->toolTip(), QStringLiteral("Dica."));
    EXPECT_EQ(card.minimumHeight(), 150);

    KPIItem item(QStringLiteral("Transcrições"), QStringLiteral("248"), QStringLiteral("registros"),
                 QStringLiteral("Quantidade total de registros."), {}, QStringLiteral("#6366F1"));
    ASSERT_NE(item.info_badge(), nullptr);
    EXPECT_EQ(item.info_badge()->size(), QSize(16, 16));
    EXPECT_EQ(item.info_badge()->focusPolicy(), Qt::NoFocus);
    // The tooltip's duration is set explicitly; Qt would otherwise derive it from the length of
    // the text.
    EXPECT_EQ(item.info_badge()->toolTipDuration(), KPIItem::kInfoTipMs);
    // A divider is set by the band when it arranges its items, so an item on its own has none.
    EXPECT_FALSE(item.property("divider").toBool());
    KPIItem bare(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a"));
    EXPECT_EQ(bare.info_badge(), nullptr);
}

TEST(StatCards, AccentColourDrawsALeftBorderOnTheCard) {
    test::StyledWindow window(Theme::dark);
    auto* accented = window.add(new KPIItem(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a"), {}, {},
                                            QStringLiteral("#EC4899")));
    auto* plain = window.add(new KPIItem(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("b")));
    window.show();
    for (KPIItem* item : {accented, plain}) {
        // The border belongs to the inner frame, not to the item around it, so the pixel is read
        // from that frame.
        const auto* card = item->findChild<QFrame*>(QStringLiteral("statsKpiCard"));
        ASSERT_NE(card, nullptr);
        // One pixel in from the left edge falls within the accent border; the item without an
        // accent shows the card's background there.
        const QColor edge = window.pixel(card, QPoint(1, card->height() / 2));
        EXPECT_EQ(edge, item == accented ? QColor(QStringLiteral("#EC4899")) : get_colors(Theme::dark)[ColorRole::card_bg]);
    }
}

TEST(IconNavButton, CheckableUnlessToldOtherwise) {
    IconNavButton nav(QStringLiteral("Início"));
    EXPECT_TRUE(nav.isCheckable());
    EXPECT_EQ(nav.objectName(), QStringLiteral("navButton"));
    EXPECT_GE(nav.minimumWidth(), 180);
    // The third argument turns checkability off, for an entry that triggers something instead of
    // staying selected.
    IconNavButton plain(QStringLiteral("Sair"), QIcon(), false);
    EXPECT_FALSE(plain.isCheckable());
}

} // namespace
} // namespace murmo::ui
