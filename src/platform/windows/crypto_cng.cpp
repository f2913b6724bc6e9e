// AES-256-GCM and random bytes from the system's CNG (bcrypt.dll), so the
// Windows build carries no cryptography library of its own for its files.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <limits>

namespace murmo::platform {
namespace {

// An NTSTATUS is negative for warnings and errors, so both count as failure here.
bool succeeded(NTSTATUS status) { return status >= 0; }

// The cast keeps the bit pattern: -1073741811 is shown as 0xC000000D. That is 10 characters and a
// terminator, which fit the buffer.
std::string status_text(NTSTATUS status) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08lX", static_cast<unsigned long>(status));
    return buffer;
}

// The AES provider in GCM mode, opened once; CNG algorithm handles may be
// shared by threads, keys are made per operation.
BCRYPT_ALG_HANDLE gcm_algorithm() {
    // Initialisation of a local static is thread-safe and runs once. The lambda returns null
    // instead of throwing, so a failure is remembered as well: later calls throw again without
    // asking CNG anew. An opened handle is kept until the process ends.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!succeeded(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0))) return handle;
        auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM));
        // The mode is passed as a wide string in bytes; sizeof of the literal includes its
        // terminator.
        if (!succeeded(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE, mode, sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
            ::BCryptCloseAlgorithmProvider(handle, 0);
            handle = nullptr;
        }
        return handle;
    }();
    if (algorithm == nullptr) {
        throw CryptoError("AES-256-GCM is not available: the system's CNG provider (bcrypt.dll) offers no AES in GCM mode.");
    }
    return algorithm;
}

// Holds a CNG key for one seal or open operation. CNG takes its own copy of the key bytes, so the
// view needs to be valid only during construction.
class GcmKey {
public:
    explicit GcmKey(std::string_view key) {
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
        const NTSTATUS status =
            ::BCryptGenerateSymmetricKey(gcm_algorithm(), &m_key, nullptr, 0, bytes, static_cast<ULONG>(key.size()), 0);
        // When this throws, the destructor does not run, and m_key holds no key that would need
        // destroying.
        if (!succeeded(status)) throw CryptoError("AES-256-GCM key could not be set up (" + status_text(status) + ").");
    }
    ~GcmKey() { ::BCryptDestroyKey(m_key); }
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;
    BCRYPT_KEY_HANDLE get() const { return m_key; }

private:
    BCRYPT_KEY_HANDLE m_key = nullptr;
};

// CNG lengths are 32-bit. 4294967295 bytes still pass, one more throws; a bare cast would turn
// that size into 0.
ULONG checked_length(std::size_t size) {
    if (size > std::numeric_limits<ULONG>::max()) throw CryptoError("AES-256-GCM input is larger than 4 GiB.");
    return static_cast<ULONG>(size);
}

// Never null: CNG may refuse a null buffer even with a length of 0.
PUCHAR bytes_of(std::string_view s) {
    // Shared by all callers and never written, as it is only passed along with length 0.
    static char empty = 0;
    return reinterpret_cast<PUCHAR>(s.empty() ? &empty : const_cast<char*>(s.data()));
}

// The structure points into nonce and tag and copies neither, so both must stay alive until the
// cipher call returns. CNG writes the tag when encrypting and reads it when decrypting.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, PUCHAR tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytes_of(nonce);
    info.cbNonce = checked_length(nonce.size());
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kGcmTagSize);
    return info;
}

} // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n == 0) return out;
    // The null algorithm handle is required with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), checked_length(n),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!succeeded(status)) throw CryptoError("The system's random source failed.");
    return out;
}

// SecureZeroMemory is used because the compiler may drop a plain memset of memory that is not read
// again. The string keeps its length.
void secure_zero(std::string& bytes) noexcept { ::SecureZeroMemory(bytes.data(), bytes.size()); }

// Lets a caller find out early: it throws CryptoError when the provider cannot be opened and
// otherwise leaves it ready for later operations.
void require_aes256_gcm() { gcm_algorithm(); }

// Writes ciphertext and then tag into out from offset on, without resizing it. The caller must
// have made room for offset + plaintext.size() + kGcmTagSize bytes: with offset 12 and 100 bytes
// of plaintext, the ciphertext fills 12 to 111 and the tag starts at 112.
void aes256_gcm_seal_into(std::string_view key, std::string_view nonce, std::string_view plaintext,
                          std::string& out, std::size_t offset) {
    const GcmKey handle(key);
    auto* target = reinterpret_cast<PUCHAR>(out.data() + offset);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(nonce, target + plaintext.size());
    ULONG written = 0;
    const NTSTATUS status = ::BCryptEncrypt(handle.get(), bytes_of(plaintext), checked_length(plaintext.size()), &info,
                                            nullptr, 0, target, checked_length(plaintext.size()), &written, 0);
    if (!succeeded(status) || written != plaintext.size()) {
        throw CryptoError("AES-256-GCM encryption failed (" + status_text(status) + ").");
    }
}

// Returns nothing when the tag has the wrong length or decryption fails, as with a wrong key or
// altered data. A key that cannot be set up or an oversized input throws instead.
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                           std::string_view ciphertext, std::string_view tag) {
    if (tag.size() != kGcmTagSize) return std::nullopt;
    const GcmKey handle(key);
    // A copy, because the tag field of the structure is a pointer to mutable bytes.
    std::string tag_copy(tag);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(nonce, reinterpret_cast<PUCHAR>(tag_copy.data()));
    // CNG refuses a null output buffer even for an empty ciphertext.
    std::string out(ciphertext.size() + 1, '\0');
    ULONG written = 0;
    const NTSTATUS status = ::BCryptDecrypt(handle.get(), bytes_of(ciphertext), checked_length(ciphertext.size()), &info,
                                            nullptr, 0, reinterpret_cast<PUCHAR>(out.data()),
                                            checked_length(ciphertext.size()), &written, 0);
    if (!succeeded(status) || written != ciphertext.size()) {
        // Wipes whatever was written before the failure, so unauthenticated plaintext does not
        // linger in freed memory.
        secure_zero(out);
        return std::nullopt;
    }
    // Cuts off the extra byte, which was there only to keep the buffer non-empty.
    out.resize(ciphertext.size());
    return out;
}

} // namespace murmo::platform
