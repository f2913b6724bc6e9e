/*
 * Makes the program start at sign-in by writing, finding or deleting one small file in a per-user
 * folder: a desktop entry or a Windows batch file. Both implementations take the same route to
 * enable it: work out the file's place, create its folder, choose a program that exists, build the
 * whole text in memory and hand it to write_file_atomically. No state is kept between calls, so
 * the file on disk alone tells whether startup is on. Helpers report failure by throwing, and the
 * enabling and disabling methods log that and throw again.
 */
#include "desktop/startup.h"

#include "platform/atomic_file.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/process.h"
#include "base/logging.h"
#include "base/text.h"

#include <stdexcept>
#include <system_error>

namespace murmo::desktop {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"desktop.startup">;

constexpr const char* kAppName = "MURMO";
constexpr const char* kNoTarget = "startup target not found";

// Going through char8_t makes the path read its input as UTF-8; a plain std::string would be read
// in the native narrow encoding, which on Windows need not be UTF-8.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The error_code overload keeps this from throwing on a failed lookup: an unreadable candidate
// counts as absent and the next one is tried.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Stays in the target's folder and swaps only the last extension: "murmo.desktop" gives
// "murmo.tmp", "MURMO-startup.bat" gives "MURMO-startup.tmp".
fs::path temp_for(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension(".tmp");
    return temp;
}

void create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Tests ec, not the return value, because create_directories also returns false when the
    // folder already exists.
    if (ec) throw std::runtime_error("cannot create " + to_utf8(folder) + ": " + ec.message());
}

// Removes `file` when present; false when there was nothing to remove.
bool remove_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // Absence is a normal answer, but a lookup that failed for another reason must not pass
        // for "nothing to remove".
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw std::runtime_error("cannot inspect " + to_utf8(file) + ": " + ec.message());
        }
        return false;
    }
    // A file that vanishes after the check makes remove return false with ec clear; that still
    // counts as removed.
    if (!fs::remove(file, ec) && ec) throw std::runtime_error("cannot remove " + to_utf8(file) + ": " + ec.message());
    return true;
}

// String values of desktop entries escape backslash and line breaks.
std::string escape_string_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string desktop_entry(const fs::path& program, const fs::path& root_dir) {
    // The group header has to come before the keys. Version is that of the desktop entry format,
    // not of this program.
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Version=1.0\n";
    entry += std::string("Name=") + kAppName + "\n";
    entry += "Comment=Voice dictation into any window\n";
    // The argument has no character the Exec key reserves: it goes as it is.
    entry += "Exec=" + quote_exec_argument(to_utf8(program)) + " " + std::string(kAutostartArgument) + "\n";
    // The key is left out when the image is missing. Its value is a plain string, so it gets the
    // string escapes but not the quoting that Exec needs.
    if (const fs::path icon = root_dir / "assets" / "icons" / "app.png"; is_file(icon)) {
        entry += "Icon=" + escape_string_value(to_utf8(fs::absolute(icon))) + "\n";
    }
    entry += "Terminal=false\n"
             "StartupNotify=false\n"
             "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

// cmd expands %NAME% even inside quotes; a literal percent sign of a batch
// file is written twice.
std::string batch_file(const fs::path& program) {
    std::string path;
    for (const char c : to_utf8(program)) {
        path += c;
        if (c == '%') path += '%';
    }
    // The empty "" is the window title: start takes its first quoted argument as one, so without
    // it the program's path would be used up as the title. A program C:\100%\murmo.exe is written
    // as "C:\100%%\murmo.exe".
    return "@echo off\r\nstart \"\" \"" + path + "\" " + std::string(kAutostartArgument) + "\r\n";
}

} // namespace

// Two layers, applied in the reverse of the order a reader undoes them. For a\b the loop gives
// "a\\b" and the string escape then gives "a\\\\b"; a$b ends as "a\\$b", and 5% as "5%%".
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
}

// --- XDG autostart ---------------------------------------------------------

fs::path XdgAutostart::entry_path() {
    fs::path config = from_utf8(platform::env_or_empty("XDG_CONFIG_HOME"));
    if (config.empty() || !config.is_absolute()) config = platform::home_dir() / ".config";
    return config / "autostart" / "murmo.desktop";
}

// Looks at presence only; the entry's contents, such as the program it names, are not checked.
bool XdgAutostart::is_startup_enabled() {
    std::error_code ec;
    return fs::exists(entry_path(), ec);
}

void XdgAutostart::enable_startup(const fs::path& root_dir, const std::optional<fs::path>& executable_path) {
    try {
        const fs::path entry = entry_path();
        // Runs before the program is chosen, so a missing target can leave a new empty folder
        // behind, though never a changed entry.
        create_folder(entry.parent_path());
        fs::path program;
        if (executable_path && is_file(*executable_path)) {
            // Made absolute because the entry is read at sign-in, when the working directory is a
            // different one.
            program = fs::absolute(*executable_path);
        } else if (is_file(root_dir / "murmo")) {
            program = fs::absolute(root_dir / "murmo");
        } else {
            throw std::runtime_error(kNoTarget);
        }
        platform::write_file_atomically(entry, temp_for(entry), desktop_entry(program, root_dir));
        log()->info("Startup enabled: {}", to_utf8(entry));
    } catch (const std::exception& e) {
        log()->error("Failed to enable startup: {}", e.what());
        // Rethrown as a plain std::runtime_error, so callers see one type whether a helper, the
        // filesystem library or an allocation failed.
        throw std::runtime_error(e.what());
    }
}

void XdgAutostart::disable_startup() {
    try {
        const fs::path entry = entry_path();
        // Logs only a real removal; disabling twice is silent the second time.
        if (remove_file(entry)) log()->info("Startup disabled: {}", to_utf8(entry));
    } catch (const std::exception& e) {
        log()->error("Failed to disable startup: {}", e.what());
        throw std::runtime_error(e.what());
    }
}

// --- Windows Startup folder ------------------------------------------------

std::optional<fs::path> WindowsStartupFolder::startup_file() {
    const std::string appdata = platform::env_or_empty("APPDATA");
    if (appdata.empty()) return std::nullopt;
    return from_utf8(appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" /
           (std::string(kAppName) + "-startup.bat");
}

bool WindowsStartupFolder::is_startup_enabled() {
    const auto file = startup_file();
    if (!file) return false;
    std::error_code ec;
    return fs::exists(*file, ec);
}

void WindowsStartupFolder::enable_startup(const fs::path& root_dir, const std::optional<fs::path>& executable_path) {
    try {
        const auto file = startup_file();
        if (!file) throw std::runtime_error("APPDATA not found");
        create_folder(file->parent_path());
        fs::path program;
        // Only an .exe is accepted here, in either letter case. Given tool.py, the choice moves on
        // to run_murmo.bat in root_dir, and then to murmo.exe.
        if (executable_path && is_file(*executable_path) &&
            base::to_lower_ascii(to_utf8(executable_path->extension())) == ".exe") {
            program = fs::absolute(*executable_path);
        } else if (is_file(root_dir / "run_murmo.bat")) {
            program = fs::absolute(root_dir / "run_murmo.bat");
        } else if (is_file(root_dir / "murmo.exe")) {
            program = fs::absolute(root_dir / "murmo.exe");
        } else {
            throw std::runtime_error(kNoTarget);
        }
        // On Windows this turns C:/app/murmo.exe into C:\app\murmo.exe, the separators cmd
        // expects.
        program.make_preferred();
        platform::write_file_atomically(*file, temp_for(*file), batch_file(program));
        log()->info("Startup enabled: {}", to_utf8(*file));
    } catch (const std::exception& e) {
        log()->error("Failed to enable startup: {}", e.what());
        throw std::runtime_error(e.what());
    }
}

void WindowsStartupFolder::disable_startup() {
    try {
        const auto file = startup_file();
        // Without APPDATA this throws, whereas is_startup_enabled answers false for the same
        // condition.
        if (!file) throw std::runtime_error("APPDATA not found");
        if (remove_file(*file)) log()->info("Startup disabled: {}", to_utf8(*file));
    } catch (const std::exception& e) {
        log()->error("Failed to disable startup: {}", e.what());
        throw std::runtime_error(e.what());
    }
}

// The XDG case leaves the switch and shares the final return, so a kind without its own case gets
// that implementation too.
std::unique_ptr<StartupManager> make_startup_manager() {
    switch (platform::autostart_kind()) {
    case platform::AutostartKind::startup_folder_batch: return std::make_unique<WindowsStartupFolder>();
    case platform::AutostartKind::xdg_autostart_entry: break;
    }
    return std::make_unique<XdgAutostart>();
}

} // namespace murmo::desktop
