#include "ui/components/segmented_control.h"

#include "ui/components/accessibility.h"

#include <QHBoxLayout>

namespace murmo::ui {

SegmentButton::SegmentButton(const QString& text, const QString& value, QWidget* parent) : QPushButton(text, parent) {
    setObjectName(QStringLiteral("segmentButton"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab (and moved between with the arrow keys); a click
    // leaves no focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setProperty("value", value);
    activate_on_enter(this);
}

SegmentedControl::SegmentedControl(const std::vector<std::pair<QString, QString>>& options,
                                   const std::optional<QString>& value, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("segmentGroup"));
    setAttribute(Qt::WA_StyledBackground);
    m_group.setExclusive(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& [label, option_value] = options[i];
        auto* button = new SegmentButton(label, option_value, this);
        QString segment = QStringLiteral("middle");
        if (i == 0) {
            segment = QStringLiteral("left");
        } else if (i + 1 == options.size()) {
            segment = QStringLiteral("right");
        }
        button->setProperty("segment", segment);
        if (value && option_value == *value) button->setChecked(true);
        m_group.addButton(button);
        row->addWidget(button);
        m_buttons.push_back(button);
    }

    connect(&m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton*) {
        if (const auto current = this->value()) Q_EMIT value_changed(*current);
    });
}

void SegmentedControl::set_value(const QString& value) {
    for (SegmentButton* button : m_buttons) {
        if (button->value() == value) {
            button->setChecked(true);
            return;
        }
    }
}

std::optional<QString> SegmentedControl::value() const {
    if (const QAbstractButton* checked = m_group.checkedButton()) return checked->property("value").toString();
    return std::nullopt;
}

} // namespace murmo::ui
