#include "platform/env.h"
#include "platform/windows/utf8_win.h"

#include <cstdlib>
#include <vector>

namespace murmo::platform {

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wide = win::widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string{};
    }
    std::vector<wchar_t> buffer(size);
    const DWORD written = ::GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
    return win::narrow(std::wstring(buffer.data(), written));
}

bool set_env(const std::string& name, const std::string& value, bool overwrite) {
    if (!overwrite && get_env(name).has_value()) {
        return true;
    }
    const std::wstring wname = win::widen(name);
    const std::wstring wvalue = win::widen(value);
    // Keep the C runtime's copy in step with the process block.
    ::_wputenv_s(wname.c_str(), wvalue.c_str());
    return ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()) != 0;
}

bool unset_env(const std::string& name) {
    const std::wstring wname = win::widen(name);
    ::_wputenv_s(wname.c_str(), L"");
    return ::SetEnvironmentVariableW(wname.c_str(), nullptr) != 0;
}

} // namespace murmo::platform
