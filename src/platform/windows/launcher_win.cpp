#include "platform/launcher.h"

#include "base/logging.h"
#include "platform/windows/utf8_win.h"

#include <shellapi.h>

#include <string>

namespace murmo::platform {
namespace {

// ERROR_ELEVATION_REQUIRED, which not every SDK's headers name.
constexpr DWORD kElevationRequired = 740;

constexpr auto log = &base::component_logger<"platform.launcher">;

class ShellLauncher final : public DesktopLauncher {
public:
    bool open_url(const std::string& url) override {
        if (url.empty()) return false;
        // The shell runs whatever it is given: a path or a "file:" address
        // would start a program.
        if (!is_web_address(url)) {
            log()->warn("Refused to open {}: not a web address", url);
            return false;
        }
        const std::wstring wide = win::widen(url);
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return result > 32;
    }

    // The installer runs as a process of its own group without a console and
    // without our handles, so it outlives the application it replaces.
    bool start_installer(const std::filesystem::path& installer) override {
        if (installer.empty()) return false;
        const std::wstring path = installer.wstring();
        const std::wstring folder = installer.parent_path().wstring();
        std::wstring command_line = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                              CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr,
                                              folder.empty() ? nullptr : folder.c_str(), &startup, &process);
        if (!started) {
            // An installer for all users asks for administrator rights,
            // which CreateProcess cannot grant: the shell shows the UAC
            // prompt and starts it elevated.
            if (::GetLastError() != kElevationRequired) return false;
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof(info);
            info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
            info.lpVerb = L"runas";
            info.lpFile = path.c_str();
            info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
            info.nShow = SW_SHOWNORMAL;
            return ::ShellExecuteExW(&info) != FALSE;
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return true;
    }
};

} // namespace

std::unique_ptr<DesktopLauncher> make_desktop_launcher() {
    return std::make_unique<ShellLauncher>();
}

std::optional<std::string> read_package_version(const std::filesystem::path& /*package*/) {
    return std::nullopt;
}

} // namespace murmo::platform
