#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace murmo::storage {
class Settings;
} // namespace murmo::storage

namespace murmo::ui {

// The capture field of the hotkey editor. It does not take typed text:
// pressing a key combination while it has the focus shows that combination
// in it in a readable form ("Ctrl + Shift + T"), modifiers first in the order
// Ctrl, Shift, Alt, Win (Meta or Super), then the key: letters and other
// characters by the key pressed (not the text a Shift would give), "Espaço",
// "Enter", "Tab", "Esc", anything else by its key name ("F5") so that the
// editor's check can refuse it. The combination is every key pressed since
// the first one went down; releasing keys keeps the text, and the next press
// after all keys were released starts a new combination.
//
// Without a modifier held, a few keys keep their usual meaning so the dialog
// stays usable from the keyboard: Tab and Shift+Tab move the focus, Esc
// reaches the dialog (cancel), Backspace and Delete clear the field, and
// Enter and Return do nothing (saving is the Salvar button's alone). Any other
// key without a modifier (a plain letter) is shown as pressed, and the
// editor's check explains why it is refused.
//
// Typing, pasting (Ctrl+V is captured as "Ctrl + V"), dropping text, the
// context menu, the X11 middle-click paste and input methods are all shut
// off; programs can still set the text with setText().
class HotkeyCaptureField : public QLineEdit {
    Q_OBJECT
public:
    explicit HotkeyCaptureField(QWidget* parent = nullptr);

    // The name of a key in a stored hotkey ("ctrl", "g", "space", "f5");
    // empty for keys that have none (Qt::Key_unknown).
    static QString key_name(int key);
    // A hotkey text as the field shows it: "ctrl+shift+t" is
    // "Ctrl + Shift + T", "alt+space" is "Alt + Espaço". HotkeyDialog::validate
    // reads it back.
    static QString display_text(const QString& hotkey);
    // Whether the key is one of the modifiers, and its position in the
    // written order (ctrl, shift, alt, win); -1 for other keys.
    static int modifier_rank(int key);

    // Keys currently held down, as the field saw them.
    bool keys_held() const { return !m_held.empty(); }

Q_SIGNALS:
    // A new combination was written in the field.
    void combination_changed(const QString& text);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void write_combination();

    // Keys down now (Qt key codes).
    std::vector<int> m_held;
    // The combination since the first press: the modifiers seen (by rank)
    // and the latest other key.
    std::vector<bool> m_modifiers = std::vector<bool>(4, false);
    QString m_key;
};

// The result of checking a hotkey text: the value to store when it is fine,
// else the message that says what is wrong. Exactly one of the two is set.
struct HotkeyValidation {
    std::optional<QString> value;
    QString error;

    bool ok() const { return value.has_value(); }
};

// "Configurar atalho": the hotkey editor. Its field starts with the stored
// hotkey ("ctrl+shift" without a settings store) and captures the keys the
// user presses (HotkeyCaptureField). Only "Salvar" saves: it checks the
// combination and closes the dialog as accepted with the normalised value,
// or shows what is wrong and stays open; "Cancelar" and Esc close it as
// cancelled. The dialog itself stores nothing: its opener reads value().
class HotkeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit HotkeyDialog(storage::Settings* settings, QWidget* parent = nullptr);

    // The accepted value; nothing before "Salvar" accepted one.
    std::optional<QString> value() const { return m_value; }

    // Trims and lower-cases the text, splits it on "+" (parts trimmed, empty
    // parts dropped, "espaço" read as "space"), refuses a combination that
    // fires while the user types (desktop::fires_while_typing: a key alone or
    // with Shift only, Shift alone), and asks for at least one modifier
    // ("alt", "cmd", "win", "ctrl", "shift") and, without a key, at least two
    // modifiers. The value is the parts joined with "+". Keys the hotkey
    // listener cannot take (anything but letters, digits and other single
    // characters, "space", "enter", "tab", "esc") are refused as well, so
    // that the settings store never replaces a saved hotkey by its default at
    // the next start.
    static HotkeyValidation validate(const QString& text);

    HotkeyCaptureField* field() const { return m_field; }
    QLabel* error_label() const { return m_error; }
    QPushButton* save_button() const { return m_save; }
    QPushButton* cancel_button() const { return m_cancel; }

    // "Salvar": checks the field and accepts, or shows the error.
    void save();

private:
    void show_error(const QString& text);

    HotkeyCaptureField* m_field;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_save;
    std::optional<QString> m_value;
};

} // namespace murmo::ui
