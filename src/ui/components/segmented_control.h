#pragma once

#include <QButtonGroup>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace murmo::ui {

// One choice of a SegmentedControl ("segmentButton"): a checkable button
// that assistive technology sees as a radio button.
class SegmentButton : public QPushButton {
    Q_OBJECT
public:
    SegmentButton(const QString& text, const QString& value, QWidget* parent = nullptr);

    QString value() const { return property("value").toString(); }
};

// A row of exclusive choices ("segmentGroup" of "segmentButton"s). Arrow
// keys move between the choices, Space and Enter pick one. Assistive
// technology sees a group of radio buttons; give the control an accessible
// name (the title of what it chooses).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    // (label, value) pairs in display order; the option of `value` starts
    // checked (none when no option has it).
    explicit SegmentedControl(const std::vector<std::pair<QString, QString>>& options,
                              const std::optional<QString>& value = std::nullopt, QWidget* parent = nullptr);

    // Checks the option of that value without emitting value_changed; an
    // unknown value changes nothing.
    void set_value(const QString& value);
    // The checked option's value.
    std::optional<QString> value() const;

    const std::vector<SegmentButton*>& buttons() const { return m_buttons; }

Q_SIGNALS:
    // A choice of the user (a click, a key, an assistive technology action).
    void value_changed(const QString& value);

private:
    QButtonGroup m_group;
    std::vector<SegmentButton*> m_buttons;
};

} // namespace murmo::ui
