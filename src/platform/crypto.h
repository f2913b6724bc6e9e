#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo::platform {

// The cryptography library of the process could not do what was asked (an
// algorithm it does not provide, a random source that failed). The message
// names what is missing.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `n` bytes from the operating system's cryptographic random source.
std::string random_bytes(std::size_t n);

// A random version-4 UUID in its canonical 36-character lower-case form.
std::string new_uuid4();

// Overwrites the bytes in a way the compiler may not drop.
void secure_zero(std::string& bytes) noexcept;

// AES-256-GCM without associated data, with a 12-byte nonce and a 16-byte
// tag: OpenSSL's libcrypto on Linux, the system's CNG (bcrypt) on Windows.
// Throws CryptoError when the algorithm is not available to the process.
inline constexpr std::size_t kGcmTagSize = 16;

// Encrypts `plaintext` into `out` starting at `offset`: the ciphertext (as
// long as the plaintext) followed by the tag. `out` must have room for both.
void aes256_gcm_seal_into(std::string_view key, std::string_view nonce, std::string_view plaintext,
                          std::string& out, std::size_t offset);

// The plaintext, or nothing when the tag does not verify (a wrong key, a
// changed byte).
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                           std::string_view ciphertext, std::string_view tag);

// Throws CryptoError naming what is missing unless AES-256-GCM can be used.
void require_aes256_gcm();

} // namespace murmo::platform
