// The hotkey editor: what its check accepts and refuses, how the field turns
// key presses into a combination it shows, and the dialog's keyboard use.
#include "ui/settings_fixture.h"

#include "ui/dialogs/hotkey_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

namespace murmo::ui {
namespace {

using test::Keyboard;
using test::SettingsWorld;

// Compared word for word with the error label and with the field's accessible description, so a
// change to the dialog's wording has to be made here too.
const QString kUnsupported = QStringLiteral("Tecla não suportada. Use letras, números, espaço, enter, tab ou esc.");
const QString kFiresWhileTyping =
    QStringLiteral("Essa combinação dispara ao digitar normalmente. Inclua Ctrl, Alt ou Win.");
// Serves twice: as the placeholder of the field and as its accessible description while there is
// no error to announce.
const QString kPrompt = QStringLiteral("Pressione a combinação de teclas");

// A dialog shown as the active window, its field holding the focus.
struct ShownDialog {
    // The order matters: a widget gets the keyboard focus only inside the active window, so the
    // dialog is shown and activated before the field is focused. Without settings the dialog
    // starts from the default hotkey.
    explicit ShownDialog(storage::Settings* settings = nullptr) : dialog(settings) {
        dialog.show();
        dialog.activateWindow();
        // activateWindow() is a request to the window system and may take effect late or not at
        // all; this makes Qt treat the dialog as active right away, so focusWidget() can be relied
        // on.
        QApplication::setActiveWindow(&dialog);
        dialog.field()->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }

    HotkeyDialog dialog;
};

// One text given to validate(). An accepted text has its normalized value and no error, a refused
// one the reverse.
struct ValidationCase {
    QString text;
    QString value;  // empty: refused
    QString error;
};

TEST(HotkeyDialog, ValidationAcceptsModifierCombinationsAndExplainsRefusals) {
    // Accepted texts are lowercased, stripped of blanks around each part and rejoined with "+",
    // keeping the order given: "Ctrl + Alt + G" becomes "ctrl+alt+g", while "shift+ctrl" stays as
    // it is. Empty parts are dropped, so "ctrl++shift+" gives "ctrl+shift". A lone "+" is not
    // blank but has no parts left, hence its own message. "shift+shift" does not pass as two
    // modifiers.
    const std::vector<ValidationCase> cases = {
        {QStringLiteral("shift+ctrl"), QStringLiteral("shift+ctrl"), {}},
        {QStringLiteral("ctrl+g"), QStringLiteral("ctrl+g"), {}},
        {QStringLiteral("Ctrl + Alt + G"), QStringLiteral("ctrl+alt+g"), {}},
        {QStringLiteral(" alt+space "), QStringLiteral("alt+space"), {}},
        // What the field shows reads back as what it stands for.
        {QStringLiteral("Alt + Espaço"), QStringLiteral("alt+space"), {}},
        {QStringLiteral("Ctrl + Shift + T"), QStringLiteral("ctrl+shift+t"), {}},
        {QStringLiteral("ctrl++shift+"), QStringLiteral("ctrl+shift"), {}},
        {QStringLiteral("cmd+win"), QStringLiteral("cmd+win"), {}},
        {QStringLiteral("ctrl+alt"), QStringLiteral("ctrl+alt"), {}},
        // A key alone or with Shift only fires while the user types.
        {QStringLiteral("g"), {}, kFiresWhileTyping},
        {QStringLiteral("Shift + T"), {}, kFiresWhileTyping},
        {QStringLiteral("shift+1"), {}, kFiresWhileTyping},
        {QStringLiteral("Espaço"), {}, kFiresWhileTyping},
        {QStringLiteral("shift+space"), {}, kFiresWhileTyping},
        {QStringLiteral("enter"), {}, kFiresWhileTyping},
        {QStringLiteral("shift+shift"), {}, kFiresWhileTyping},
        {QStringLiteral("+"), {}, QStringLiteral("Use pelo menos um modificador.")},
        {QStringLiteral("ctrl"), {}, QStringLiteral("Use pelo menos dois modificadores ou uma tecla.")},
        {QString(), {}, QStringLiteral("Pressione uma combinação de teclas.")},
        {QStringLiteral("   "), {}, QStringLiteral("Pressione uma combinação de teclas.")},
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
            // Fatal, because the next line dereferences the value, which a refused text does not
            // have.
            ASSERT_TRUE(result.ok()) << what << ": " << result.error.toStdString();
            EXPECT_EQ(*result.value, c.value) << what;
            EXPECT_TRUE(result.error.isEmpty()) << what;
        }
    }
}

TEST(HotkeyDialog, StartsWithTheStoredHotkeyOrTheDefaultAndAsksForKeys) {
    // The stored form and the shown form differ: "alt+space" in the settings appears as "Alt +
    // Espaço". The validation cases above cover the way back.
    SettingsWorld world(nlohmann::json{{"hotkey", "alt+space"}});
    const HotkeyDialog stored(world.settings.get());
    EXPECT_EQ(stored.field()->text(), QStringLiteral("Alt + Espaço"));

    const HotkeyDialog fallback(nullptr);
    EXPECT_EQ(fallback.windowTitle(), QStringLiteral("Configurar atalho"));
    EXPECT_EQ(fallback.field()->text(), QStringLiteral("Ctrl + Shift"));
    EXPECT_EQ(fallback.field()->placeholderText(), kPrompt);
    const QList<QLabel*> labels = fallback.findChildren<QLabel*>();
    // The hint is found by how its text begins, so the rest of the sentence can change without
    // breaking this test.
    const bool hint = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text().startsWith(QStringLiteral("Pressione a combinação de teclas que inicia o ditado"));
    });
    EXPECT_TRUE(hint) << "the hint asks for a key press, not for text";
    EXPECT_GE(fallback.minimumWidth(), 360);
    // The default shown in the field is not an answer: value() stays empty until a save succeeds.
    EXPECT_FALSE(fallback.value().has_value());

    // What assistive technology reads of the field and the buttons.
    struct Named {
        QWidget* widget;
        QString name;
    };
    for (const Named& named : {Named{fallback.field(), QStringLiteral("Atalho de teclado")},
                               Named{fallback.save_button(), QStringLiteral("Salvar")},
                               Named{fallback.cancel_button(), QStringLiteral("Cancelar")}}) {
        // Asks Qt's accessibility layer and not the widget's own properties, so this also covers
        // names Qt derives by itself. The query gives null for an object without an interface,
        // hence the fatal check.
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(named.widget);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(QAccessible::Name), named.name);
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fallback.field())->text(QAccessible::Description), kPrompt);
}

TEST(HotkeyDialog, SaveShowsTheErrorAndStaysOpenUntilTheTextIsValid) {
    ShownDialog shown;
    HotkeyDialog& dialog = shown.dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);

    // setText() bypasses the key capture and puts in exactly this text. F5 gets past the modifier
    // rules but is not a supported key, so the refusal comes from the last check.
    dialog.field()->setText(QStringLiteral("ctrl+f5"));
    dialog.save_button()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(dialog.error_label()->text(), kUnsupported);
    EXPECT_EQ(dialog.error_label()->objectName(), QStringLiteral("mutedLabel"));
    // Announced with the field it is about.
    EXPECT_EQ(dialog.field()->accessibleDescription(), kUnsupported);
    // A refused save leaves no value behind that a caller could take for a hotkey.
    EXPECT_FALSE(dialog.value().has_value());

    dialog.field()->setText(QStringLiteral("Ctrl + Alt + G"));
    dialog.save_button()->click();
    // Fatal, since the next line reads the first recorded signal. A count of exactly 1 also shows
    // that the refused attempt above did not finish the dialog.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(dialog.value(), QStringLiteral("ctrl+alt+g"));
    EXPECT_TRUE(dialog.error_label()->text().isEmpty());
    // Success clears the label and puts the prompt back as the description, so the old error is no
    // longer announced.
    EXPECT_EQ(dialog.field()->accessibleDescription(), kPrompt);
}

// A key sequence and the text the field must show after it. Qt key codes are positive, which
// leaves the sign free to tell a press from a release.
struct CaptureCase {
    const char* what;
    // Positive: press the key; negative: release it.
    std::vector<int> keys;
    QString text;
};

TEST(HotkeyDialog, TheFieldWritesTheCombinationHeldSinceTheFirstPress) {
    const int ctrl = Qt::Key_Control;
    const int shift = Qt::Key_Shift;
    const int alt = Qt::Key_Alt;
    const int meta = Qt::Key_Meta;
    // A combination lasts from the first press until no key is held. Modifiers pressed meanwhile
    // add up, even after their release: ctrl, shift, shift up, 5 gives "Ctrl + Shift + 5". There
    // is one place for another key, so H replaces G while Ctrl is held. Enter with nothing held
    // leaves the text alone, but with Ctrl held it is captured as part of the combination.
    const std::vector<CaptureCase> cases = {
        {"ctrl, alt, g", {ctrl, alt, Qt::Key_G}, QStringLiteral("Ctrl + Alt + G")},
        {"ctrl then shift", {ctrl, shift}, QStringLiteral("Ctrl + Shift")},
        {"shift then ctrl: shown in the fixed order", {shift, ctrl}, QStringLiteral("Ctrl + Shift")},
        {"releasing keeps the text", {ctrl, alt, Qt::Key_G, -Qt::Key_G, -alt, -ctrl},
         QStringLiteral("Ctrl + Alt + G")},
        {"a press after all were released starts anew",
         {ctrl, Qt::Key_G, -Qt::Key_G, -ctrl, alt, Qt::Key_Space},
         QStringLiteral("Alt + Espaço")},
        {"a modifier still held keeps the combination going",
         {ctrl, shift, -shift, Qt::Key_5},
         QStringLiteral("Ctrl + Shift + 5")},
        {"the latest key wins", {ctrl, Qt::Key_G, -Qt::Key_G, Qt::Key_H}, QStringLiteral("Ctrl + H")},
        {"meta is win", {meta, Qt::Key_E}, QStringLiteral("Win + E")},
        {"super is win", {Qt::Key_Super_L, shift}, QStringLiteral("Shift + Win")},
        {"named keys", {ctrl, Qt::Key_Return}, QStringLiteral("Ctrl + Enter")},
        {"tab with ctrl held", {ctrl, Qt::Key_Tab}, QStringLiteral("Ctrl + Tab")},
        {"esc with alt held", {alt, Qt::Key_Escape}, QStringLiteral("Alt + Esc")},
        {"other keys by their name", {ctrl, Qt::Key_F5}, QStringLiteral("Ctrl + F5")},
        {"plus is spelled out", {ctrl, Qt::Key_Plus}, QStringLiteral("Ctrl + Plus")},
        {"a plain letter is shown as pressed", {Qt::Key_G}, QStringLiteral("G")},
        {"plain enter is no part of it", {ctrl, Qt::Key_G, -Qt::Key_G, -ctrl, Qt::Key_Return},
         QStringLiteral("Ctrl + G")},
        {"backspace clears", {ctrl, Qt::Key_G, -Qt::Key_G, -ctrl, Qt::Key_Backspace}, QString()},
        {"delete clears", {Qt::Key_Delete}, QString()},
    };
    for (const auto& c : cases) {
        // A new dialog and keyboard for each case, so keys that a sequence leaves pressed do not
        // count as held in the next one.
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
        // Matters most for Esc with Alt held, which must be captured; Esc alone closes the dialog.
        EXPECT_TRUE(shown.dialog.isVisible()) << c.what;
    }
}

TEST(HotkeyDialog, ACapturedCombinationOrAClearedFieldAnswersTheLastError) {
    // The two ways to answer an error: Control starts a new combination, Backspace empties the
    // field. Both must remove it.
    for (const Qt::Key key : {Qt::Key_Control, Qt::Key_Backspace}) {
        ShownDialog shown;
        // A lone letter is refused, which gives the dialog an error to clear.
        shown.dialog.field()->setText(QStringLiteral("g"));
        shown.dialog.save();
        ASSERT_FALSE(shown.dialog.error_label()->text().isEmpty());
        Keyboard keyboard(shown.dialog.field());
        // Pressed without a release, so the error has to go on the press itself and not once the
        // combination is complete.
        keyboard.press(key);
        EXPECT_EQ(shown.dialog.field()->text(), key == Qt::Key_Control ? QStringLiteral("Ctrl") : QString()) << key;
        EXPECT_TRUE(shown.dialog.error_label()->text().isEmpty()) << key;
        EXPECT_EQ(shown.dialog.field()->accessibleDescription(), kPrompt) << key;
    }
}

TEST(HotkeyDialog, PlainTabMovesTheFocusAndOnlyTheSaveButtonSaves) {
    ShownDialog shown;
    HotkeyDialog& dialog = shown.dialog;
    ASSERT_EQ(QApplication::focusWidget(), dialog.field());
    const QString before = dialog.field()->text();

    // With no modifier held, Tab belongs to the dialog: it moves on and leaves the text alone.
    // With Ctrl held the same key is captured, as in the cases above. The order is field, Cancel,
    // Save.
    QTest::keyClick(dialog.field(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.cancel_button());
    EXPECT_EQ(dialog.field()->text(), before);
    QTest::keyClick(dialog.cancel_button(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.save_button());
    // Qt reports Shift+Tab as its own key, Backtab, so that is the key to send for going
    // backwards.
    QTest::keyClick(dialog.save_button(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), dialog.cancel_button());

    dialog.field()->setFocus(Qt::TabFocusReason);
    Keyboard keyboard(dialog.field());
    keyboard.press(Qt::Key_Control);
    keyboard.press(Qt::Key_Alt);
    keyboard.press(Qt::Key_K);
    // The releases count: with a modifier still held, the Enter and Tab sent below would be taken
    // as part of the combination.
    keyboard.release(Qt::Key_K);
    keyboard.release(Qt::Key_Alt);
    keyboard.release(Qt::Key_Control);
    EXPECT_EQ(dialog.field()->text(), QStringLiteral("Ctrl + Alt + K"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    // Enter in the field confirms nothing: it might be the end of a text
    // the user meant to type.
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    // The keypad's Enter has a key code of its own, apart from Return, so both are tried.
    QTest::keyClick(dialog.field(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.value().has_value());

    QTest::keyClick(dialog.field(), Qt::Key_Tab);
    QTest::keyClick(dialog.cancel_button(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog.save_button());
    // The same key that did nothing in the field saves here, because the button has the focus. The
    // combination captured earlier has survived the moves between the widgets.
    QTest::keyClick(dialog.save_button(), Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(dialog.value(), QStringLiteral("ctrl+alt+k"));
}

// Someone who types a combination's name instead of pressing it: the field
// shows the last key typed, and saving it is refused.
TEST(HotkeyDialog, TypingAComboAsTextCapturesNothingThatCanBeSaved) {
    ShownDialog shown;
    HotkeyDialog& dialog = shown.dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    Keyboard keyboard(dialog.field());
    // "Ctrl + AlT", as typed: Shift for the capitals and the plus sign.
    const std::vector<int> typed = {Qt::Key_Shift, Qt::Key_C, -Qt::Key_C, -Qt::Key_Shift, Qt::Key_T, -Qt::Key_T,
                                    Qt::Key_R, -Qt::Key_R, Qt::Key_L, -Qt::Key_L, Qt::Key_Space, -Qt::Key_Space,
                                    Qt::Key_Shift, Qt::Key_Plus, -Qt::Key_Plus, -Qt::Key_Shift, Qt::Key_Space,
                                    -Qt::Key_Space, Qt::Key_Shift, Qt::Key_A, -Qt::Key_A, -Qt::Key_Shift, Qt::Key_L,
                                    -Qt::Key_L, Qt::Key_Shift, Qt::Key_T, -Qt::Key_T, -Qt::Key_Shift};
    // Between the typed characters no key stays held, so each one starts a new combination and
    // replaces the last. The sequence ends with Shift and T, which is why the field shows "Shift +
    // T" and nothing of what came before.
    for (const int key : typed) {
        if (key > 0) {
            keyboard.press(static_cast<Qt::Key>(key));
        } else {
            keyboard.release(static_cast<Qt::Key>(-key));
        }
    }
    EXPECT_EQ(dialog.field()->text(), QStringLiteral("Shift + T"));
    // Shift with a letter is what typing a capital looks like, so the check refuses it, and the
    // dialog stays open with the reason shown and announced.
    dialog.save_button()->click();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(dialog.value().has_value());
    EXPECT_EQ(dialog.error_label()->text(), kFiresWhileTyping);
    EXPECT_EQ(dialog.field()->accessibleDescription(), kFiresWhileTyping);
}

TEST(HotkeyDialog, EscAndCancelCloseWithoutAValue) {
    // Both ways out have to give the same result: finished once, as Rejected, with no value.
    for (const bool escape : {true, false}) {
        ShownDialog shown;
        QSignalSpy finished(&shown.dialog, &QDialog::finished);
        Keyboard keyboard(shown.dialog.field());
        // Ctrl+G would be accepted by a save, so the missing value at the end comes from the
        // cancelling and not from an unusable combination.
        keyboard.press(Qt::Key_Control);
        keyboard.press(Qt::Key_G);
        keyboard.release(Qt::Key_G);
        keyboard.release(Qt::Key_Control);
        if (escape) {
            // Both keys were released first; pressed with a modifier held, Esc would be captured
            // and the dialog would stay open.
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
    // With the cursor at the end, a field that took typed text would now show "ctrl+shiftx"; the
    // expected "X" rules that out.
    field->setCursorPosition(field->text().size());
    // A key with a text: it replaces the combination instead of being typed
    // after it.
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("X"));
    // An input method delivers its text in an event of its own, without key presses, so ignoring
    // typed keys is not enough: the committed "abc" has to be dropped as well.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("abc"));
    QApplication::sendEvent(field, &composed);
    EXPECT_EQ(field->text(), QStringLiteral("X"));
    // The remaining ways in with the mouse: no context menu, so no Paste entry, and no dropped
    // text.
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(field->acceptDrops());
}

} // namespace
} // namespace murmo::ui
