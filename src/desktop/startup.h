#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::desktop {

// The argument the entry starts the program with, so that it comes up in the
// tray without opening its window.
inline constexpr std::string_view kAutostartArgument = "--autostart";

// Starts the application when the user signs in to the desktop. The
// controller rewrites or removes the entry at every start, so it always
// points at the program that is running (with kAutostartArgument, also over
// an entry an older version wrote without it).
class StartupManager {
public:
    virtual ~StartupManager() = default;

    // Whether the entry exists; false when its place cannot be determined.
    virtual bool is_startup_enabled() = 0;

    // Writes the entry for `executable_path` when that is an existing
    // program, else for the development launcher found in `root_dir`.
    // Logs and throws std::runtime_error on failure; the earlier entry is
    // then left as it was.
    virtual void enable_startup(const std::filesystem::path& root_dir,
                                const std::optional<std::filesystem::path>& executable_path = std::nullopt) = 0;

    // Removes the entry if there is one. Logs and throws on failure.
    virtual void disable_startup() = 0;
};

// The freedesktop autostart entry "murmo.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when XDG_CONFIG_HOME is unset or not absolute), whose
// Exec is the quoted program and kAutostartArgument.
class XdgAutostart final : public StartupManager {
public:
    bool is_startup_enabled() override;
    void enable_startup(const std::filesystem::path& root_dir,
                        const std::optional<std::filesystem::path>& executable_path = std::nullopt) override;
    void disable_startup() override;

    static std::filesystem::path entry_path();
};

// The batch file "MURMO-startup.bat" in the Startup folder under %APPDATA%,
// which Windows runs at sign-in: it starts the quoted program with
// kAutostartArgument.
class WindowsStartupFolder final : public StartupManager {
public:
    bool is_startup_enabled() override;
    void enable_startup(const std::filesystem::path& root_dir,
                        const std::optional<std::filesystem::path>& executable_path = std::nullopt) override;
    void disable_startup() override;

    // Nothing when APPDATA is unset or empty.
    static std::optional<std::filesystem::path> startup_file();
};

// One argument of a desktop entry's Exec key, as written in the file: in
// double quotes with ", `, $ and \ escaped, % doubled, then escaped as a
// string value (so a backslash of the path takes four).
std::string quote_exec_argument(std::string_view argument);

// The implementation for the running system (platform::autostart_kind()).
std::unique_ptr<StartupManager> make_startup_manager();

} // namespace murmo::desktop
