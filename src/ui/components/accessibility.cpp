#include "ui/components/accessibility.h"

#include "ui/components/card.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/segmented_control.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/waveform_widget.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>

namespace murmo::ui {
namespace {

QString strip_mnemonic(QString text) {
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return text;
}

// A button of the kit: a role of its own, a name even without a text, the
// states of a checkable control and the action that presses it.
class ButtonAccessible final : public QAccessibleWidget {
public:
    ButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QString text(QAccessible::Text kind) const override {
        const QAbstractButton* b = button();
        if (kind == QAccessible::Name) {
            // The visible text, else what the button stands for when it shows
            // only an icon (a collapsed side bar keeps the label in "fullText").
            QString name = b->accessibleName();
            if (name.isEmpty()) name = strip_mnemonic(b->text());
            if (name.isEmpty()) name = b->property("fullText").toString();
            if (name.isEmpty()) name = b->toolTip();
            return name;
        }
        if (kind == QAccessible::Description) {
            QString description = b->accessibleDescription();
            if (description.isEmpty() && b->toolTip() != text(QAccessible::Name)) description = b->toolTip();
            return description;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractButton* b = button();
        if (b->isCheckable()) {
            state.checkable = true;
            state.checked = b->isChecked();
        }
        if (b->isDown()) state.pressed = true;
        if (const QWidget* host = focus_host()) {
            state.focusable = host->isEnabled();
            state.focused = host->hasFocus();
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << (button()->isCheckable() ? toggleAction() : pressAction());
        if (focus_host() != nullptr || button()->focusPolicy() != Qt::NoFocus) names << setFocusAction();
        return names;
    }

    void doAction(const QString& action) override {
        QAbstractButton* b = button();
        if (!b->isEnabled()) return;
        if (action == pressAction() || action == toggleAction()) {
            b->click();
        } else if (action == setFocusAction()) {
            if (QWidget* host = focus_host()) {
                host->setFocus(Qt::OtherFocusReason);
            } else {
                b->setFocus(Qt::OtherFocusReason);
            }
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QWidget* focus_host() const {
        if (const auto* toggle = qobject_cast<const ToggleSwitch*>(widget())) return toggle->focus_host();
        return nullptr;
    }
};

// A section header: a heading named by its text.
class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const auto* label = static_cast<const QLabel*>(widget());
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }
};

// The painted waveform: an animation showing the sound level.
class WaveformAccessible final : public QAccessibleWidget {
public:
    explicit WaveformAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Animation) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return widget()->accessibleName().isEmpty() ? QStringLiteral("Nível de áudio") : widget()->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }
};

// A scroll area: the viewport, the containers of the scroll bars that show
// and the corner widget, as Qt lists them, with the role Qt gives them. The
// interface Qt 6.4 has reads that list at whatever index a client asks for,
// and a client asks by the count it read a moment before: when a scroll bar
// hides in between (a list that reloads as one types), the index is past the
// end and the application crashed. Here such an index has no child.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport() != nullptr; }

    int childCount() const override { return static_cast<int>(parts().size()); }

    QAccessibleInterface* child(int index) const override {
        const QWidgetList list = parts();
        if (index < 0 || index >= list.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->object() == nullptr || !child->object()->isWidgetType()) return -1;
        return static_cast<int>(parts().indexOf(static_cast<QWidget*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        if (!area()->isVisible()) return nullptr;
        for (QWidget* part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(part);
            }
        }
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

    QWidgetList parts() const {
        QWidgetList list;
        const QAbstractScrollArea* scroll_area = area();
        if (QWidget* viewport = scroll_area->viewport()) list.append(viewport);
        for (const QScrollBar* bar : {scroll_area->horizontalScrollBar(), scroll_area->verticalScrollBar()}) {
            if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr) list.append(bar->parentWidget());
        }
        if (QWidget* corner = scroll_area->cornerWidget(); corner != nullptr && corner->isVisible()) list.append(corner);
        return list;
    }
};

bool is_class(const QString& name, const QMetaObject& meta) {
    return name == QLatin1String(meta.className());
}

// Qt asks the factories class by class from the most derived one, for each
// class the one installed last first: this one before Qt's own. A widget
// that needs an interface of its own has a class of its own; the scroll
// areas, whose classes Qt knows, are answered here instead of by Qt.
QAccessibleInterface* kit_factory(const QString& class_name, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (is_class(class_name, ToggleSwitch::staticMetaObject)) {
        return new ButtonAccessible(static_cast<ToggleSwitch*>(object), QAccessible::CheckBox);
    }
    if (is_class(class_name, IconNavButton::staticMetaObject)) {
        return new ButtonAccessible(static_cast<IconNavButton*>(object), QAccessible::Button);
    }
    if (is_class(class_name, SectionHeader::staticMetaObject)) {
        return new HeadingAccessible(static_cast<SectionHeader*>(object));
    }
    if (is_class(class_name, WaveformWidget::staticMetaObject)) {
        return new WaveformAccessible(static_cast<QWidget*>(object));
    }
    if (is_class(class_name, SegmentButton::staticMetaObject)) {
        return new ButtonAccessible(static_cast<SegmentButton*>(object), QAccessible::RadioButton);
    }
    if (is_class(class_name, QScrollArea::staticMetaObject) ||
        is_class(class_name, QAbstractScrollArea::staticMetaObject)) {
        return new ScrollAreaAccessible(static_cast<QAbstractScrollArea*>(object));
    }
    if (is_class(class_name, SegmentedControl::staticMetaObject)) {
        // The group of radio buttons; its name is the accessible name the
        // caller gives it (the title of the setting it chooses).
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    }
    return nullptr;
}

// Clicks its button on Enter and Return.
class EnterActivation final : public QObject {
public:
    explicit EnterActivation(QAbstractButton* button) : QObject(button), m_button(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_button || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (!key->isAutoRepeat()) m_button->click();
        return true;
    }

private:
    QAbstractButton* m_button;
};

} // namespace

void install_accessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&kit_factory);
}

void activate_on_enter(QAbstractButton* button) {
    button->installEventFilter(new EnterActivation(button));
}

void make_keyboard_button(QAbstractButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    activate_on_enter(button);
}

} // namespace murmo::ui
