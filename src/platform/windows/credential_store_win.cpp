// Generic credentials of the Windows Credential Manager. The value's bytes are
// protected with DPAPI for the current user before they are handed to the
// Credential Manager, so a copied credential is useless to anyone else.
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "platform/windows/utf8_win.h"

#include <windows.h>
#include <wincred.h>

#include <mutex>

namespace murmo::platform {
namespace {

// Values pass through two layers: write protects and then stores, read fetches and then
// unprotects. Failures of DPAPI surface as CredentialStoreError naming the target, so callers need
// not know DpapiError.
class WindowsCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override {
        std::lock_guard lock(m_mutex);
        if (!dpapi_available()) throw CredentialStoreError("DPAPI backend not available on this runtime.");
        const std::wstring wide_target = win::widen(target);
        PCREDENTIALW credential = nullptr;
        // Any failure of CredReadW, not just a missing entry, is reported as no value.
        if (!::CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return std::nullopt;
        }
        // The blob is copied out so that the system's buffer can be freed on both paths before
        // decryption, which may throw.
        std::string blob;
        try {
            if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
                blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                            credential->CredentialBlobSize);
            }
        } catch (...) {
            ::CredFree(credential);
            throw;
        }
        ::CredFree(credential);
        // An entry without bytes cannot come from protect_data, so it counts as absent instead of
        // as a decryption error.
        if (blob.empty()) return std::nullopt;
        try {
            return unprotect_data(blob);
        } catch (const DpapiError&) {
            // Reached, for example, when the stored bytes are damaged or were protected for
            // another user. The entry itself is left in place.
            throw CredentialStoreError("Credential decrypt failed for '" + target + "'.");
        }
    }

    void write(const std::string& target, const std::string& value) override {
        std::lock_guard lock(m_mutex);
        if (!dpapi_available()) throw CredentialStoreError("DPAPI backend not available on this runtime.");
        std::string protected_value;
        try {
            // The description travels inside the protected bytes; unprotect_data discards it when
            // reading.
            protected_value = protect_data(value, std::nullopt, "MURMO:" + target);
        } catch (const DpapiError&) {
            throw CredentialStoreError("DPAPI protect failed for '" + target + "'.");
        }
        // Not const, because TargetName is a pointer to mutable text. The structure only borrows
        // this string and protected_value, so both must outlive the CredWriteW call.
        std::wstring wide_target = win::widen(target);
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = wide_target.data();
        credential.Comment = nullptr;
        // The Credential Manager's size limit for a blob applies to this protected form, which is
        // longer than the value itself.
        credential.CredentialBlobSize = static_cast<DWORD>(protected_value.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(protected_value.data());
        // The entry outlasts the logon session but stays on this computer and does not roam with
        // the user.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = nullptr;
        credential.UserName = nullptr;
        // An existing entry with the same target and type is replaced.
        if (!::CredWriteW(&credential, 0)) {
            throw CredentialStoreError("Credential write failed for '" + target +
                                       "' (winerr=" + std::to_string(::GetLastError()) + ").");
        }
    }

    // Needs no DPAPI check, since nothing is decrypted. Removing twice is harmless.
    void remove(const std::string& target) override {
        std::lock_guard lock(m_mutex);
        const std::wstring wide_target = win::widen(target);
        ::CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0);  // absent or failed: nothing to do
    }

private:
    // Serialises calls on this object only; each store from make_credential_store has its own
    // mutex.
    std::mutex m_mutex;
};

} // namespace

std::unique_ptr<CredentialStore> make_credential_store(const CredentialStoreOptions&) {
    return std::make_unique<WindowsCredentialStore>();
}

} // namespace murmo::platform
