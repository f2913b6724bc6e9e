#include "ui/app/widget_shell.h"

#include "base/logging.h"
#include "core/app/app_entry.h"
#include "core/app/desktop_notifier.h"
#include "storage/paths.h"
#include "ui/app/fonts.h"
#include "ui/app/translations.h"
#include "ui/components/accessibility.h"
#include "ui/floating/floating_bar.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"
#include "ui/tray/tray_manager.h"

#include <QString>


namespace murmo::ui {

void WidgetShell::application_created(const std::filesystem::path& root_dir) {
    install_accessibility();
    // Qt's own dialogs, buttons and calendars in the interface's language.
    install_qt_translations();
    // The fonts the style sheet names and the icon font, shipped next to
    // the executable.
    load_fonts(root_dir / "assets" / "fonts");
}

QString WidgetShell::stylesheet(const std::string& theme) {
    return get_stylesheet(theme);
}

std::unique_ptr<core::FloatingBarView> WidgetShell::make_floating_bar() {
    return std::make_unique<FloatingBar>();
}

std::unique_ptr<core::TrayView> WidgetShell::make_tray(const std::filesystem::path& icon_path) {
    return std::make_unique<TrayManager>(icon_path, core::make_desktop_notifier());
}

std::unique_ptr<core::MainWindowView> WidgetShell::make_main_window(core::MainWindowContext context) {
    return std::make_unique<MainWindow>(std::move(context));
}

int run_application(int argc, char** argv) {
    return core::murmo_main(argc, argv, [] { return std::make_unique<WidgetShell>(); });
}

} // namespace murmo::ui
