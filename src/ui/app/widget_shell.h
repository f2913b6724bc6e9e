#pragma once

#include "core/app/ui_shell.h"

namespace murmo::ui {

// The Qt Widgets interface of the application: fonts and style sheets, the
// floating bar, the tray.
class WidgetShell final : public core::UiShell {
public:
    void application_created(const std::filesystem::path& root_dir) override;
    QString stylesheet(const std::string& theme) override;
    std::unique_ptr<core::FloatingBarView> make_floating_bar() override;
    std::unique_ptr<core::TrayView> make_tray(const std::filesystem::path& icon_path) override;
    std::unique_ptr<core::MainWindowView> make_main_window(core::MainWindowContext context) override;
};

// The whole program with this interface.
int run_application(int argc, char** argv);

} // namespace murmo::ui
