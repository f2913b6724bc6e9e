/*
 * Checks that an installer was signed with the publisher's Ed25519 key.
 * trusted_update_public_key() supplies the raw key, read_signature_file() the raw signature, and
 * verify_file_signature() tests the two against the installer's bytes. A key that can be replaced
 * through the environment exists only in builds that define MURMO_UPDATE_KEY_FROM_ENV.
 */
#include "update/installer_signature.h"

#include "base/base64.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "platform/env.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>

namespace murmo::update {
namespace {

namespace fs = std::filesystem;

// The publisher's key, whose private half signs the releases (scripts/package).
constexpr std::array<unsigned char, kPublicKeyBytes> kPublisherKey = {
    0xa2, 0x81, 0xba, 0x88, 0xee, 0x53, 0x89, 0x58, 0xb6, 0xca, 0x80, 0x61, 0xd8, 0x80, 0x9f, 0x06,
    0xf5, 0x18, 0x60, 0x14, 0x6f, 0xb6, 0xdc, 0xe5, 0xee, 0x58, 0x27, 0xdc, 0x3f, 0x7b, 0x0f, 0xc1};

// An installer larger than this is not one of ours; it is never read whole.
constexpr std::uintmax_t kLargestSignedFile = std::uintmax_t{1} << 30;

#ifdef MURMO_UPDATE_KEY_FROM_ENV
constexpr auto log = &base::component_logger<"update.signature">;
#endif

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string built_in_key() {
#ifdef MURMO_UPDATE_PUBLIC_KEY
    // Checked by the build: a key it could not read would not get here.
    if (auto key = decode_public_key(MURMO_UPDATE_PUBLIC_KEY)) return *key;
#endif
    // The length is passed along because raw key bytes may include a zero, which would otherwise
    // end the string.
    return std::string(reinterpret_cast<const char*>(kPublisherKey.data()), kPublisherKey.size());
}

std::optional<std::string> read_whole(const fs::path& path) {
    base::ReadFileResult read = base::read_file_at_most(path, kLargestSignedFile);
    if (read.error) return std::nullopt;
    // The explicit move avoids a copy of the whole file: a member of a local object is not moved
    // by a plain return.
    return std::move(read.bytes);
}

} // namespace

// The length picks the format: 64 characters are read only as hex, since 32 bytes in Base64 take
// 44 with padding. In hex, "a7" becomes 10 * 16 + 7 = 167.
std::optional<std::string> decode_public_key(std::string_view text) {
    if (text.size() == kPublicKeyBytes * 2) {
        std::string key;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = hex_value(text[i]);
            const int low = hex_value(text[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            key.push_back(static_cast<char>(high * 16 + low));
        }
        return key;
    }
    auto key = base::base64_decode_strict(text);
    if (!key || key->size() != kPublicKeyBytes) return std::nullopt;
    return key;
}

std::string trusted_update_public_key() {
#ifdef MURMO_UPDATE_KEY_FROM_ENV
    if (const auto text = platform::get_env("MURMO_UPDATE_PUBLIC_KEY"); text && !text->empty()) {
        auto key = decode_public_key(*text);
        static std::once_flag said;
        // The key is decoded on every call, but the log hears of it once per process. An unusable
        // value falls through to the built-in key.
        std::call_once(said, [&] {
            if (key) {
                log()->warn("Update signatures are checked against the key of MURMO_UPDATE_PUBLIC_KEY (a test build)");
            } else {
                log()->warn("MURMO_UPDATE_PUBLIC_KEY holds no key (64 hex digits or Base64 of 32 bytes); the built-in "
                            "one counts");
            }
        });
        if (key) return *key;
    }
#endif
    return built_in_key();
}

std::optional<std::string> read_signature_file(const fs::path& path) {
    std::error_code ec;
    // Looking at the size first avoids reading a large file that cannot be a signature. It is
    // compared again after reading, as the file may have changed in between.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != kSignatureBytes || ec) return std::nullopt;
    auto bytes = read_whole(path);
    if (!bytes || bytes->size() != kSignatureBytes) return std::nullopt;
    return bytes;
}

bool verify_file_signature(const fs::path& file, std::string_view signature, std::string_view public_key) {
    // Wrong lengths are refused before the installer is read.
    if (signature.size() != kSignatureBytes || public_key.size() != kPublicKeyBytes) return false;
    const auto bytes = read_whole(file);
    if (!bytes) return false;
    const auto* raw_key = reinterpret_cast<const unsigned char*>(public_key.data());
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_key, public_key.size()), &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing. It also takes the message in one
    // call, which is why the whole file is in memory.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match; 0 is a mismatch and a negative value an error, so a plain truth test
    // would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()) == 1;
}

} // namespace murmo::update
