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

} // namespace murmo::update
