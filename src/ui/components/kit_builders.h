#pragma once

#include "ui/components/accessibility.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

// The small builders the pages and the kit's widgets share.
namespace murmo::ui {

// A button reached with Tab (no focus ring after a click) and pressed with
// Enter and Return as well as Space.
template <typename Button>
Button* keyboard_control(Button* button, const QString& object_name = {}) {
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    make_keyboard_button(button);
    return button;
}

inline QPushButton* keyboard_push_button(const QString& text, const QString& object_name) {
    return keyboard_control(new QPushButton(text), object_name);
}

inline QHBoxLayout* row_layout(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

inline QVBoxLayout* column_layout(int spacing) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A label the style sheet finds by its object name.
inline QLabel* named_label(const QString& text, const QString& object_name) {
    auto* widget = new QLabel(text);
    widget->setObjectName(object_name);
    return widget;
}

inline QFont manrope(int point_size, bool bold) {
    QFont font(QStringLiteral("Manrope"), point_size);
    font.setBold(bold);
    return font;
}

} // namespace murmo::ui
