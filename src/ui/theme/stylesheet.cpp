#include "ui/theme/theme.h"

#include <QFile>

namespace murmo::ui {
namespace {

QString color_text(const QColor& color) {
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

} // namespace

QString stylesheet_template() {
    // One sheet kept in three files, in this order: later rules of equal
    // weight win, as within a single file.
    QString sheet;
    for (const char* part : {":/murmo/theme/style_controls.qss", ":/murmo/theme/style_pages.qss",
                             ":/murmo/theme/style_widgets.qss"}) {
        QFile file(QString::fromLatin1(part));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
        sheet += QString::fromUtf8(file.readAll());
    }
    return sheet;
}

QString build_stylesheet(const QString& sheet_template, const Palette& palette) {
    QString sheet = sheet_template;
    for (const ColorRole role : all_color_roles()) {
        const QString key = QString::fromLatin1(color_key(role).data(), static_cast<qsizetype>(color_key(role).size()));
        sheet.replace(QLatin1String("__") + key.toUpper() + QLatin1String("__"), color_text(palette[role]));
    }
    return sheet;
}

QString get_stylesheet(Theme theme) {
    struct Sheets {
        QString dark;
        QString beige;
    };
    static const Sheets sheets = [] {
        const QString sheet_template = stylesheet_template();
        return Sheets{build_stylesheet(sheet_template, get_colors(Theme::dark)),
                      build_stylesheet(sheet_template, get_colors(Theme::beige))};
    }();
    return theme == Theme::beige ? sheets.beige : sheets.dark;
}

QString get_stylesheet(std::string_view theme) {
    return get_stylesheet(theme_from_name(theme));
}

} // namespace murmo::ui
