// What assistive technology and the keyboard get from the kit: every
// control has a role, a name, its states and an action that works; Space
// and Enter activate the focused control; the focus is visible.
#include "ui/kit_fixture.h"

#include "ui/pages/home_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace murmo::ui {
namespace {

using test::StyledWindow;

// Qt creates the interface on first request and keeps it in its own cache, so callers must not
// delete it. The result is null when no interface exists for the widget, which is why some tests
// assert it first.
QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// Runs the interface's action that presses or toggles the control.
bool press(QAccessibleInterface* control) {
    QAccessibleActionInterface* actions = control->actionInterface();
    // An interface may offer no actions at all; that counts as nothing to press.
    if (actions == nullptr) return false;
    // The first matching name wins. True only says that an action was triggered, so callers check
    // the resulting state themselves.
    for (const QString& name : actions->actionNames()) {
        if (name == QAccessibleActionInterface::pressAction() || name == QAccessibleActionInterface::toggleAction()) {
            actions->doAction(name);
            return true;
        }
    }
    return false;
}

// One row of the role and name table: a widget with the role, name and checkable state its
// interface should report. The what text only labels a failure.
struct Control {
    const char* what;
    QWidget* widget;
    QAccessible::Role role;
    QString name;
    bool checkable;
};

class KitAccessibility : public testing::Test {
protected:
    // Builds one window holding one of each control, so focus can move between them within a test.
    // The history entry has 300 characters on purpose: the preview must be shortened for its "Ver
    // mais" button to be offered.
    KitAccessibility()
        : m_window(Theme::dark),
          m_row(m_window.add(new SettingRow(QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar"), false))),
          m_segments(m_window.add(new SegmentedControl({{QStringLiteral("Pontual"), QStringLiteral("neutro")},
                                                    {QStringLiteral("Casual"), QStringLiteral("casual")},
                                                    {QStringLiteral("Formal"), QStringLiteral("formal")}},
                                                   QStringLiteral("neutro")))),
          m_nav(m_window.add(new IconNavButton(QStringLiteral("Histórico")))),
          m_item(m_window.add(new HistoryPreviewItem(test::history_entry("cru", std::string(300, 'x'), 1.5),
                                                  [this](const QString& text) { m_copied.push_back(text); }))),
          m_stat(m_window.add(new StatCard(QStringLiteral("Palavras"), QStringLiteral("10"), QStringLiteral("hoje"),
                                       QStringLiteral("Palavras desde a meia-noite.")))),
          m_kpi(m_window.add(new KPIItem(QStringLiteral("Transcrições"), QStringLiteral("248"), QStringLiteral("registros"),
                                     QStringLiteral("Quantidade total de registros.")))),
          m_header(m_window.add(new SectionHeader(QStringLiteral("SOM")))),
          m_badge(m_window.add(new StatusBadgeMini)),
          m_toggle(m_window.add(new ToggleSwitch(false))) {
        // The switch has no text and the segmented control is only a container, so these two get
        // their names from here; the name table expects exactly these strings.
        m_toggle->setAccessibleName(QStringLiteral("Modo compacto"));
        m_segments->setAccessibleName(QStringLiteral("Estilo de correção"));
        // The window has to be shown before focus can be given and checked.
        m_window.show();
    }

    // The buttons are looked up by object name, so renaming them in the widget makes these return
    // null.
    QPushButton* copy_button() { return m_item->findChild<QPushButton*>(QStringLiteral("historyPreviewActionPrimary")); }
    QPushButton* more_button() { return m_item->findChild<QPushButton*>(QStringLiteral("historyPreviewAction")); }

    // Declared before m_window, so it is destroyed after it: the item's copy callback writes into
    // this vector.
    std::vector<QString> m_copied;
    // Must stay ahead of the widget pointers, because members are initialised in declaration order
    // and each pointer comes from m_window.add().
    StyledWindow m_window;
    SettingRow* m_row;
    SegmentedControl* m_segments;
    IconNavButton* m_nav;
    HistoryPreviewItem* m_item;
    StatCard* m_stat;
    KPIItem* m_kpi;
    SectionHeader* m_header;
    StatusBadgeMini* m_badge;
    ToggleSwitch* m_toggle;
};

TEST_F(KitAccessibility, EveryControlHasARoleAndAName) {
    // The names come from different sources: the switch of a row takes the row's title, an info
    // badge puts "Informações sobre" before its card's title, and the two controls named in the
    // constructor keep that name. The navigation button is checkable and still reports the role of
    // a button.
    const std::vector<Control> controls = {
        {"switch of a setting row", m_row->toggle(), QAccessible::CheckBox, QStringLiteral("Efeitos sonoros"), true},
        {"switch on its own", m_toggle, QAccessible::CheckBox, QStringLiteral("Modo compacto"), true},
        {"segment", m_segments->buttons()[1], QAccessible::RadioButton, QStringLiteral("Casual"), true},
        {"navigation button", m_nav, QAccessible::Button, QStringLiteral("Histórico"), true},
        {"copy button", copy_button(), QAccessible::Button, QStringLiteral("Copiar"), false},
        {"more button", more_button(), QAccessible::Button, QStringLiteral("Ver mais"), false},
        {"info badge of a card", m_stat->info_badge(), QAccessible::Button, QStringLiteral("Informações sobre Palavras"), false},
        {"info badge of a key figure", m_kpi->info_badge(), QAccessible::Button,
         QStringLiteral("Informações sobre Transcrições"), false},
        {"section header", m_header, QAccessible::Heading, QStringLiteral("SOM"), false},
        {"segmented control", m_segments, QAccessible::Grouping, QStringLiteral("Estilo de correção"), false},
        {"waveform", m_badge->waveform(), QAccessible::Animation, QStringLiteral("Nível de áudio"), false},
    };
    for (const auto& c : controls) {
        QAccessibleInterface* control = accessible(c.widget);
        // Stops here on null, since the lines below read through the pointer.
        ASSERT_NE(control, nullptr) << c.what;
        EXPECT_EQ(control->role(), c.role) << c.what;
        EXPECT_EQ(control->text(QAccessible::Name), c.name) << c.what;
        // The state fields are one-bit integers; the cast lets them be compared with the expected
        // bool.
        EXPECT_EQ(bool(control->state().checkable), c.checkable) << c.what;
    }
    // A glyph-only m_badge tells what it explains.
    EXPECT_EQ(accessible(m_kpi->info_badge())->text(QAccessible::Description),
              QStringLiteral("Quantidade total de registros."));
    // The row's second line becomes the description of its switch.
    EXPECT_EQ(accessible(m_row->toggle())->text(QAccessible::Description), QStringLiteral("Sons ao gravar"));
}

TEST_F(KitAccessibility, ANavigationButtonWithoutTextKeepsItsName) {
    // The collapsed side bar empties the text and keeps the label in "fullText".
    m_nav->setProperty("fullText", QStringLiteral("Histórico"));
    // With the text gone, the name can only come from the property set above, which has to be
    // filled for the name to survive.
    m_nav->setText(QString());
    EXPECT_EQ(accessible(m_nav)->text(QAccessible::Name), QStringLiteral("Histórico"));
}

TEST_F(KitAccessibility, ActionsPressAndToggle) {
    // The spy is connected before the press, so the count of one below also rules out a second
    // signal for a single press.
    QSignalSpy toggled(m_row->toggle(), &QCheckBox::toggled);
    QAccessibleInterface* sw = accessible(m_row->toggle());
    EXPECT_FALSE(sw->state().checked);
    ASSERT_TRUE(press(sw));
    EXPECT_TRUE(m_row->is_checked());
    // The interface fetched before the press is asked again: it has to read the live state, not a
    // copy from when it was made.
    EXPECT_TRUE(sw->state().checked);
    EXPECT_EQ(toggled.count(), 1);

    QSignalSpy chosen(m_segments, &SegmentedControl::value_changed);
    QAccessibleInterface* formal = accessible(m_segments->buttons()[2]);
    // Unlike set_value(), choosing through the action is a user's choice and has to emit
    // value_changed.
    ASSERT_TRUE(press(formal));
    EXPECT_TRUE(formal->state().checked);
    EXPECT_EQ(m_segments->value(), QStringLiteral("formal"));
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the option's value "formal", not its label "Formal".
    EXPECT_EQ(chosen.takeFirst().at(0).toString(), QStringLiteral("formal"));

    // Qt's own buttons press a moment later, as if clicked.
    ASSERT_TRUE(press(accessible(copy_button())));
    // The callback runs from the event loop, so the test waits for the copy instead of checking at
    // once; 5000 ms is only the upper bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_copied.size() == 1; }, 5000));
    // The copy holds the full 300 characters, not the shortened preview.
    EXPECT_EQ(m_copied.front(), QString(300, QLatin1Char('x')));

    ASSERT_TRUE(press(accessible(m_nav)));
    // Checked without waiting, unlike the copy button: this control's action has to take effect
    // before doAction returns.
    EXPECT_TRUE(m_nav->isChecked());

    // A disabled control offers nothing to do.
    m_row->toggle()->setEnabled(false);
    // press() returns false when the interface offers neither a press nor a toggle action,
    // whatever else it may list.
    EXPECT_FALSE(press(accessible(m_row->toggle())));
}

TEST_F(KitAccessibility, SpaceAndEnterActivateTheFocusedControl) {
    // Qt tells the main Return key from Enter on the keypad, so both are tried. The same widgets
    // serve the three rounds, which is why each step either compares with the state just before it
    // or resets it first.
    const struct {
        int key;
        const char* name;
    } keys[] = {{Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
    for (const auto& k : keys) {
        // A setting m_row flips its switch.
        m_row->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(m_row->hasFocus()) << k.name;
        // Only the change is checked, because the previous round left the switch flipped.
        const bool before = m_row->is_checked();
        QTest::keyClick(m_row, static_cast<Qt::Key>(k.key));
        EXPECT_NE(m_row->is_checked(), before) << k.name << " on a setting row";

        // A switch on its own.
        m_toggle->setFocus(Qt::TabFocusReason);
        const bool was = m_toggle->isChecked();
        QTest::keyClick(m_toggle, static_cast<Qt::Key>(k.key));
        EXPECT_NE(m_toggle->isChecked(), was) << k.name << " on a switch";

        // A segment is chosen, and says so.
        m_segments->set_value(QStringLiteral("neutro"));
        QSignalSpy chosen(m_segments, &SegmentedControl::value_changed);
        m_segments->buttons()[2]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_segments->buttons()[2], static_cast<Qt::Key>(k.key));
        EXPECT_EQ(m_segments->value(), QStringLiteral("formal")) << k.name << " on a segment";
        EXPECT_EQ(chosen.count(), 1) << k.name << " on a segment";

        // Buttons.
        const std::size_t copies = m_copied.size();
        // The key goes straight to the button, and the copy must have arrived when keyClick
        // returns; no wait is needed here, unlike with the accessible action.
        copy_button()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(copy_button(), static_cast<Qt::Key>(k.key));
        EXPECT_EQ(m_copied.size(), copies + 1) << k.name << " on Copiar";

        // The previous round left the button checked, and a key press could then toggle it off.
        m_nav->setChecked(false);
        m_nav->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_nav, static_cast<Qt::Key>(k.key));
        EXPECT_TRUE(m_nav->isChecked()) << k.name << " on a navigation button";
    }
}

TEST_F(KitAccessibility, ArrowKeysMoveBetweenSegments) {
    QSignalSpy chosen(m_segments, &SegmentedControl::value_changed);
    m_segments->buttons()[0]->setFocus(Qt::TabFocusReason);
    // One arrow press does three things: it moves the focus, selects the neighbour and reports the
    // new value once. The starting segment is "neutro", the fixture's initial choice.
    QTest::keyClick(m_segments->buttons()[0], Qt::Key_Right);
    EXPECT_TRUE(m_segments->buttons()[1]->hasFocus());
    EXPECT_EQ(m_segments->value(), QStringLiteral("casual"));
    EXPECT_EQ(chosen.count(), 1);
}

TEST_F(KitAccessibility, TheRowsFocusIsTheSwitchsFocus) {
    // Inside a row the switch takes no focus itself; the row holds it. A screen reader looks at
    // the switch, so its interface has to report the row's focus as its own.
    QAccessibleInterface* sw = accessible(m_row->toggle());
    // Focus starts on another control, so that the unfocused state is tested from a known position
    // and not from whatever the window focused first.
    m_nav->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(sw->state().focusable);
    EXPECT_FALSE(sw->state().focused);
    m_row->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(sw->state().focused);
    // The painted state has to agree with the accessible one: the switch draws the focus while the
    // row holds it.
    EXPECT_TRUE(m_row->toggle()->shows_focus());
    m_nav->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(sw->state().focused);
}

TEST_F(KitAccessibility, KeyboardFocusIsVisible) {
    // Each control looks different with the focus than without.
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"setting row", m_row},
        {"switch", m_toggle},
        {"checked segment", m_segments->buttons()[0]},
        {"segment", m_segments->buttons()[1]},
        {"navigation button", m_nav},
        {"Copiar", copy_button()},
        {"Ver mais", more_button()},
        {"info badge", m_stat->info_badge()},
    };
    for (const auto& [what, widget] : controls) {
        // The first picture needs the widget without focus; pending events are then handled so
        // that a queued repaint or style change is not missed.
        m_nav->clearFocus();
        widget->clearFocus();
        QApplication::processEvents();
        const QImage without = widget->grab().toImage();
        const QSize size = widget->size();
        // The hint is compared as well as the size: a focus border that widens the hint would
        // shift the layout only later.
        const QSize hint = widget->sizeHint();
        // Tab as the reason makes this keyboard focus, the kind this test is about.
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(widget->hasFocus()) << what;
        QApplication::processEvents();
        const QImage with = widget->grab().toImage();
        EXPECT_NE(with, without) << what;
        // And the focus changes no size.
        EXPECT_EQ(widget->size(), size) << what;
        EXPECT_EQ(widget->sizeHint(), hint) << what;
    }
}

// A scroll area's parts are its viewport and the scroll bars that show. A
// client asks for a part by the count it read a moment before; when a bar
// hid in between, that index names nothing (Qt 6.4's own interface read
// past its list there and crashed the application).
TEST(ScrollAreaAccessibility, AnIndexPastThePartsThatShowNamesNothing) {
    // The content is 600 high in an area of 120, so the vertical bar is needed, while the
    // horizontal one is switched off. That leaves exactly two parts: the viewport and one bar.
    QScrollArea area;
    area.resize(200, 120);
    auto* content = new QWidget;
    content->setMinimumSize(150, 600);
    area.setWidget(content);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.show();
    QApplication::processEvents();

    // This pointer is kept across the layout change below, so the interface has to work out its
    // parts at each call rather than remember them.
    QAccessibleInterface* scroll = accessible(&area);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->role(), QAccessible::Client);
    ASSERT_EQ(scroll->childCount(), 2) << "the viewport and the vertical bar";
    EXPECT_EQ(scroll->child(0)->object(), area.viewport());
    // Qt places a scroll bar inside a container widget of the scroll area, and that container is
    // the part reported, not the bar itself.
    EXPECT_EQ(scroll->child(1)->object(), area.verticalScrollBar()->parentWidget());
    EXPECT_EQ(scroll->indexOfChild(scroll->child(1)), 1);
    // Indexes count direct parts only; the content sits one level lower, so the answer is -1.
    EXPECT_EQ(scroll->indexOfChild(accessible(content)), -1) << "the content is the viewport's";

    // The content fits: the bar hides, and its index names nothing.
    content->setMinimumSize(0, 0);
    // The minimum size of 600 must be lifted before this line, or the resize would stop at it. At
    // 50 high the content then fits the area of 300.
    content->resize(150, 50);
    area.resize(200, 300);
    QApplication::processEvents();
    // Asserted because the counts below mean nothing while the bar still shows.
    ASSERT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(scroll->childCount(), 1);
    // Index 1 is the bar that has just hidden; 2 and 40 lie further past the end, and -1 lies
    // before the start.
    for (int index : {1, 2, 40, -1}) EXPECT_EQ(scroll->child(index), nullptr) << index;
    EXPECT_EQ(scroll->child(0)->object(), area.viewport());

    // Subclasses without an interface of their own, the pages among them,
    // get the same one.
    HomePage home(nullptr, nullptr);
    QAccessibleInterface* page = accessible(&home);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->role(), QAccessible::Client);
    // The child count used as an index is the first one past the end, whatever number of bars the
    // page shows.
    EXPECT_EQ(page->child(page->childCount()), nullptr);
}

} // namespace
} // namespace murmo::ui
