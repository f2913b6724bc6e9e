/*
 * Makes a card out of a push button, three child labels and a style sheet generated from a
 * palette. The constructor builds the labels and their layout and ends in apply_palette(), which
 * set_palette() runs again when the theme changes. Each run rewrites the whole style sheet and
 * draws the glyph anew, since a finished pixmap does not follow style sheet colours. The push
 * button's own text stays empty, so the size hints come from the layout and the constants.
 */
#include "ui/components/premium_action_button.h"

#include "ui/components/accessibility.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace murmo::ui {
namespace {

// For a dark palette name() writes "#RRGGBB", which leaves out any alpha the colour has.
QString light_or_dark(bool light, const char* light_color, const QColor& dark_color) {
    return light ? QString::fromLatin1(light_color) : dark_color.name();
}

} // namespace

PremiumActionButton::PremiumActionButton(Glyph icon, const QString& title, const QString& subtitle,
                                         const Palette& palette, QWidget* parent)
    : QPushButton(parent), m_icon(icon), m_palette(palette), m_icon_label(new QLabel(this)),
      m_title(new QLabel(title, this)), m_subtitle(new QLabel(subtitle, this)) {
    setObjectName(QStringLiteral("premiumActionBtn"));
    setFixedHeight(kHeight);
    setMinimumWidth(kMinimumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    activate_on_enter(this);
    // The button shows no text of its own: assistive technology reads the
    // title, and the subtitle as the description.
    setAccessibleName(title);
    if (!subtitle.isEmpty()) setAccessibleDescription(subtitle);

    m_icon_label->setObjectName(QStringLiteral("premiumActionIcon"));
    m_icon_label->setFixedSize(32, 32);
    m_icon_label->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("premiumActionTitle"));
    m_subtitle->setObjectName(QStringLiteral("premiumActionSubtitle"));
    // A hidden label takes no room in the layout, so a title alone ends up centred in the card.
    m_subtitle->setVisible(!subtitle.isEmpty());
    for (QLabel* label : {m_icon_label, m_title, m_subtitle}) {
        // The mouse goes through the labels to the button, so hovering and clicking work over the
        // whole card.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    row->addWidget(m_icon_label, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // Equal stretches above and below keep the texts in the vertical middle.
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    apply_palette();
}

bool PremiumActionButton::is_light(const Palette& palette) {
    const QColor background = palette.color(ColorRole::background);
    // Only a plain colour (what "#RRGGBB" writes) can count as light.
    if (!background.isValid() || background.alpha() != 255) return false;
    // Weighted by how bright each channel looks, from 0 to 1: pure green gives 0.7152 and counts
    // as light, pure red gives 0.2126 and counts as dark, and a grey of 160 gives about 0.63, just
    // light.
    const double luma = (0.2126 * background.red() + 0.7152 * background.green() + 0.0722 * background.blue()) / 255.0;
    return luma > 0.6;
}

void PremiumActionButton::set_palette(const Palette& palette) {
    m_palette = palette;
    apply_palette();
}

QString PremiumActionButton::title() const {
    return m_title->text();
}

QString PremiumActionButton::subtitle() const {
    return m_subtitle->text();
}

// Relies on apply_palette() leaving the label without a pixmap when it falls back to the
// character.
bool PremiumActionButton::shows_glyph() const {
    return m_icon_label->pixmap().isNull() == false;
}

QSize PremiumActionButton::sizeHint() const {
    // The card's content, not the (empty) text of the push button.
    QSize hint = layout() != nullptr ? layout()->sizeHint() : QSize();
    // The layout can only widen the hint; its height is ignored, as the card is kHeight tall.
    // Without a layout the hint's width is -1 and the minimum wins.
    return QSize(std::max(hint.width(), kMinimumWidth), kHeight);
}

QSize PremiumActionButton::minimumSizeHint() const {
    return QSize(kMinimumWidth, kHeight);
}

// A light palette gives only its accent: the other colours are then fixed ones. A dark palette
// supplies them itself, apart from the muted grey.
void PremiumActionButton::apply_palette() {
    const bool light = is_light(m_palette);
    const QString background = light_or_dark(light, "#FFFFFF", m_palette[ColorRole::card_bg]);
    const QString border = light_or_dark(light, "#D9DDE3", m_palette[ColorRole::border_hover]);
    const QString hover = light_or_dark(light, "#F5F7FA", m_palette[ColorRole::hover_bg]);
    const QString pressed = light_or_dark(light, "#EEF2F7", m_palette[ColorRole::background_light]);
    const QString title = light_or_dark(light, "#0F172A", m_palette[ColorRole::foreground]);
    // Used for the subtitle, the fallback character and the glyph's pixmap, so the icon keeps one
    // colour whichever way it is shown.
    const QString muted = light ? QStringLiteral("#6B7280") : QStringLiteral("#9CA3AF");
    const QString bubble = light_or_dark(light, "#F3F4F6", m_palette[ColorRole::background]);
    const QString bubble_border = light_or_dark(light, "#E5E7EB", m_palette[ColorRole::border]);
    // The ninth argument below, %9: the border on hover, press and focus. The order of the
    // arguments must match the numbers in the style sheet.
    const QString accent = m_palette[ColorRole::accent].name();

    // Every state is spelled out: the application's push button rules would
    // fill the card with the accent colour otherwise.
    setStyleSheet(QStringLiteral(
                      "QPushButton#premiumActionBtn { background-color: %1; border: 1px solid %2;"
                      " border-radius: 12px; padding: 0px; text-align: left; }"
                      "QPushButton#premiumActionBtn:hover { background-color: %3; border: 1px solid %9; }"
                      "QPushButton#premiumActionBtn:pressed { background-color: %4; border: 1px solid %9; }"
                      "QPushButton#premiumActionBtn:focus { background-color: %1; border: 2px solid %9; padding: 0px; }"
                      "QPushButton#premiumActionBtn:focus:hover { background-color: %3; }"
                      "QPushButton#premiumActionBtn:focus:pressed { background-color: %4; }"
                      "QPushButton#premiumActionBtn:disabled { background-color: %1; border: 1px solid %2; }"
                      "QLabel { background-color: transparent; border: none; }"
                      "QLabel#premiumActionTitle { color: %5; font-size: 13px; font-weight: 600; }"
                      "QLabel#premiumActionSubtitle { color: %6; font-size: 11px; font-weight: 500; }"
                      "QLabel#premiumActionIcon { background-color: %7; border: 1px solid %8;"
                      " border-radius: 16px; color: %6; font-size: 16px; }")
                      .arg(background, border, hover, pressed, title, muted, bubble, bubble_border, accent));

    const QPixmap glyph = glyph_pixmap(m_icon, QColor(muted), QSize(18, 18));
    if (glyph.isNull()) {
        // Clearing the pixmap is what makes shows_glyph() answer false.
        m_icon_label->setPixmap(QPixmap());
        m_icon_label->setText(QStringLiteral("◉"));
    } else {
        // The text goes first: setting a label's text drops its pixmap, so the other order would
        // lose the glyph.
        m_icon_label->setText(QString());
        m_icon_label->setPixmap(glyph);
    }
}

} // namespace murmo::ui
