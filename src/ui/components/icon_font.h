#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace murmo::ui {

// The pictograms of the icon font (Font Awesome 5 Solid) the windows use.
enum class Glyph {
    microphone,
    microphone_alt,
    history,
    cog,
    chart_bar,
    life_ring,
    sun,
    moon,
    angle_left,
    angle_right,
    envelope,
    clock,
    check,
    keyboard,
};

// The font's code point of a glyph.
QChar glyph_char(Glyph glyph);

// The family of the icon font once it has been registered with the font
// database (load_fonts); empty while it is not there.
QString icon_font_family();
bool icon_font_available();

// A glyph drawn in one colour, centred in a square of `size` device-independent
// pixels (sharp on high-density screens). Null when the icon font is missing.
QPixmap glyph_pixmap(Glyph glyph, const QColor& color, QSize size);
QIcon glyph_icon(Glyph glyph, const QColor& color, QSize size);

} // namespace murmo::ui
