#include "ui/app/widget_shell.h"

#include "base/logging.h"
#include "core/app/app_entry.h"
#include "storage/paths.h"
#include "ui/components/accessibility.h"
#include "ui/floating/floating_bar.h"
#include "ui/theme/theme.h"
#include "ui/tray/tray_manager.h"

#include <QFontDatabase>
#include <QString>

#include <algorithm>
#include <system_error>
#include <vector>

namespace murmo::ui {
namespace {

auto log() {
    static auto logger = base::get_logger("ui.shell");
    return logger;
}

} // namespace

void WidgetShell::application_created(const std::filesystem::path& root_dir) {
    install_accessibility();
    // The fonts the style sheet names, shipped next to the executable.
    const std::filesystem::path fonts = root_dir / "assets" / "fonts";
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(fonts, error)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".ttf" || extension == ".otf") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (QFontDatabase::addApplicationFont(QString::fromStdString(storage::path_to_utf8(file))) < 0) {
            log()->warn("Could not load the font {}", storage::path_to_utf8(file));
        }
    }
}

QString WidgetShell::stylesheet(const std::string& theme) {
    return get_stylesheet(theme);
}

std::unique_ptr<core::FloatingBarView> WidgetShell::make_floating_bar() {
    return std::make_unique<FloatingBar>();
}

std::unique_ptr<core::TrayView> WidgetShell::make_tray(const std::filesystem::path& icon_path) {
    return std::make_unique<TrayManager>(icon_path);
}

int run_application(int argc, char** argv) {
    return core::murmo_main(argc, argv, [] { return std::make_unique<WidgetShell>(); });
}

} // namespace murmo::ui
