#pragma once

#include "ui/theme/theme.h"

#include <QCheckBox>
#include <QColor>
#include <QPointer>

#include <optional>

namespace murmo::ui {

// An on/off switch ("switch") that paints itself: a rounded track in the
// accent colour when on, the off colour when off, and a white knob that
// jumps between the two ends.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int kWidth = 40;
    static constexpr int kHeight = 22;

    explicit ToggleSwitch(bool checked = false, const std::optional<Palette>& colors = std::nullopt,
                          QWidget* parent = nullptr);

    // Repaints with the colours of a palette.
    void set_colors(const Palette& colors);

    QColor track_color() const;
    QColor border_color() const;
    QColor focus_color() const;

    // A widget that takes the keyboard focus on the switch's behalf (a row
    // the switch sits in): while it has the focus the switch shows the focus
    // ring and reports itself focused to assistive technology.
    void set_focus_host(QWidget* host);
    QWidget* focus_host() const { return m_focus_host; }
    // The switch or its host has the keyboard focus.
    bool shows_focus() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor m_accent{0x10, 0xB9, 0x81};
    QColor m_off{0x3A, 0x3A, 0x48};
    std::optional<QColor> m_border = QColor(0x2A, 0x2A, 0x35);
    QColor m_focus{0x94, 0xA3, 0xB8};
    QPointer<QWidget> m_focus_host;
};

} // namespace murmo::ui
