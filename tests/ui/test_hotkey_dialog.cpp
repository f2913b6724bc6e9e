// The hotkey editor: what its check accepts and refuses, how the field turns
// key presses into a combination, and the dialog's keyboard use.
#include "settings_fixture.h"

#include "ui/dialogs/hotkey_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <vector>

namespace murmo::ui {
namespace {

using test::Keyboard;
using test::SettingsWorld;

// Compared by exact text both with the result of `validate` and with the label and accessible
// description after a failed save, so a change to the dialog's wording has to be repeated here.
const QString kUnsupported = QStringLiteral("Tecla não suportada. Use letras, números, espaço, enter, tab ou esc.");

// A dialog shown as the active window, its field holding the focus.
struct ShownDialog {
    // With the default null settings the field starts out holding "ctrl+shift", so tests that pass
    // nothing begin with a non-empty text.
    explicit ShownDialog(storage::Settings* settings = nullptr) : dialog(settings) {
        dialog.show();
        dialog.activateWindow();
        // `activateWindow()` is only a request to the window system. Setting the active window
        // directly lets `QApplication::focusWidget()` report the field, which the tab order test
        // asserts first.
        QApplication::setActiveWindow(&dialog);
        dialog.field()->setFocus(Qt::OtherFocusReason);
        // Lets pending show, activation and focus events be handled before a test sends its first
        // key.
        QApplication::processEvents();
    }

    HotkeyDialog dialog;
};

// `error` is read for refused rows only; an accepted row must produce an empty error whatever this
// column holds.
struct ValidationCase {
    QString text;
    QString value;  // empty: refused
    QString error;
};

// Accepted text is normalised but not reordered: "Ctrl + Alt + G" loses its spaces and capitals,
// and "ctrl++shift+" loses its empty parts, while "shift+ctrl" stays as written. A lone "+" counts
// as lacking a modifier, not as empty input.
TEST(HotkeyDialog, ValidationAcceptsModifierCombinationsAndExplainsRefusals) {
    const std::vector<ValidationCase> cases = {
        {QStringLiteral("shift+ctrl"), QStringLiteral("shift+ctrl"), {}},
        {QStringLiteral("ctrl+g"), QStringLiteral("ctrl+g"), {}},
        {QStringLiteral("Ctrl + Alt + G"), QStringLiteral("ctrl+alt+g"), {}},
        {QStringLiteral(" alt+space "), QStringLiteral("alt+space"), {}},
        {QStringLiteral("ctrl++shift+"), QStringLiteral("ctrl+shift"), {}},
        {QStringLiteral("cmd+win"), QStringLiteral("cmd+win"), {}},
        {QStringLiteral("g"), {}, QStringLiteral("Use pelo menos um modificador.")},
        {QStringLiteral("+"), {}, QStringLiteral("Use pelo menos um modificador.")},
        {QStringLiteral("ctrl"), {}, QStringLiteral("Use pelo menos dois modificadores ou uma tecla.")},
        {QString(), {}, QStringLiteral("Informe um atalho.")},
        {QStringLiteral("   "), {}, QStringLiteral("Informe um atalho.")},
        // Past the three checks, but not a key the hotkey listener takes.
        {QStringLiteral("ctrl+f5"), {}, kUnsupported},
        {QStringLiteral("ctrl+plus"), {}, kUnsupported},
    };
    for (const auto& c : cases) {
        const HotkeyValidation result = HotkeyDialog::validate(c.text);
        const std::string what = c.text.toStdString();
        if (c.value.isEmpty()) {
            EXPECT_FALSE(result.ok()) << what;
            EXPECT_EQ(result.error, c.error) << what;
        } else {
            // Must be an ASSERT because the next line dereferences `value`. A failure here ends
            // the whole test, so later rows are not run.
            ASSERT_TRUE(result.ok()) << what << ": " << result.error.toStdString();
            EXPECT_EQ(*result.value, c.value) << what;
            EXPECT_TRUE(result.error.isEmpty()) << what;
        }
    }
}

// `world` is declared before the dialog that receives its raw settings pointer, so it is destroyed
// after it.
TEST(HotkeyDialog, StartsWithTheStoredHotkeyOrTheDefault) {
    SettingsWorld world(nlohmann::json{{"hotkey", "alt+space"}});
    const HotkeyDialog stored(world.settings.get());
    EXPECT_EQ(stored.field()->text(), QStringLiteral("alt+space"));

    const HotkeyDialog fallback(nullptr);
    EXPECT_EQ(fallback.windowTitle(), QStringLiteral("Configurar atalho"));
    EXPECT_EQ(fallback.field()->text(), QStringLiteral("ctrl+shift"));
    EXPECT_EQ(fallback.field()->placeholderText(), QStringLiteral("ctrl+shift"));
    EXPECT_EQ(fallback.field()->accessibleName(), QStringLiteral("Atalho de teclado"));
    EXPECT_GE(fallback.minimumWidth(), 360);
    EXPECT_EQ(fallback.save_button()->text(), QStringLiteral("Salvar"));
    EXPECT_EQ(fallback.cancel_button()->text(), QStringLiteral("Cancelar"));
    // The field already shows a usable combination, but the dialog has no result until a save
    // succeeds.
    EXPECT_FALSE(fallback.value().has_value());
}

TEST(HotkeyDialog, SaveShowsTheErrorAndStaysOpenUntilTheTextIsValid) {
    ShownDialog shown;
    HotkeyDialog& dialog = shown.dialog;
    // The spy has to exist before the first click, since it records only signals emitted after its
    // creation. A count of 0 then proves that the refused save did not finish the dialog.
    QSignalSpy finished(&dialog, &QDialog::finished);

    // The field can capture this combination from real key presses, yet `validate` refuses it;
    // capture and validation have different limits.
    dialog.field()->setText(QStringLiteral("ctrl+f5"));
    dialog.save_button()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(dialog.error_label()->text(), kUnsupported);
    EXPECT_EQ(dialog.error_label()->objectName(), QStringLiteral("mutedLabel"));
    // Announced with the field it is about.
    EXPECT_EQ(dialog.field()->accessibleDescription(), kUnsupported);
    EXPECT_FALSE(dialog.value().has_value());

    dialog.field()->setText(QStringLiteral("Ctrl + Alt + G"));
    dialog.save_button()->click();
    // Stops the test before `at(0)` would index an empty list of signals.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    // The result is the normalised text, not the spelling put into the field.
    EXPECT_EQ(dialog.value(), QStringLiteral("ctrl+alt+g"));
    EXPECT_TRUE(dialog.error_label()->text().isEmpty());
    EXPECT_TRUE(dialog.field()->accessibleDescription().isEmpty());
}

// The sign can carry the direction because the Qt key codes used are positive integers: {ctrl,
// -ctrl} is a press followed by a release. `text` is the field's content after the whole sequence,
// not after each step.
struct CaptureCase {
    const char* what;
    // Positive: press the key; negative: release it.
    std::vector<int> keys;
    QString text;
};

// A combination ends only once every key is up. In ctrl, shift, -shift, 5 the ctrl key is still
// down, so the released shift stays part of it and the result is "ctrl+shift+5". Modifiers come
// out in a fixed order regardless of press order, unlike in `validate`, which keeps the order it
// is given.
TEST(HotkeyDialog, TheFieldWritesTheCombinationHeldSinceTheFirstPress) {
    const int ctrl = Qt::Key_Control;
    const int shift = Qt::Key_Shift;
    const int alt = Qt::Key_Alt;
    const int meta = Qt::Key_Meta;
    const std::vector<CaptureCase> cases = {
        {"ctrl, alt, g", {ctrl, alt, Qt::Key_G}, QStringLiteral("ctrl+alt+g")},
        {"ctrl then shift", {ctrl, shift}, QStringLiteral("ctrl+shift")},
        {"shift then ctrl: written in the fixed order", {shift, ctrl}, QStringLiteral("ctrl+shift")},
        {"releasing keeps the text", {ctrl, alt, Qt::Key_G, -Qt::Key_G, -alt, -ctrl}, QStringLiteral("ctrl+alt+g")},
        {"a press after all were released starts anew",
         {ctrl, Qt::Key_G, -Qt::Key_G, -ctrl, alt, Qt::Key_Space},
         QStringLiteral("alt+space")},
        {"a modifier still held keeps the combination going",
         {ctrl, shift, -shift, Qt::Key_5},
         QStringLiteral("ctrl+shift+5")},
        {"the latest key wins", {ctrl, Qt::Key_G, -Qt::Key_G, Qt::Key_H}, QStringLiteral("ctrl+h")},
        {"meta is win", {meta, Qt::Key_E}, QStringLiteral("win+e")},
        {"super is win", {Qt::Key_Super_L, shift}, QStringLiteral("shift+win")},
        {"named keys", {ctrl, Qt::Key_Return}, QStringLiteral("ctrl+enter")},
        {"tab with ctrl held", {ctrl, Qt::Key_Tab}, QStringLiteral("ctrl+tab")},
        {"esc with alt held", {alt, Qt::Key_Escape}, QStringLiteral("alt+esc")},
        {"other keys by their name", {ctrl, Qt::Key_F5}, QStringLiteral("ctrl+f5")},
        {"plus is spelled out", {ctrl, Qt::Key_Plus}, QStringLiteral("ctrl+plus")},
        {"a plain letter is written as pressed", {Qt::Key_G}, QStringLiteral("g")},
        {"backspace clears", {ctrl, Qt::Key_G, -Qt::Key_G, -ctrl, Qt::Key_Backspace}, QString()},
        {"delete clears", {Qt::Key_Delete}, QString()},
    };
    for (const auto& c : cases) {
        // A new dialog for each row keeps held keys and text from leaking into the next one. Its
        // initial "ctrl+shift" is also what gives the row with a lone Delete something to clear.
        ShownDialog shown;
        HotkeyCaptureField* field = shown.dialog.field();
        Keyboard keyboard(field);
        for (const int key : c.keys) {
            if (key > 0) {
                keyboard.press(static_cast<Qt::Key>(key));
            } else {
                keyboard.release(static_cast<Qt::Key>(-key));
            }
        }
        EXPECT_EQ(field->text(), c.text) << c.what;
        // Guards the rows with Escape and Return: while a modifier is held, these keys must be
        // captured instead of closing the dialog.
        EXPECT_TRUE(shown.dialog.isVisible()) << c.what;
    }
}

// The error belongs to the last save attempt, not to the current text. Pressing Control leaves
// just "ctrl", which `validate` would also refuse, but the old message still goes away.
TEST(HotkeyDialog, ACapturedCombinationOrAClearedFieldAnswersTheLastError) {
    for (const Qt::Key key : {Qt::Key_Control, Qt::Key_Backspace}) {
        ShownDialog shown;
        shown.dialog.field()->setText(QStringLiteral("g"));
        shown.dialog.save();
        // Without an error present at this point, the checks for an empty label below would prove
        // nothing.
        ASSERT_FALSE(shown.dialog.error_label()->text().isEmpty());
        Keyboard keyboard(shown.dialog.field());
        keyboard.press(key);
        EXPECT_EQ(shown.dialog.field()->text(), key == Qt::Key_Control ? QStringLiteral("ctrl") : QString()) << key;
        EXPECT_TRUE(shown.dialog.error_label()->text().isEmpty()) << key;
        EXPECT_TRUE(shown.dialog.field()->accessibleDescription().isEmpty()) << key;
    }
}

// Tab without a modifier is left to focus navigation, in the order field, cancel, save, and must
// not alter the text; with ctrl held the field captures it instead.
TEST(HotkeyDialog, PlainTabMovesTheFocusAndEnterSavesWhatWasCaptured) {
    ShownDialog shown;
    HotkeyDialog& dialog = shown.dialog;
    ASSERT_EQ(QApplication::focusWidget(), dialog.field());
    const QString before = dialog.field()->text();

    QTest::keyClick(dialog.field(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.cancel_button());
    EXPECT_EQ(dialog.field()->text(), before);
    QTest::keyClick(dialog.cancel_button(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.save_button());
    // Qt reports Shift+Tab as `Key_Backtab` with the shift modifier, so a plain Tab with shift
    // would not imitate the real key.
    QTest::keyClick(dialog.save_button(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), dialog.cancel_button());

    dialog.field()->setFocus(Qt::TabFocusReason);
    Keyboard keyboard(dialog.field());
    keyboard.press(Qt::Key_Control);
    keyboard.press(Qt::Key_Alt);
    keyboard.press(Qt::Key_K);
    keyboard.release(Qt::Key_K);
    keyboard.release(Qt::Key_Alt);
    // All keys must be up before Return is sent, because Return with ctrl still held would be
    // captured as "ctrl+enter" rather than save.
    keyboard.release(Qt::Key_Control);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(dialog.value(), QStringLiteral("ctrl+alt+k"));
}

// Both ways out are tried after "ctrl+g" has been captured, so the empty value shows that captured
// text is dropped on rejection.
TEST(HotkeyDialog, EscAndCancelCloseWithoutAValue) {
    for (const bool escape : {true, false}) {
        ShownDialog shown;
        QSignalSpy finished(&shown.dialog, &QDialog::finished);
        Keyboard keyboard(shown.dialog.field());
        keyboard.press(Qt::Key_Control);
        keyboard.press(Qt::Key_G);
        keyboard.release(Qt::Key_G);
        // Releasing the last modifier matters for the Escape branch: a held one would turn Escape
        // into part of the combination.
        keyboard.release(Qt::Key_Control);
        if (escape) {
            QTest::keyClick(shown.dialog.field(), Qt::Key_Escape);
        } else {
            shown.dialog.cancel_button()->click();
        }
        ASSERT_EQ(finished.count(), 1) << escape;
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected) << escape;
        EXPECT_FALSE(shown.dialog.value().has_value()) << escape;
    }
}

TEST(HotkeyDialog, TypedTextAndInputMethodsDoNotReachTheField) {
    ShownDialog shown;
    HotkeyCaptureField* field = shown.dialog.field();
    field->setText(QStringLiteral("ctrl+shift"));
    // With the cursor at the end, ordinary line edit typing would give "ctrl+shiftx", which makes
    // replacement and insertion easy to tell apart.
    field->setCursorPosition(field->text().size());
    // A key with a text: it replaces the combination instead of being typed
    // after it.
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("x"));
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("abc"));
    // Sent straight to the field and handled before the call returns, so the event can live on the
    // stack. The committed "abc" must leave "x" untouched.
    QApplication::sendEvent(field, &composed);
    EXPECT_EQ(field->text(), QStringLiteral("x"));
    // The context menu and drag and drop are further routes by which a line edit can receive text
    // without key presses, so both have to be off.
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(field->acceptDrops());
}

} // namespace
} // namespace murmo::ui
