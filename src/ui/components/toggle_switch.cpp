#include "ui/components/toggle_switch.h"

#include "ui/components/accessibility.h"

#include <QPainter>
#include <QPainterPath>

namespace murmo::ui {

ToggleSwitch::ToggleSwitch(bool checked, const std::optional<Palette>& colors, QWidget* parent)
    : QCheckBox(parent) {
    setObjectName(QStringLiteral("switch"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setChecked(checked);
    activate_on_enter(this);
    if (colors) set_colors(*colors);
}

void ToggleSwitch::set_colors(const Palette& colors) {
    m_accent = colors[ColorRole::accent];
    m_off = colors[ColorRole::switch_off];
    const QColor border = colors[ColorRole::border];
    m_border = border.isValid() ? std::optional<QColor>(border) : std::nullopt;
    if (colors[ColorRole::foreground].isValid()) m_focus = colors[ColorRole::foreground];
    update();
}

QColor ToggleSwitch::track_color() const {
    return isChecked() ? m_accent : m_off;
}

QColor ToggleSwitch::border_color() const {
    return m_border.value_or(track_color());
}

QColor ToggleSwitch::focus_color() const {
    return m_focus;
}

void ToggleSwitch::set_focus_host(QWidget* host) {
    m_focus_host = host;
    update();
}

bool ToggleSwitch::shows_focus() const {
    return hasFocus() || (m_focus_host != nullptr && m_focus_host->hasFocus());
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    // The whole painted switch, not the style's indicator.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);

    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = height() / 2.0;
    const QColor fill = track_color();
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, fill);
    if (shows_focus()) {
        // The keyboard focus: a 2 px ring over the track's edge.
        painter.setPen(QPen(m_focus, 2.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    } else {
        painter.setPen(QPen(border_color(), 1.0));
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius - 1.5, radius - 1.5);
    }

    const qreal knob = height() - 6;
    const qreal x = isChecked() ? width() - 3 - knob : 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawEllipse(QRectF(x, 3, knob, knob));
}

} // namespace murmo::ui
