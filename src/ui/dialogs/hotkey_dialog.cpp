#include "ui/dialogs/hotkey_dialog.h"

#include "core/app/hotkey_rules.h"
#include "storage/settings.h"
#include "ui/components/accessibility.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace murmo::ui {
namespace {

constexpr Qt::KeyboardModifiers kModifierFlags =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

// The written names of the modifiers, in the order the field writes them.
constexpr std::array<const char*, 4> kModifierNames = {"ctrl", "shift", "alt", "win"};

const QString kDefaultHotkey = QStringLiteral("ctrl+shift");
const QString kPressPrompt = QStringLiteral("Pressione a combinação de teclas");

// How the field shows the parts it names itself; other keys show their
// character in upper case or their name capitalised ("F5").
QString display_part(const QString& part) {
    static const std::array<std::pair<const char*, const char*>, 10> names = {{
        {"ctrl", "Ctrl"},
        {"shift", "Shift"},
        {"alt", "Alt"},
        {"win", "Win"},
        {"cmd", "Win"},
        {"space", "Espaço"},
        {"enter", "Enter"},
        {"tab", "Tab"},
        {"esc", "Esc"},
        {"plus", "Plus"},
    }};
    for (const auto& [name, shown] : names) {
        if (part == QLatin1String(name)) return QString::fromUtf8(shown);
    }
    if (part.size() <= 1 || (part.size() == 2 && part.at(0).isHighSurrogate())) return part.toUpper();
    return part.left(1).toUpper() + part.mid(1);
}

bool is_modifier_part(const QString& part) {
    static const QStringList modifiers = {QStringLiteral("alt"), QStringLiteral("cmd"), QStringLiteral("win"),
                                          QStringLiteral("ctrl"), QStringLiteral("shift")};
    return modifiers.contains(part);
}

} // namespace

// ------------------------------------------------------------ HotkeyCaptureField

HotkeyCaptureField::HotkeyCaptureField(QWidget* parent) : QLineEdit(parent) {
    // Only the keyboard writes here: no input method composing text, no
    // paste through the menu or a drop.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

int HotkeyCaptureField::modifier_rank(int key) {
    switch (key) {
    case Qt::Key_Control: return 0;
    case Qt::Key_Shift: return 1;
    case Qt::Key_Alt: return 2;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return 3;
    default: return -1;
    }
}

QString HotkeyCaptureField::key_name(int key) {
    if (const int rank = modifier_rank(key); rank >= 0) {
        return QString::fromLatin1(kModifierNames[static_cast<std::size_t>(rank)]);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(u'0' + (key - Qt::Key_0)));
    switch (key) {
    case Qt::Key_Space: return QStringLiteral("space");
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("enter");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return QStringLiteral("tab");
    case Qt::Key_Escape: return QStringLiteral("esc");
    // A "+" would read as the separator of the parts.
    case Qt::Key_Plus: return QStringLiteral("plus");
    case 0:
    case Qt::Key_unknown: return {};
    default: break;
    }
    return QKeySequence(key).toString(QKeySequence::PortableText).toLower();
}

QString HotkeyCaptureField::display_text(const QString& hotkey) {
    QStringList shown;
    for (const QString& part : hotkey.toLower().split(QLatin1Char('+'))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) shown << display_part(trimmed);
    }
    return shown.join(QStringLiteral(" + "));
}

bool HotkeyCaptureField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key is the field's while it has the focus: no shortcut of the
        // window fires instead.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Tab and Shift+Tab move the focus (QWidget::event does that before
            // keyPressEvent); with Ctrl, Alt or Win held, Tab is part of the
            // combination.
            const bool held = std::any_of(m_held.begin(), m_held.end(), [](int k) {
                const int rank = modifier_rank(k);
                return rank == 0 || rank == 2 || rank == 3;
            });
            if (held || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
                keyPressEvent(key);
                return true;
            }
        }
    }
    return QLineEdit::event(event);
}

void HotkeyCaptureField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const bool modifier_held =
        (event->modifiers() & kModifierFlags) != Qt::NoModifier ||
        std::any_of(m_held.begin(), m_held.end(), [](int k) { return modifier_rank(k) >= 0; });
    if (!modifier_held && modifier_rank(key) < 0) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Neither part of a combination nor a way to save it.
            event->accept();
            return;
        case Qt::Key_Escape:
            // The dialog's cancel.
            event->ignore();
            return;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            m_held.clear();
            std::fill(m_modifiers.begin(), m_modifiers.end(), false);
            m_key.clear();
            clear();
            Q_EMIT combination_changed(QString());
            event->accept();
            return;
        default: break;
        }
    }
    event->accept();

    if (m_held.empty()) {
        // All keys were up: a new combination begins.
        std::fill(m_modifiers.begin(), m_modifiers.end(), false);
        m_key.clear();
    }
    if (std::find(m_held.begin(), m_held.end(), key) == m_held.end()) m_held.push_back(key);

    if (const int rank = modifier_rank(key); rank >= 0) {
        m_modifiers[static_cast<std::size_t>(rank)] = true;
    } else {
        const QString name = key_name(key);
        if (name.isEmpty()) return;
        m_key = name;
    }
    write_combination();
}

void HotkeyCaptureField::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (event->isAutoRepeat()) return;
    m_held.erase(std::remove(m_held.begin(), m_held.end(), event->key()), m_held.end());
}

void HotkeyCaptureField::focusOutEvent(QFocusEvent* event) {
    // Keys released elsewhere are never seen here.
    m_held.clear();
    QLineEdit::focusOutEvent(event);
}

void HotkeyCaptureField::mouseReleaseEvent(QMouseEvent* event) {
    // No middle-click paste of the X11 selection.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void HotkeyCaptureField::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
}

void HotkeyCaptureField::write_combination() {
    QStringList parts;
    for (std::size_t rank = 0; rank < m_modifiers.size(); ++rank) {
        if (m_modifiers[rank]) parts << QString::fromLatin1(kModifierNames[rank]);
    }
    if (!m_key.isEmpty()) parts << m_key;
    const QString text = display_text(parts.join(QLatin1Char('+')));
    setText(text);
    Q_EMIT combination_changed(text);
}

// ------------------------------------------------------------------ HotkeyDialog

HotkeyValidation HotkeyDialog::validate(const QString& text) {
    const QString cleaned = text.trimmed().toLower();
    if (cleaned.isEmpty()) return {std::nullopt, QStringLiteral("Pressione uma combinação de teclas.")};

    QStringList parts;
    for (const QString& part : cleaned.split(QLatin1Char('+'))) {
        const QString trimmed = part.trimmed();
        if (trimmed == QStringLiteral("espaço")) {
            parts << QStringLiteral("space");
        } else if (!trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    // Every capital letter typed would start a dictation.
    if (core::hotkey_fires_while_typing(parts.join(QLatin1Char('+')).toStdString())) {
        return {std::nullopt,
                QStringLiteral("Essa combinação dispara ao digitar normalmente. Inclua Ctrl, Alt ou Win.")};
    }
    const auto modifiers = std::count_if(parts.begin(), parts.end(), is_modifier_part);
    const bool has_key = modifiers < parts.size();
    if (modifiers == 0) return {std::nullopt, QStringLiteral("Use pelo menos um modificador.")};
    if (!has_key && modifiers < 2) {
        return {std::nullopt, QStringLiteral("Use pelo menos dois modificadores ou uma tecla.")};
    }

    const QString value = parts.join(QLatin1Char('+'));
    if (!storage::is_valid_hotkey(value.toStdString())) {
        return {std::nullopt, QStringLiteral("Tecla não suportada. Use letras, números, espaço, enter, tab ou esc.")};
    }
    return {value, QString()};
}

HotkeyDialog::HotkeyDialog(storage::Settings* settings, QWidget* parent)
    : QDialog(parent), m_field(new HotkeyCaptureField), m_error(new QLabel),
      m_cancel(new QPushButton(QStringLiteral("Cancelar"))), m_save(new QPushButton(QStringLiteral("Salvar"))) {
    setWindowTitle(QStringLiteral("Configurar atalho"));
    setMinimumWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Atalho de teclado"));
    title->setObjectName(QStringLiteral("settingTitle"));
    title->setBuddy(m_field);
    auto* hint = new QLabel(QStringLiteral("%1 que inicia o ditado, como Ctrl + Shift ou Ctrl + Alt + G, e clique "
                                           "em Salvar.")
                                .arg(kPressPrompt));
    hint->setObjectName(QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(hint);

    QString stored = kDefaultHotkey;
    if (settings != nullptr) stored = QString::fromStdString(settings->get(storage::key::hotkey));
    m_field->setPlaceholderText(kPressPrompt);
    m_field->setText(HotkeyCaptureField::display_text(stored));
    m_field->setAccessibleName(QStringLiteral("Atalho de teclado"));
    m_field->setAccessibleDescription(kPressPrompt);
    column->addWidget(m_field);

    m_error->setObjectName(QStringLiteral("mutedLabel"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("secondaryButton"));
    for (QPushButton* button : {m_cancel, m_save}) {
        make_keyboard_button(button);
        buttons->addWidget(button);
    }
    // Enter saves only on the Salvar button itself: a combination is never
    // saved by a key pressed in the field.
    m_cancel->setAutoDefault(false);
    m_save->setAutoDefault(false);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &HotkeyDialog::save);
    // A new combination answers the last error.
    connect(m_field, &HotkeyCaptureField::combination_changed, this, [this] { show_error(QString()); });

    m_field->setFocus(Qt::OtherFocusReason);
}

void HotkeyDialog::save() {
    const HotkeyValidation result = validate(m_field->text());
    if (!result.ok()) {
        show_error(result.error);
        return;
    }
    show_error(QString());
    m_value = result.value;
    accept();
}

void HotkeyDialog::show_error(const QString& text) {
    if (m_error->text() == text) return;
    m_error->setText(text);
    // Screen readers read the error with the field it is about.
    m_field->setAccessibleDescription(text.isEmpty() ? kPressPrompt : text);
    if (!text.isEmpty()) {
        QAccessibleEvent alert(m_error, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

} // namespace murmo::ui
