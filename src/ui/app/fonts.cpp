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

auto log() {
    static auto logger = base::get_logger("ui.main_window");
    return logger;
}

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

    // The text faces, in the order they are tried.
    const std::vector<std::string> text_faces{"Manrope-Regular.ttf", "Manrope-SemiBold.ttf", "manrope-regular.otf",
                                              "manrope-semibold.otf"};
    std::vector<std::string> loaded;
    std::vector<std::string> missing;
    std::error_code error;
    for (const auto& name : text_faces) {
        const std::filesystem::path file = fonts_dir / name;
        if (!std::filesystem::is_regular_file(file, error)) {
            missing.push_back(name);
            continue;
        }
        if (add_font(file)) {
            loaded.push_back(name);
        } else {
            log()->warn("Failed to load font file: {}", storage::path_to_utf8(file));
        }
    }

    // Everything else shipped there: further weights of the text face (the
    // style sheet asks for 700 and 800) and the icon font.
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(fonts_dir, error)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if ((extension == ".ttf" || extension == ".otf") &&
            std::find(text_faces.begin(), text_faces.end(), name) == text_faces.end()) {
            others.push_back(entry.path());
        }
    }
    std::sort(others.begin(), others.end());
    for (const auto& file : others) {
        if (!add_font(file)) log()->warn("Failed to load font file: {}", storage::path_to_utf8(file));
    }

    if (loaded.empty()) {
        log()->warn("Manrope fonts not loaded; using theme defaults");
        if (!missing.empty()) log()->debug("Missing font files: {}", join(missing));
        return false;
    }
    log()->info("Manrope fonts loaded: {}", join(loaded));
    QFont font(QStringLiteral("Manrope"));
    font.setPointSize(10);
    QApplication::setFont(font);
    log()->info("Global font set to Manrope");
    manrope = true;
    return true;
}

} // namespace murmo::ui
