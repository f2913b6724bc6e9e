#include "ui/components/icon_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

namespace murmo::ui {

QChar glyph_char(Glyph glyph) {
    switch (glyph) {
    case Glyph::microphone: return QChar(0xf130);
    case Glyph::microphone_alt: return QChar(0xf3c9);
    case Glyph::history: return QChar(0xf1da);
    case Glyph::cog: return QChar(0xf013);
    case Glyph::chart_bar: return QChar(0xf080);
    case Glyph::life_ring: return QChar(0xf1cd);
    case Glyph::sun: return QChar(0xf185);
    case Glyph::moon: return QChar(0xf186);
    case Glyph::angle_left: return QChar(0xf104);
    case Glyph::angle_right: return QChar(0xf105);
    case Glyph::envelope: return QChar(0xf0e0);
    case Glyph::clock: return QChar(0xf017);
    case Glyph::check: return QChar(0xf00c);
    case Glyph::keyboard: return QChar(0xf11c);
    }
    return QChar(0xf128);  // question
}

QString icon_font_family() {
    // The solid style is the free family at weight 900.
    for (const QString& family : QFontDatabase::families()) {
        if (family.startsWith(QLatin1String("Font Awesome 5 Free"))) return family;
    }
    return {};
}

bool icon_font_available() { return !icon_font_family().isEmpty(); }

QPixmap glyph_pixmap(Glyph glyph, const QColor& color, QSize size) {
    const QString family = icon_font_family();
    if (family.isEmpty() || size.isEmpty()) return {};
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(family);
    font.setWeight(QFont::Black);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setPixelSize(std::max(1, static_cast<int>(std::min(size.width(), size.height()) * 0.9)));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QString(glyph_char(glyph)));
    return pixmap;
}

QIcon glyph_icon(Glyph glyph, const QColor& color, QSize size) {
    const QPixmap pixmap = glyph_pixmap(glyph, color, size);
    if (pixmap.isNull()) return {};
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Active);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

} // namespace murmo::ui
