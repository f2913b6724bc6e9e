#include "ui/app/fonts.h"

#include "base/logging.h"
#include "storage/paths.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.main_window">;

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

bool add_font(const std::filesystem::path& file) {
    return QFontDatabase::addApplicationFont(QString::fromStdString(storage::path_to_utf8(file))) >= 0;
}

} // namespace

bool load_fonts(const std::filesystem::path& fonts_dir) {
    static bool done = false;
    static bool manrope = false;
    if (done) return manrope;
    done = true;

    // Every face shipped there, in name order: the icon font, and where no
    // system package brings it (Windows) the text face Manrope in the
    // weights the style sheet asks for.
    std::vector<std::filesystem::path> shipped;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fonts_dir, error)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".ttf" || extension == ".otf") shipped.push_back(entry.path());
    }
    if (error) log()->warn("Cannot list the fonts in {}: {}", storage::path_to_utf8(fonts_dir), error.message());
    std::sort(shipped.begin(), shipped.end());
    std::vector<std::string> loaded;
    for (const auto& file : shipped) {
        if (add_font(file)) {
            loaded.push_back(storage::path_to_utf8(file.filename()));
        } else {
            log()->warn("Failed to load font file: {}", storage::path_to_utf8(file));
        }
    }
    if (!loaded.empty()) log()->info("Fonts loaded: {}", join(loaded));

    // On Linux Manrope is the system's (the Debian package fonts-manrope),
    // which the font database finds through fontconfig.
    const QString family = QStringLiteral("Manrope");
    if (!QFontDatabase::hasFamily(family)) {
        log()->warn("Manrope fonts not found (neither installed nor in {}); using theme defaults",
                    storage::path_to_utf8(fonts_dir));
        return false;
    }
    QFont font(family);
    font.setPointSize(10);
    QApplication::setFont(font);
    log()->info("Global font set to Manrope");
    manrope = true;
    return true;
}

} // namespace murmo::ui
