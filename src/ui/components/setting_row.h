#pragma once

#include "ui/components/toggle_switch.h"
#include "ui/theme/theme.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>

namespace murmo::ui {

// A setting with a switch ("settingRow"): title over a subtitle, the switch
// at the right. The row, not the switch, takes the keyboard focus; Space or
// Enter on it flips the switch. The property "last" marks the last row of a
// section.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& title, const QString& subtitle, bool checked = false, bool last = false,
               const std::optional<Palette>& colors = std::nullopt, QWidget* parent = nullptr);

    // Callers connect to its toggled signal.
    ToggleSwitch* toggle() const { return m_toggle; }
    bool is_checked() const { return m_toggle->isChecked(); }
    // Passes the palette to the switch.
    void set_colors(const Palette& colors);

    QString title() const { return m_title->text(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    ToggleSwitch* m_toggle;
};

} // namespace murmo::ui
