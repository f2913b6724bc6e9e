// DPAPI for the current user: CryptProtectData/CryptUnprotectData, never
// showing a dialog.
#include "platform/data_protection.h"
#include "platform/windows/utf8_win.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

namespace murmo::platform {
namespace {

// The blob borrows the bytes and is valid only as long as they are. The const_cast is needed
// because DATA_BLOB serves input and output alike; DPAPI only reads its inputs.
DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Copies the output and frees the system's buffer in every case.
std::string take_blob(DATA_BLOB& out) {
    std::string result;
    // The assignment may run out of memory, and the buffer must be freed then too.
    try {
        result.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    } catch (...) {
        ::LocalFree(out.pbData);
        throw;
    }
    ::LocalFree(out.pbData);
    return result;
}

} // namespace

// Entropy is optional extra input to the protection; data protected with it can be unprotected
// only with the same entropy.
std::string protect_data(std::string_view data, const std::optional<std::string>& entropy,
                         const std::string& description) {
    static const char kZero = '\0';
    // Empty input is protected as a single zero byte, so DPAPI gets a valid pointer and a length
    // of at least 1. unprotect_data returns that one byte, not an empty string.
    const std::string_view input = data.empty() ? std::string_view(&kZero, 1) : data;
    DATA_BLOB in = blob_of(input);
    DATA_BLOB entropy_blob{};
    if (entropy) entropy_blob = blob_of(*entropy);
    DATA_BLOB out{};
    const std::wstring wide_description = win::widen(description);
    if (!::CryptProtectData(&in, wide_description.c_str(), entropy ? &entropy_blob : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw DpapiError("CryptProtectData failed: " + std::to_string(::GetLastError()));
    }
    return take_blob(out);
}

std::string unprotect_data(std::string_view data, const std::optional<std::string>& entropy) {
    DATA_BLOB in = blob_of(data);
    DATA_BLOB entropy_blob{};
    if (entropy) entropy_blob = blob_of(*entropy);
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    if (!::CryptUnprotectData(&in, &description, entropy ? &entropy_blob : nullptr, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw DpapiError("CryptUnprotectData failed: " + std::to_string(::GetLastError()));
    }
    // The description is a separate allocation of the system. It is freed before take_blob, which
    // may throw.
    if (description != nullptr) ::LocalFree(description);
    return take_blob(out);
}

// Constant on Windows, so the availability checks in WindowsCredentialStore pass.
bool dpapi_available() { return true; }

} // namespace murmo::platform
