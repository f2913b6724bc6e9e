#include "platform/file_trust.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace murmo::platform {
namespace {

// The SID of the user this process runs as, in a buffer of its own.
std::string current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    const bool ok = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) return {};
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    return std::string(static_cast<const char*>(user->User.Sid), length);
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return ::IsWellKnownSid(sid, type) != FALSE;
}

bool is_trusted_installer(PSID sid) {
    PSID installer = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        return false;
    }
    const bool same = ::EqualSid(sid, installer) != FALSE;
    ::LocalFree(installer);
    return same;
}

} // namespace

std::optional<std::string> untrusted_file_reason(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::string("cannot be examined");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("is not a regular file");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string("its owner cannot be read");
    }
    std::string mine = current_user_sid();
    const bool trusted = (!mine.empty() && ::EqualSid(owner, mine.data()) != FALSE) ||
                         is_well_known(owner, WinBuiltinAdministratorsSid) ||
                         is_well_known(owner, WinLocalSystemSid) || is_trusted_installer(owner);
    ::LocalFree(descriptor);
    if (!trusted) return std::string("belongs to another user");
    return std::nullopt;
}

} // namespace murmo::platform
