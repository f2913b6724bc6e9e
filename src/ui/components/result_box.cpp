/*
 * Paints a centred placeholder over an empty text area; the text is kept in m_placeholder and
 * never handed to QPlainTextEdit, so the base class has none of its own to draw.
 */
#include "ui/components/result_box.h"

#include <QPainter>
#include <QTextDocument>
#include <QTextOption>

namespace murmo::ui {

ResultBox::ResultBox(const QString& placeholder, QWidget* parent) : QPlainTextEdit(parent), m_placeholder(placeholder) {
    setReadOnly(true);
    setAccessibleDescription(placeholder);
    QTextOption centred = document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    document()->setDefaultTextOption(centred);
}

void ResultBox::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    // The base has already painted by now. One space in the document is enough to hide the
    // placeholder.
    if (!document()->isEmpty()) return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int margin = static_cast<int>(document()->documentMargin());
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}

} // namespace murmo::ui
