#pragma once

#include "update/release_check.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::update {

// The name a downloaded installer gets in the updates folder: the last
// segment of the address's path, percent-decoded, when it ends in the
// format's suffix; else "MURMO-Setup-<version number>" with that suffix.
// Characters a file name cannot hold (and control characters) become "_",
// surrounding spaces and dots go; never empty, never a path.
std::string update_download_filename(std::string_view download_url, std::string_view latest_version,
                                     InstallerFormat format = InstallerFormat::windows_setup);

// A digest as stored or expected: trimmed, lower-cased, without a leading
// "sha256:", and empty unless exactly 64 characters remain.
std::string normalize_sha256(std::string_view digest);

// The file's SHA-256 as 64 lower-case hex digits, read in pieces of 1 MiB;
// nothing when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Why a file is not the installer that was published, or valid.
enum class InstallerProblem {
    none,
    missing,           // not an existing regular file
    unreadable_size,   // its size cannot be read
    wrong_size,        // differs from the published size
    no_expected_hash,  // no usable published digest: nothing is trusted without one
    unreadable_hash,   // its digest cannot be computed
    wrong_hash,        // differs from the published digest
    no_signature,      // no signature file of kSignatureBytes beside it
    bad_signature,     // the signature is not the trusted key's over these bytes
    unreadable_version,  // the package's own version cannot be read
    not_newer,         // the package's own version is not newer than the running one
};

// The reason as the user reads it (empty for `none`).
std::string_view installer_problem_text(InstallerProblem problem);

struct InstallerValidation {
    InstallerProblem problem = InstallerProblem::none;
    bool valid() const { return problem == InstallerProblem::none; }
    std::string_view reason() const { return installer_problem_text(problem); }
};

// Checks the file against the published size (0: not checked) and digest
// (required), in that order, and says the first thing wrong.
InstallerValidation validate_update_installer(const std::filesystem::path& path, std::uint64_t expected_size,
                                              std::string_view expected_sha256);

// The signature file of a downloaded installer: its path plus ".sig".
std::filesystem::path signature_path(const std::filesystem::path& installer);

// What an installer must prove before it is handed to the system.
struct InstallerTrust {
    std::string public_key;       // 32 raw bytes
    std::string running_version;  // the version of this application
    InstallerFormat format = InstallerFormat::windows_setup;
};

// The version an installer says it installs: for a Debian package its own
// Version field (read from the file with dpkg-deb, a "0:" epoch dropped,
// any other epoch unreadable); for a Windows setup program the version in
// its file name, which its signature does not cover: a signed older
// installer renamed would pass, and only the release's tag being newer
// stands against that. Nothing when it cannot be read.
std::optional<std::string> installer_version(const std::filesystem::path& path, InstallerFormat format);

struct InstallerCheck {
    InstallerProblem problem = InstallerProblem::none;
    std::string version;  // the installer's own version, once read
    bool valid() const { return problem == InstallerProblem::none; }
    std::string_view reason() const { return installer_problem_text(problem); }
};

// Everything an installer must pass, the first failure said: the published
// size and digest (validate_update_installer), then the signature in
// signature_path(path) by the trusted key, then its own version being newer
// than the running one.
InstallerCheck check_update_installer(const std::filesystem::path& path, std::uint64_t expected_size,
                                      std::string_view expected_sha256, const InstallerTrust& trust);

} // namespace murmo::update
