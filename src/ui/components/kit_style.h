#pragma once

#include <QString>
#include <QStyle>
#include <QWidget>

namespace murmo::ui {

// Re-applies the style sheet to a widget whose dynamic properties changed:
// property selectors are only matched when a widget is polished.
inline void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// A hotkey as its pills write it: "ctrl+shift" gives "CTRL + SHIFT".
inline QString hotkey_label(const QString& hotkey) {
    return hotkey.toUpper().replace(QStringLiteral("+"), QStringLiteral(" + "));
}

} // namespace murmo::ui
