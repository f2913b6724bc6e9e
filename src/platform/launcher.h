#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::platform {

// Hands things to the desktop: a web address to the user's browser, a
// downloaded installer to whatever installs it. Both start a program that
// outlives the application (its own session, no inherited handles) and
// return false when it could not be started at all; what the program then
// does is its own business.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Opens the address with the desktop's handler for web addresses; only
    // an "http://" or "https://" one (is_web_address), anything else is
    // refused with a warning and false.
    virtual bool open_url(const std::string& url) = 0;

    // Starts the installer with its folder as the working folder. On Windows
    // the installer itself runs, detached; on Linux the package is opened
    // with the desktop's handler for its type (xdg-open).
    virtual bool start_installer(const std::filesystem::path& installer) = 0;
};

// The launcher of the running system.
std::unique_ptr<DesktopLauncher> make_desktop_launcher();

// Whether the text starts with "http://" or "https://" (any letter case):
// what a desktop handler for web addresses may be given. A file path,
// "file:", "javascript:" and the like would start programs or open files.
inline bool is_web_address(std::string_view url) {
    const auto starts = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

// The Version field of a Debian package, as `dpkg-deb --field` reads it
// from the file itself (no shell, at most 10 seconds); nothing when it
// cannot be read. Always nothing on Windows, where installers are setup
// programs.
std::optional<std::string> read_package_version(const std::filesystem::path& package);

} // namespace murmo::platform
