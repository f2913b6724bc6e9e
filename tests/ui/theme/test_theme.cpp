// The palettes and the style sheets built from the template: what each theme
// name gives, that no placeholder survives, that the sheet parses, and that
// the kit's colours follow the theme.
#include "ui/kit_fixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolTip>

#include <set>
#include <string>

namespace murmo::ui {
namespace {

using test::StyledWindow;

// The capture class itself holds the underscore, so names of several words match whole:
// "__SWITCH_OFF__" gives SWITCH_OFF, the greedy match stepping back to leave the closing pair.
// Something must stand between two placeholders, since "__A____B__" would match as one.
const QRegularExpression kPlaceholder(QStringLiteral("__([A-Z_]+)__"));

// Gathers the key of each role into a set, the names a template placeholder may have once lowered.
std::set<QString> palette_keys() {
    std::set<QString> keys;
    for (const ColorRole role : all_color_roles()) {
        // The length is passed along with the data, so the conversion does not rely on a closing
        // null.
        keys.insert(QString::fromLatin1(color_key(role).data(), static_cast<qsizetype>(color_key(role).size())));
    }
    return keys;
}

// Names are compared with their case: "BEIGE" is the telling entry, as it must give the dark
// palette and not the beige one.
TEST(Palette, UnknownNamesGiveTheDarkPalette) {
    const Palette dark = get_colors("dark");
    for (const char* name : {"light", "", "Dark", "BEIGE", "solarized"}) {
        EXPECT_EQ(get_colors(name), dark) << name;
    }
    // Without this the loop above would also pass if one palette came back for any name.
    EXPECT_NE(get_colors("beige"), dark);
    EXPECT_EQ(get_colors("beige")[ColorRole::background], QColor(QStringLiteral("#FAFAF8")));
    EXPECT_EQ(dark[ColorRole::background], QColor(QStringLiteral("#0B1220")));
}

// A palette is handed out by value. The accent is turned red in the copy, then asked for again
// from both sources; a table shared with the caller would answer red here.
TEST(Palette, ChangingAReturnedPaletteChangesNothingElse) {
    Palette mine = get_colors("dark");
    mine.set(ColorRole::accent, Qt::red);
    EXPECT_EQ(get_colors("dark")[ColorRole::accent], QColor(QStringLiteral("#10B981")));
    EXPECT_EQ(floating_colors()[ColorRole::accent], QColor(QStringLiteral("#10B981")));
}

// The lookup by name and the one by enum must agree, with unknown names falling back to dark. The
// last line keeps the equalities from passing on a single sheet for both themes.
TEST(StyleSheet, ThemeNamesPickTheSheets) {
    EXPECT_EQ(get_stylesheet("light"), get_stylesheet("dark"));
    EXPECT_EQ(get_stylesheet("whatever"), get_stylesheet(Theme::dark));
    EXPECT_EQ(get_stylesheet("beige"), get_stylesheet(Theme::beige));
    EXPECT_NE(get_stylesheet("beige"), get_stylesheet("dark"));
}

TEST(StyleSheet, BuiltSheetsHaveNoPlaceholderLeft) {
    for (const Theme theme : {Theme::dark, Theme::beige}) {
        const QString sheet = get_stylesheet(theme);
        // An empty or cut-off sheet would hold no placeholder and pass the next check for nothing,
        // so the size is asserted first.
        ASSERT_GT(sheet.size(), 1000) << theme_name(theme);
        // Only the first leftover is looked for, so a failure names one placeholder even when
        // several remain.
        const auto match = kPlaceholder.match(sheet);
        EXPECT_FALSE(match.hasMatch()) << theme_name(theme) << ": " << match.captured(0).toStdString();
        // The theme's own colours went in.
        EXPECT_TRUE(sheet.contains(get_colors(theme)[ColorRole::card_bg].name(), Qt::CaseInsensitive));
    }
}

TEST(StyleSheet, EveryPlaceholderOfTheTemplateIsAPaletteKey) {
    const QString sheet_template = stylesheet_template();
    ASSERT_FALSE(sheet_template.isEmpty()) << "the template is not in the resources";
    const std::set<QString> keys = palette_keys();
    std::set<QString> used;
    for (auto it = kPlaceholder.globalMatch(sheet_template); it.hasNext();) {
        // Placeholders are upper case and palette keys lower case: "__CARD_BG__" is looked up as
        // "card_bg".
        const QString key = it.next().captured(1).toLower();
        EXPECT_TRUE(keys.count(key) == 1) << "no palette key for " << key.toStdString();
        used.insert(key);
    }
    // The set counts distinct keys, not uses, so one colour repeated many times does not reach the
    // bound.
    EXPECT_GT(used.size(), 20u);
    // These are set in code only.
    for (const char* key : {"success", "error", "border_hover", "processing"}) {
        // A sheet that starts to use one of these still passes the key check above but fails here,
        // so the list has to change together with the template.
        EXPECT_EQ(used.count(QString::fromLatin1(key)), 0u) << key;
    }
}

TEST(StyleSheet, EveryPictureTheSheetNamesIsInTheResources) {
    // The capture is all that stands between the parentheses. A path written in quotes would keep
    // them and not be found as a resource.
    const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    int pictures = 0;
    for (auto it = url.globalMatch(stylesheet_template()); it.hasNext(); ++pictures) {
        const QString path = it.next().captured(1);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        // A file can exist and still not decode; QImage is null then.
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString() << " does not load";
    }
    // Guards against a pattern that finds nothing, when the loop would check no picture at all.
    EXPECT_GT(pictures, 0);
}

// One key begins like the other, so replacing by a mere prefix would spoil "__SWITCH_OFF_HOVER__".
// The first key also stands twice, to show that replacing goes on after the first hit, and the
// colours have leading zeros that must survive.
TEST(StyleSheet, BuildingReplacesEveryOccurrenceByTheKeysColour) {
    Palette palette = get_colors(Theme::dark);
    palette.set(ColorRole::switch_off, QColor(QStringLiteral("#010203")));
    palette.set(ColorRole::switch_off_hover, QColor(QStringLiteral("#040506")));
    const QString sheet = build_stylesheet(
        QStringLiteral("a{color:__SWITCH_OFF__} b{color:__SWITCH_OFF_HOVER__} c{color:__SWITCH_OFF__}"), palette);
    EXPECT_EQ(sheet, QStringLiteral("a{color:#010203} b{color:#040506} c{color:#010203}"));
}

// Qt reports what it cannot read in a style sheet as warnings ("Could not
// parse...", "Unknown property..."); none may come from ours.
class QtWarnings {
public:
    // The list outlives each object, so it is emptied first: a warning from the dark pass must not
    // count against the beige one.
    QtWarnings() {
        messages().clear();
        m_previous = qInstallMessageHandler(&QtWarnings::collect);
    }
    // Puts back the handler that was there before, so later tests report their messages as usual.
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    // Static because Qt takes a plain function as handler, with no object passed to it; the
    // collector and the test meet in this one list.
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }

private:
    // Keeps warnings and anything graver. The earlier handler is not called, so what is collected
    // shows up only in the test's own failure text.
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        // The offscreen platform's remarks on what it cannot do with windows.
        if (message.startsWith(QLatin1String("This plugin does not support"))) return;
        messages().push_back(message.toStdString());
    }

    QtMessageHandler m_previous;
};

TEST(StyleSheet, EveryRuleIsUnderstoodWhenWidgetsUseIt) {
    for (const Theme theme : {Theme::dark, Theme::beige}) {
        // Declared before the window, so that the handler is in place when the sheet is set and is
        // removed only after the window is gone.
        QtWarnings warnings;
        StyledWindow window(theme);
        // release() gives up each widget, so the end of the returned list does not delete what the
        // window now holds.
        for (auto& widget : test::every_kit_widget()) window.add(widget.release());
        window.add(new QLineEdit(QStringLiteral("texto")));
        window.add(new QTextEdit(QStringLiteral("texto")));
        auto* combo = window.add(new QComboBox);
        combo->addItems({QStringLiteral("um"), QStringLiteral("dois")});
        window.add(new QCheckBox(QStringLiteral("caixa")));
        window.add(new QRadioButton(QStringLiteral("opção")));
        window.add(new QGroupBox(QStringLiteral("grupo")));
        window.add(new QProgressBar)->setValue(40);
        window.add(new QTabBar)->addTab(QStringLiteral("aba"));
        auto* table = window.add(new QTableWidget(2, 2));
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("célula")));
        window.add(new QScrollArea)->setWidget(new QLabel(QStringLiteral("rolagem")));
        auto* danger = window.add(new QPushButton(QStringLiteral("Excluir")));
        // This property and the object name below are set before the window shows, because
        // selectors are matched against a widget when it is polished.
        danger->setProperty("class", QStringLiteral("danger"));
        auto* title = window.add(new QLabel(QStringLiteral("Título")));
        title->setObjectName(QStringLiteral("onboardingHeroSubtitle"));
        window.show();
        QMenu menu;
        menu.addAction(QStringLiteral("Abrir"));
        menu.addSeparator();
        // The menu has no parent and so inherits no sheet from the window; it needs its own.
        menu.setStyleSheet(get_stylesheet(theme));
        menu.popup(QPoint(0, 0));
        // Rules are resolved as widgets are polished and painted, so events run and both windows
        // are drawn before the messages are read.
        QApplication::processEvents();
        (void)window.window().grab();
        (void)menu.grab();
        menu.close();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(QtWarnings::messages().empty())
            << theme_name(theme) << ": " << QtWarnings::messages().front();
    }
}

// Reads the lowest pixel row of two sections, where the line would be: divider colour on the
// first, page background on the one marked "last".
TEST(StyleSheet, OnlyTheLastSettingsSectionHasNoBottomLine) {
    for (const Theme theme : {Theme::dark, Theme::beige}) {
        const Palette colors = get_colors(theme);
        StyledWindow window(theme);
        Card* sections[2] = {new Card, new Card};
        for (Card* section : sections) {
            section->setObjectName(QStringLiteral("settingsSection"));
            section->layout()->addWidget(new SectionHeader(QStringLiteral("SOM")));
            window.add(section);
        }
        sections[1]->setProperty("last", true);
        window.show();
        for (int i = 0; i < 2; ++i) {
            // Rows count from 0, so a section 40 high has its line at y = 39. The middle column
            // keeps clear of the corners.
            const QPoint bottom(sections[i]->width() / 2, sections[i]->height() - 1);
            const QColor expected = i == 1 ? colors[ColorRole::background] : colors[ColorRole::divider];
            EXPECT_EQ(window.pixel(sections[i], bottom), expected) << theme_name(theme) << " section " << i;
        }
        // The property changing on a shown section takes effect once it is
        // polished again.
        sections[0]->setProperty("last", true);
        // Setting a dynamic property does not make Qt match the selectors again by itself; without
        // this call the old line would stay.
        repolish(sections[0]);
        EXPECT_EQ(window.pixel(sections[0], QPoint(sections[0]->width() / 2, sections[0]->height() - 1)),
                  colors[ColorRole::background]);
    }
}

TEST(StyleSheet, KitColoursFollowTheTheme) {
    for (const Theme theme : {Theme::dark, Theme::beige}) {
        const Palette colors = get_colors(theme);
        StyledWindow window(theme);
        auto* card = window.add(new Card);
        // Gives the card a body well inside its border: at 60 high the centre is row 29, while the
        // border is read at row 0.
        card->setMinimumHeight(60);
        auto* pill = window.add(new StatusPill);
        auto* segments = window.add(new SegmentedControl(
            {{QStringLiteral("Pontual"), QStringLiteral("neutro")}, {QStringLiteral("Casual"), QStringLiteral("casual")}},
            QStringLiteral("neutro")));
        // The switch gets its palette in code, unlike its neighbours here, which is why a new
        // palette later has to go through set_colors().
        auto* toggle = window.add(new ToggleSwitch(false, colors));
        window.show();

        const std::string name(theme_name(theme));
        EXPECT_EQ(window.pixel(card, card->rect().center()), colors[ColorRole::card_bg]) << name;
        EXPECT_EQ(window.pixel(card, QPoint(card->width() / 2, 0)), colors[ColorRole::card_border]) << name;
        EXPECT_EQ(window.pixel(pill, QPoint(pill->width() - 30, pill->height() / 2)), colors[ColorRole::pill_bg]) << name;
        // The control starts at "neutro", the value of its first option, so the first button is
        // the checked one and the last is not.
        QPushButton* checked = segments->buttons().front();
        EXPECT_EQ(window.pixel(checked, QPoint(4, checked->height() / 2)), colors[ColorRole::accent]) << name;
        QPushButton* other = segments->buttons().back();
        EXPECT_EQ(window.pixel(other, QPoint(other->width() - 6, other->height() / 2)), colors[ColorRole::pill_bg]) << name;
        // The switch is off: the knob at the left, the track's colour at the right.
        const QPoint track(ToggleSwitch::kWidth - 7, ToggleSwitch::kHeight / 2);
        EXPECT_EQ(window.pixel(toggle, track), colors[ColorRole::switch_off]) << name;

        // A new palette repaints the switch.
        Palette red = colors;
        // Pure red differs from the accents of both themes, so a switch still painting with its
        // old palette would fail.
        red.set(ColorRole::accent, QColor(0xff, 0, 0));
        toggle->setChecked(true);
        toggle->set_colors(red);
        const QPoint left_track(7, ToggleSwitch::kHeight / 2);
        // Once on, the knob sits at the right and leaves the track bare at x = 7, the mirror of
        // the point read before. The pixel is read with no wait, so the new state and colour must
        // show at once.
        EXPECT_EQ(window.pixel(toggle, left_track), QColor(0xff, 0, 0)) << name;
    }
}

TEST(StyleSheet, StatusPillDotTakesTheColourGiven) {
    StyledWindow window(Theme::dark);
    auto* pill = window.add(new StatusPill);
    pill->set_status(QStringLiteral("Gravando"), QStringLiteral("Capturando áudio"), QStringLiteral("#DC2626"));
    window.show();
    auto* dot = pill->findChild<QFrame*>(QStringLiteral("statusDot"));
    ASSERT_NE(dot, nullptr);
    // The point lies inside the dot, away from its edge, where smoothing would mix in the colour
    // behind it.
    EXPECT_EQ(window.pixel(dot, QPoint(5, 5)), QColor(QStringLiteral("#DC2626")));
    EXPECT_EQ(pill->primary_text(), QStringLiteral("Gravando"));
    EXPECT_EQ(pill->secondary_text(), QStringLiteral("Capturando áudio"));
}

TEST(StyleSheet, HoverRulesReachTheKitsFramesAndRows) {
    // :hover rules only match widgets that receive hover events.
    test::StyledWindow window(Theme::dark);
    auto* item = window.add(new HistoryPreviewItem(test::history_entry("texto"), {}));
    auto* row = window.add(new SettingRow(QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar")));
    window.show();
    // Tests the attribute rather than a drawn hover, so no pointer has to move. For the history
    // item it must be on the inner named frame; for the setting row, on the row itself.
    EXPECT_TRUE(item->findChild<QFrame*>(QStringLiteral("historyPreviewCard"))->testAttribute(Qt::WA_Hover));
    EXPECT_TRUE(row->testAttribute(Qt::WA_Hover));
}

} // namespace
} // namespace murmo::ui
