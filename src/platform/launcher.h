#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace murmo::platform {

// Hands things to the desktop: a web address to the user's browser, a
// downloaded installer to whatever installs it. Both start a program that
// outlives the application (its own session, no inherited handles) and
// return false when it could not be started at all; what the program then
// does is its own business.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Opens the address with the desktop's handler for web addresses.
    virtual bool open_url(const std::string& url) = 0;

    // Starts the installer with its folder as the working folder. On Windows
    // the installer itself runs, detached; on Linux the package is opened
    // with the desktop's handler for its type (xdg-open).
    virtual bool start_installer(const std::filesystem::path& installer) = 0;
};

// The launcher of the running system.
std::unique_ptr<DesktopLauncher> make_desktop_launcher();

} // namespace murmo::platform
