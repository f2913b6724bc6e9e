#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

namespace murmo::ui {

// The two looks of the application. "beige" is the light one; every other
// name is the dark one.
enum class Theme { dark, beige };

Theme theme_from_name(std::string_view name);
std::string_view theme_name(Theme theme);

// The named colours of a theme, in the order of the palette table.
enum class ColorRole {
    background,
    background_light,
    foreground,
    foreground_dim,
    foreground_on_accent,
    accent,
    accent_hover,
    accent_pressed,
    danger,
    danger_hover,
    warning,
    success,
    error,
    border,
    border_hover,
    recording,
    processing,
    sidebar_bg,
    sidebar_border,
    card_bg,
    card_border,
    pill_bg,
    nav_hover,
    nav_selected_bg,
    input_bg,
    input_border,
    switch_off,
    switch_off_hover,
    disabled_bg,
    divider,
    scrollbar,
    scrollbar_hover,
    tooltip_bg,
    progress_bg,
    hover_bg,
};

inline constexpr std::size_t kColorRoleCount = 35;

// Every role, in palette order.
const std::array<ColorRole, kColorRoleCount>& all_color_roles();
// The role's name as the style sheet template and the palette table spell it
// ("accent", "card_bg").
std::string_view color_key(ColorRole role);

// A theme's colours. A copy: changing it changes nothing else.
class Palette {
public:
    Palette() = default;

    QColor color(ColorRole role) const { return m_colors[static_cast<std::size_t>(role)]; }
    QColor operator[](ColorRole role) const { return color(role); }
    void set(ColorRole role, const QColor& color) { m_colors[static_cast<std::size_t>(role)] = color; }

    friend bool operator==(const Palette&, const Palette&) = default;

private:
    std::array<QColor, kColorRoleCount> m_colors{};
};

// The palette of a theme by its name; an unknown name (or "light") gives the
// dark palette.
Palette get_colors(std::string_view theme);
Palette get_colors(Theme theme);

// The style sheet of the whole application for a theme by its name: the
// beige one for "beige", the dark one for any other name. Both are built
// once, on first use, from one template with the palette's colours put in.
QString get_stylesheet(std::string_view theme);
QString get_stylesheet(Theme theme);

// The template both style sheets are built from: colours are written as
// placeholders, two underscores, the palette key in upper case, two
// underscores ("__ACCENT__").
QString stylesheet_template();
// A template with, for each palette key in order, every occurrence of its
// placeholder replaced by the palette's colour.
QString build_stylesheet(const QString& sheet_template, const Palette& palette);

// The floating bar always looks dark: a copy of the dark palette taken at
// start-up.
const Palette& floating_colors();

} // namespace murmo::ui
