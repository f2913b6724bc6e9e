#pragma once

#include "platform/http_client.h"
#include "update/installer_signature.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::update {

// The kind of file a release offers to install this application with.
enum class InstallerFormat {
    windows_setup,   // a ".exe"; one naming "setup" or "installer" is preferred
    debian_package,  // a ".deb"; one naming the machine's architecture is preferred
};

struct InstallerRule {
    InstallerFormat format = InstallerFormat::windows_setup;
    // Debian name of this machine's architecture ("amd64"); used for packages.
    std::string architecture;
};

// The installer this system updates itself with.
InstallerRule installer_rule_for_this_system();

// The file-name ending of the format: ".exe" or ".deb".
std::string_view installer_suffix(InstallerFormat format);

// What a release check found. Texts are trimmed. An address that
// is_allowed_update_address refuses is left empty (and logged): a release
// page or installer there is not offered at all.
struct UpdateInfo {
    std::string current_version;
    std::string latest_version;  // the tag, as published ("v1.6.0")
    bool available = false;      // the tag is newer than current_version
    std::string download_url;    // of the chosen installer; empty when none
    std::string release_url;
    std::string asset_name;
    std::string asset_id;
    std::uint64_t asset_size = 0;  // 0: unknown
    std::string asset_sha256;      // 64 lower-case hex digits, or empty
    // The installer's signature: the asset named like it plus ".sig"; both
    // empty when the release has none.
    std::string signature_url;
    std::string signature_asset_id;
    std::string published_at;
    std::string notes;
};

// The numbers of a version text: its first run of digits with the groups of
// a dot and digits right after it ("v1.6.0-beta" gives 1, 6, 0). Empty when
// the text has no digit.
std::vector<std::uint64_t> version_numbers(std::string_view text);

// That run as text ("1.6.0"), or empty.
std::string version_number_text(std::string_view text);

// True only when `latest` is strictly greater than `current`, the shorter
// padded with zeros; false when either has no number at all.
bool is_newer_version(std::string_view latest, std::string_view current);

// A digest as the release API gives it ("sha256:<64 hex>", any case) as 64
// lower-case digits; empty for any other algorithm or form.
std::string asset_sha256_from_digest(std::string_view digest);

// Reads the answer of the latest-release request (an object) or of the list
// request (an array, newest first: the first non-draft that is not a
// pre-release, else the first non-draft). Nothing when no usable release is
// in it.
std::optional<UpdateInfo> read_release_answer(const nlohmann::json& answer, const std::string& current_version,
                                              const InstallerRule& rule);

// A release request that got a status other than a success.
class ReleaseCheckError : public std::runtime_error {
public:
    ReleaseCheckError(long status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    long status() const noexcept { return m_status; }

private:
    long m_status;
};

inline constexpr std::string_view kDefaultReleasesApiUrl = "https://api.github.com";

struct ReleaseSource {
    std::string owner;
    std::string repo;
    // Seconds for the connection and for the whole request; 0 or less gives 6.
    int timeout_seconds = 6;
    std::string api_base_url = std::string(kDefaultReleasesApiUrl);
    InstallerRule installer = installer_rule_for_this_system();
    // The Ed25519 public key (32 raw bytes) an installer's signature must
    // verify against; tests give a throw-away key of their own.
    std::string public_key = trusted_update_public_key();
};

// Asks the release API of one repository for its newest release. Keeps no
// state; safe to call from any thread.
class GitHubReleasesUpdateService {
public:
    GitHubReleasesUpdateService(ReleaseSource source, std::shared_ptr<platform::HttpClient> http);

    // Nothing without a repository, without a non-draft release or for an
    // answer that is not an object. A failed exchange throws
    // platform::HttpError, an error status ReleaseCheckError, a body that is
    // not JSON std::runtime_error, an address (the API's or a redirect's)
    // that is not allowed RefusedAddress.
    std::optional<UpdateInfo> check_latest(const std::string& current_version);

    const ReleaseSource& source() const { return m_source; }

private:
    platform::HttpResponse get(const std::string& path);

    ReleaseSource m_source;
    std::shared_ptr<platform::HttpClient> m_http;
};

} // namespace murmo::update
