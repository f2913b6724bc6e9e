#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::update {

// A release's installer is signed with Ed25519: beside it the release
// carries the asset named like it plus ".sig", holding the raw 64-byte
// signature of the installer's bytes (nothing else: no Base64, no line end).
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::string_view kSignatureSuffix = ".sig";

// The 32 raw bytes of a public key written as 64 hex digits or as Base64
// (44 characters); nothing for anything else.
std::optional<std::string> decode_public_key(std::string_view text);

// The key whose signatures this build installs: the one built in (the
// publisher's, or the build's MURMO_UPDATE_PUBLIC_KEY cache variable).
// Builds with the tests (MURMO_BUILD_TESTS; never a release build) take a
// valid MURMO_UPDATE_PUBLIC_KEY from the environment instead, so the
// desktop tests can publish with a throw-away key.
std::string trusted_update_public_key();

// The signature file's bytes when it holds exactly kSignatureBytes; nothing
// when it is missing, unreadable or of another length.
std::optional<std::string> read_signature_file(const std::filesystem::path& path);

// Whether `signature` is a valid Ed25519 signature of the file's bytes by
// `public_key` (32 raw bytes). False for a key or signature of the wrong
// length and for a file that cannot be read.
bool verify_file_signature(const std::filesystem::path& file, std::string_view signature,
                           std::string_view public_key);

} // namespace murmo::update
