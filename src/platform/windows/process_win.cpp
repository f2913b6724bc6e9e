#include "platform/process.h"
#include "platform/env.h"

#include <windows.h>

#include <vector>

namespace murmo::platform {

std::optional<std::filesystem::path> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::nullopt;
        }
        if (n < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path home_dir() {
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) {
        return std::filesystem::u8path(*profile);
    }
    auto drive = get_env("HOMEDRIVE").value_or("C:");
    auto path = get_env("HOMEPATH").value_or("\\");
    return std::filesystem::u8path(drive + path);
}

} // namespace murmo::platform
