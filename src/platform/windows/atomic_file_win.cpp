#include "platform/atomic_file.h"

#include <windows.h>

#include <system_error>

namespace murmo::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            std::string(what) + " " + path.string());
}

// Windows refuses to replace a file that another process holds open without
// FILE_SHARE_DELETE (a virus scanner, an indexer, a backup tool, an editor
// reading it). Such holds are usually brief, so the rename is tried again for
// about two seconds before the write fails and the old file stays.
bool replace_with_retries(const std::filesystem::path& temp, const std::filesystem::path& target) {
    constexpr int kAttempts = 40;
    constexpr DWORD kPauseMs = 50;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        const DWORD err = ::GetLastError();
        if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) ||
            attempt == kAttempts) {
            ::SetLastError(err);
            return false;
        }
        ::Sleep(kPauseMs);
    }
}

} // namespace

void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::string_view bytes) {
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot create", temp);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = ::WriteFile(file, data, chunk, &written, nullptr) != 0;
        data += written;
        left -= written;
    }
    ok = ok && ::FlushFileBuffers(file) != 0;
    ::CloseHandle(file);
    if (!ok) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        ::SetLastError(err);
        fail("cannot write", temp);
    }
    if (!replace_with_retries(temp, target)) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        ::SetLastError(err);
        fail("cannot replace", target);
    }
}

bool restrict_to_owner(const std::filesystem::path&) noexcept {
    return true;  // the per-user profile folder's access rules already apply
}

} // namespace murmo::platform
