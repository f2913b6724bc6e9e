#pragma once

#include "ui/components/icon_font.h"
#include "ui/theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QSize>
#include <QString>

namespace murmo::ui {

// A push button shaped as an outlined card: an icon in a round bubble, a
// title and an optional subtitle ("premiumActionBtn"). Its colours come from
// a palette, with a look of its own for light palettes.
class PremiumActionButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    static constexpr int kMinimumWidth = 240;

    PremiumActionButton(Glyph icon, const QString& title, const QString& subtitle = {},
                        const Palette& palette = get_colors(Theme::dark), QWidget* parent = nullptr);

    // Recolours the button (a theme change).
    void set_palette(const Palette& palette);
    const Palette& palette_colors() const { return m_palette; }

    // Whether the palette's background is light: its luma above 0.6. A
    // colour that is not a plain opaque one counts as dark.
    static bool is_light(const Palette& palette);

    QString title() const;
    QString subtitle() const;
    // The bubble shows the glyph; "◉" instead while the icon font is missing.
    bool shows_glyph() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void apply_palette();

    Glyph m_icon;
    Palette m_palette;
    QLabel* m_icon_label;
    QLabel* m_title;
    QLabel* m_subtitle;
};

} // namespace murmo::ui
