// AES-256-GCM and random bytes from OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace murmo::platform {
namespace {

// Fetched once; the cipher object is immutable and shared by every thread.
const EVP_CIPHER* gcm_cipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (cipher == nullptr) {
        throw CryptoError(
            "AES-256-GCM is not available: the OpenSSL libcrypto loaded by this process provides no such cipher.");
    }
    return cipher;
}

struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {
        if (ctx == nullptr) throw CryptoError("Could not allocate an OpenSSL cipher context.");
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u8(std::string& s, std::size_t offset = 0) { return reinterpret_cast<unsigned char*>(s.data() + offset); }

// AES-GCM takes lengths as int; larger inputs go through in chunks.
constexpr std::size_t kChunk = std::size_t{1} << 30;

} // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(u8(out), static_cast<int>(n)) != 1) {
        throw CryptoError("The system's random source failed.");
    }
    return out;
}

void secure_zero(std::string& bytes) noexcept { OPENSSL_cleanse(bytes.data(), bytes.size()); }

void require_aes256_gcm() { gcm_cipher(); }

void aes256_gcm_seal_into(std::string_view key, std::string_view nonce, std::string_view plaintext,
                          std::string& out, std::size_t offset) {
    CipherContext c;
    if (EVP_EncryptInit_ex2(c.ctx, gcm_cipher(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex2(c.ctx, nullptr, u8(key), u8(nonce), nullptr) != 1) {
        throw CryptoError("AES-256-GCM encryption could not be initialised.");
    }
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < plaintext.size(); pos += kChunk) {
        const std::size_t n = std::min(kChunk, plaintext.size() - pos);
        int len = 0;
        if (EVP_EncryptUpdate(c.ctx, u8(out, offset + written), &len, u8(plaintext.substr(pos)), static_cast<int>(n)) !=
            1) {
            throw CryptoError("AES-256-GCM encryption failed.");
        }
        written += static_cast<std::size_t>(len);
    }
    int len = 0;
    if (EVP_EncryptFinal_ex(c.ctx, u8(out, offset + written), &len) != 1) {
        throw CryptoError("AES-256-GCM encryption failed.");
    }
    written += static_cast<std::size_t>(len);
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), u8(out, offset + written)) !=
        1) {
        throw CryptoError("AES-256-GCM encryption failed.");
    }
}

std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                           std::string_view ciphertext, std::string_view tag) {
    CipherContext c;
    if (EVP_DecryptInit_ex2(c.ctx, gcm_cipher(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex2(c.ctx, nullptr, u8(key), u8(nonce), nullptr) != 1) {
        throw CryptoError("AES-256-GCM decryption could not be initialised.");
    }
    std::string out(ciphertext.size(), '\0');
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < ciphertext.size(); pos += kChunk) {
        const std::size_t n = std::min(kChunk, ciphertext.size() - pos);
        int len = 0;
        if (EVP_DecryptUpdate(c.ctx, u8(out, written), &len, u8(ciphertext.substr(pos)), static_cast<int>(n)) != 1) {
            secure_zero(out);
            return std::nullopt;
        }
        written += static_cast<std::size_t>(len);
    }
    std::string tag_copy(tag);
    int len = 0;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_copy.size()), tag_copy.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, u8(out, written), &len) != 1) {
        secure_zero(out);
        return std::nullopt;
    }
    return out;
}

} // namespace murmo::platform
