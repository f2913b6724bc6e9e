#include "ui/components/setting_row.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace murmo::ui {

SettingRow::SettingRow(const QString& title, const QString& subtitle, bool checked, bool last,
                       const std::optional<Palette>& colors, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title)), m_subtitle(new QLabel(subtitle)),
      m_toggle(new ToggleSwitch(checked, colors)) {
    setObjectName(QStringLiteral("settingRow"));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("last", last);
    setFocusPolicy(Qt::TabFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("settingTitle"));
    m_subtitle->setObjectName(QStringLiteral("mutedLabel"));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    m_toggle->setFocusPolicy(Qt::NoFocus);
    m_toggle->set_focus_host(this);
    // The switch is what assistive technology sees; the row only holds the
    // focus for it.
    m_toggle->setAccessibleName(title);
    m_toggle->setAccessibleDescription(subtitle);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
}

void SettingRow::set_colors(const Palette& colors) {
    m_toggle->set_colors(colors);
}

void SettingRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        if (!event->isAutoRepeat()) m_toggle->click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SettingRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_toggle->update();
    // Screen readers announce the switch the row holds the focus for.
    QAccessibleEvent focus(m_toggle, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void SettingRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_toggle->update();
}

} // namespace murmo::ui
