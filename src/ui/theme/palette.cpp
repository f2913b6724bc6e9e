#include "ui/theme/theme.h"

namespace murmo::ui {
namespace {

struct PaletteRow {
    ColorRole role;
    std::string_view key;
    const char* dark;
    const char* beige;
};

// clang-format off
constexpr std::array<PaletteRow, kColorRoleCount> kPalette{{
    {ColorRole::background,           "background",           "#0B1220", "#FAFAF8"},
    {ColorRole::background_light,     "background_light",     "#111827", "#FFFFFF"},
    {ColorRole::foreground,           "foreground",           "#F8FAFC", "#1A1A1F"},
    {ColorRole::foreground_dim,       "foreground_dim",       "#94A3B8", "#6B6B7B"},
    {ColorRole::foreground_on_accent, "foreground_on_accent", "#FFFFFF", "#FFFFFF"},
    {ColorRole::accent,               "accent",               "#10B981", "#10B981"},
    {ColorRole::accent_hover,         "accent_hover",         "#0F9F70", "#0F9F70"},
    {ColorRole::accent_pressed,       "accent_pressed",       "#064E3B", "#065F46"},
    {ColorRole::danger,               "danger",               "#DC2626", "#DC2626"},
    {ColorRole::danger_hover,         "danger_hover",         "#B91C1C", "#B91C1C"},
    {ColorRole::warning,              "warning",              "#F59E0B", "#D97706"},
    {ColorRole::success,              "success",              "#059669", "#059669"},
    {ColorRole::error,                "error",                "#DC2626", "#EF4444"},
    {ColorRole::border,               "border",               "#2F3442", "#E5E5E8"},
    {ColorRole::border_hover,         "border_hover",         "#4B5563", "#D4D4D8"},
    {ColorRole::recording,            "recording",            "#DC2626", "#DC2626"},
    {ColorRole::processing,           "processing",           "#F59E0B", "#D97706"},
    {ColorRole::sidebar_bg,           "sidebar_bg",           "#111827", "#F5F5F3"},
    {ColorRole::sidebar_border,       "sidebar_border",       "#374151", "#E8E8EB"},
    {ColorRole::card_bg,              "card_bg",              "#171A24", "#F4F4F2"},
    {ColorRole::card_border,          "card_border",          "#2A2F3C", "#D9D9E0"},
    {ColorRole::pill_bg,              "pill_bg",              "#1F2937", "#F5F5F3"},
    {ColorRole::nav_hover,            "nav_hover",            "#374151", "#EBEBEF"},
    {ColorRole::nav_selected_bg,      "nav_selected_bg",      "#0D2920", "#D1FAE5"},
    {ColorRole::input_bg,             "input_bg",             "#141418", "#FFFFFF"},
    {ColorRole::input_border,         "input_border",         "#2A2A35", "#E5E5E8"},
    {ColorRole::switch_off,           "switch_off",           "#3A3A48", "#D4D4D8"},
    {ColorRole::switch_off_hover,     "switch_off_hover",     "#4A4A58", "#B8B8C0"},
    {ColorRole::disabled_bg,          "disabled_bg",          "#2A2A35", "#F5F5F3"},
    {ColorRole::divider,              "divider",              "#232836", "#D9D9E0"},
    {ColorRole::scrollbar,            "scrollbar",            "#2A2A35", "#D4D4D8"},
    {ColorRole::scrollbar_hover,      "scrollbar_hover",      "#3A3A48", "#B8B8C0"},
    {ColorRole::tooltip_bg,           "tooltip_bg",           "#1A1A22", "#FFFFFF"},
    {ColorRole::progress_bg,          "progress_bg",          "#2A2A35", "#E8E8EB"},
    {ColorRole::hover_bg,             "hover_bg",             "#1A1A22", "#F5F5F3"},
}};
// clang-format on

constexpr bool rows_in_role_order() {
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        if (static_cast<std::size_t>(kPalette[i].role) != i) return false;
    }
    return true;
}
static_assert(rows_in_role_order(), "the palette table lists the roles in their order");

Palette build_palette(Theme theme) {
    Palette palette;
    for (const auto& row : kPalette) {
        palette.set(row.role, QColor(QLatin1String(theme == Theme::beige ? row.beige : row.dark)));
    }
    return palette;
}

} // namespace

Theme theme_from_name(std::string_view name) {
    return name == "beige" ? Theme::beige : Theme::dark;
}

std::string_view theme_name(Theme theme) {
    return theme == Theme::beige ? "beige" : "dark";
}

const std::array<ColorRole, kColorRoleCount>& all_color_roles() {
    static const std::array<ColorRole, kColorRoleCount> roles = [] {
        std::array<ColorRole, kColorRoleCount> list{};
        for (std::size_t i = 0; i < kPalette.size(); ++i) list[i] = kPalette[i].role;
        return list;
    }();
    return roles;
}

std::string_view color_key(ColorRole role) {
    return kPalette[static_cast<std::size_t>(role)].key;
}

Palette get_colors(Theme theme) {
    static const Palette dark = build_palette(Theme::dark);
    static const Palette beige = build_palette(Theme::beige);
    return theme == Theme::beige ? beige : dark;
}

Palette get_colors(std::string_view theme) {
    return get_colors(theme_from_name(theme));
}

const Palette& floating_colors() {
    static const Palette colors = get_colors(Theme::dark);
    return colors;
}

} // namespace murmo::ui
