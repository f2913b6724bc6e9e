#include "update/release_check.h"

#include "base/logging.h"
#include "base/text.h"
#include "platform/os.h"
#include "update/web_address.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace murmo::update {
namespace {

using Json = nlohmann::json;

constexpr int kDefaultTimeoutSeconds = 6;
constexpr int kListPageSize = 10;

// The Debian architectures a package name may carry; one naming another
// machine's than ours is never installed here.
constexpr std::array<std::string_view, 10> kDebianArchitectures = {
    "amd64", "arm64", "armhf", "armel", "i386", "ppc64el", "s390x", "riscv64", "mips64el", "x86_64"};

constexpr auto log = &base::component_logger<"update.check">;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The run of digits and dot-digit groups, as a view into `text`.
std::string_view version_run(std::string_view text) {
    const auto first = std::find_if(text.begin(), text.end(), is_digit);
    if (first == text.end()) return {};
    auto end = first;
    while (end != text.end() && is_digit(*end)) ++end;
    while (end != text.end() && *end == '.' && end + 1 != text.end() && is_digit(*(end + 1))) {
        ++end;
        while (end != text.end() && is_digit(*end)) ++end;
    }
    return text.substr(static_cast<std::size_t>(first - text.begin()), static_cast<std::size_t>(end - first));
}

// A member as trimmed text: empty when absent or not a text.
std::string text_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return base::trim(it->get_ref<const std::string&>());
}

bool is_true(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string id_text(const Json& object) {
    const auto it = object.find("id");
    if (it == object.end()) return {};
    if (it->is_string()) return base::trim(it->get_ref<const std::string&>());
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_float()) return std::to_string(static_cast<std::int64_t>(it->get<double>()));
    return {};
}

std::uint64_t size_member(const Json& object) {
    const auto it = object.find("size");
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->get<std::int64_t>()));
    if (it->is_number_float()) {
        const double value = it->get<double>();
        return value > 0 && value < 1.8e19 ? static_cast<std::uint64_t>(value) : 0;
    }
    return 0;
}

struct Candidate {
    std::string name;
    std::string url;
    std::string id;
    std::uint64_t size = 0;
    std::string sha256;
    bool preferred = false;
    bool acceptable = true;
};

// Whether a package's name is for this machine, for some other, or says
// nothing of it.
void judge_package(Candidate& candidate, std::string_view lower_name, const std::string& architecture) {
    std::string ours = base::to_lower_ascii(architecture);
    const bool names_ours = !ours.empty() && (contains(lower_name, ours) ||
                                              (ours == "amd64" && contains(lower_name, "x86_64")) ||
                                              (ours == "arm64" && contains(lower_name, "aarch64")));
    if (names_ours) {
        candidate.preferred = true;
        return;
    }
    for (const std::string_view other : kDebianArchitectures) {
        if (contains(lower_name, other)) {
            candidate.acceptable = false;
            return;
        }
    }
}

void choose_asset(const Json& release, const InstallerRule& rule, UpdateInfo& info) {
    const auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) return;
    const std::string_view suffix = installer_suffix(rule.format);
    std::vector<Candidate> candidates;
    for (const Json& asset : *assets) {
        if (!asset.is_object()) continue;
        const std::string url = text_member(asset, "browser_download_url");
        if (url.empty()) continue;
        const std::string name = text_member(asset, "name");
        const std::string lower = base::to_lower_ascii(name);
        if (!ends_with(lower, suffix)) continue;
        Candidate candidate{name, url, id_text(asset), size_member(asset),
                            asset_sha256_from_digest(text_member(asset, "digest"))};
        if (rule.format == InstallerFormat::windows_setup) {
            candidate.preferred = contains(lower, "setup") || contains(lower, "installer");
        } else {
            judge_package(candidate, lower, rule.architecture);
        }
        if (candidate.acceptable) candidates.push_back(std::move(candidate));
    }
    auto chosen = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.preferred; });
    if (chosen == candidates.end()) chosen = candidates.begin();
    if (chosen == candidates.end()) return;
    info.asset_name = chosen->name;
    info.download_url = chosen->url;
    info.asset_id = chosen->id;
    info.asset_size = chosen->size;
    info.asset_sha256 = chosen->sha256;

    const std::string signature_name = chosen->name + std::string(kSignatureSuffix);
    for (const Json& asset : *assets) {
        if (!asset.is_object() || text_member(asset, "name") != signature_name) continue;
        info.signature_url = text_member(asset, "browser_download_url");
        info.signature_asset_id = id_text(asset);
        break;
    }
}

// Empties an address the self-update may not use, saying so.
void keep_if_allowed(std::string& url, const char* what) {
    if (url.empty() || is_allowed_update_address(url)) return;
    log()->warn("Release {} refused (only https, or http to this machine): {}", what, url);
    url.clear();
}

std::string error_message(const platform::HttpResponse& response, const std::string& where) {
    std::string detail;
    const Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object()) detail = text_member(body, "message");
    if (detail.empty()) detail = base::trim(base::utf8_prefix(base::utf8_sanitize(response.body), 120));
    std::string message = "HTTP " + std::to_string(response.status) + " from " + where;
    if (!detail.empty()) message += ": " + detail;
    return message;
}

} // namespace

InstallerRule installer_rule_for_this_system() {
    if (platform::current_os() == platform::OsFamily::windows) return {InstallerFormat::windows_setup, {}};
    return {InstallerFormat::debian_package, platform::debian_architecture()};
}

std::string_view installer_suffix(InstallerFormat format) {
    switch (format) {
    case InstallerFormat::windows_setup:
        return ".exe";
    case InstallerFormat::debian_package:
        return ".deb";
    }
    return ".exe";
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    const std::string trimmed = base::trim(text);
    const std::string_view run = version_run(trimmed);
    std::uint64_t value = 0;
    bool in_number = false;
    for (const char c : run) {
        if (c == '.') {
            numbers.push_back(value);
            value = 0;
            in_number = false;
            continue;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;  // saturates
        in_number = true;
    }
    if (in_number) numbers.push_back(value);
    return numbers;
}

std::string version_number_text(std::string_view text) {
    const std::string trimmed = base::trim(text);
    return std::string(version_run(trimmed));
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    std::vector<std::uint64_t> a = version_numbers(latest);
    std::vector<std::uint64_t> b = version_numbers(current);
    if (a.empty() || b.empty()) return false;
    const std::size_t length = std::max(a.size(), b.size());
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

std::string asset_sha256_from_digest(std::string_view digest) {
    const std::string lower = base::to_lower_ascii(base::trim(digest));
    constexpr std::string_view kPrefix = "sha256:";
    if (lower.rfind(kPrefix, 0) != 0) return {};
    std::string hex = base::trim(std::string_view(lower).substr(kPrefix.size()));
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), is_hex)) return {};
    return hex;
}

std::optional<UpdateInfo> read_release_answer(const Json& answer, const std::string& current_version,
                                              const InstallerRule& rule) {
    const Json* release = &answer;
    if (answer.is_array()) {
        std::vector<const Json*> kept;
        for (const Json& element : answer) {
            if (element.is_object() && !is_true(element, "draft")) kept.push_back(&element);
        }
        if (kept.empty()) return std::nullopt;
        const auto stable =
            std::find_if(kept.begin(), kept.end(), [](const Json* element) { return !is_true(*element, "prerelease"); });
        release = stable != kept.end() ? *stable : kept.front();
    }
    if (!release->is_object()) return std::nullopt;

    UpdateInfo info;
    info.current_version = base::trim(current_version);
    info.latest_version = text_member(*release, "tag_name");
    info.release_url = text_member(*release, "html_url");
    info.published_at = text_member(*release, "published_at");
    info.notes = text_member(*release, "body");
    choose_asset(*release, rule, info);
    keep_if_allowed(info.release_url, "page");
    keep_if_allowed(info.download_url, "installer address");
    keep_if_allowed(info.signature_url, "signature address");
    if (info.download_url.empty()) {
        info.asset_name.clear();
        info.asset_id.clear();
        info.asset_size = 0;
        info.asset_sha256.clear();
        info.signature_url.clear();
        info.signature_asset_id.clear();
    }
    if (info.signature_url.empty()) info.signature_asset_id.clear();
    info.available = !info.latest_version.empty() && is_newer_version(info.latest_version, info.current_version);
    return info;
}

GitHubReleasesUpdateService::GitHubReleasesUpdateService(ReleaseSource source,
                                                         std::shared_ptr<platform::HttpClient> http)
    : m_source(std::move(source)), m_http(std::move(http)) {
    m_source.owner = base::trim(m_source.owner);
    m_source.repo = base::trim(m_source.repo);
    if (m_source.timeout_seconds <= 0) m_source.timeout_seconds = kDefaultTimeoutSeconds;
    std::string base = base::trim(m_source.api_base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    m_source.api_base_url = base.empty() ? std::string(kDefaultReleasesApiUrl) : base;
}

platform::HttpResponse GitHubReleasesUpdateService::get(const std::string& path) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = m_source.api_base_url + path;
    request.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "MURMO-App"}};
    const std::chrono::seconds timeout(m_source.timeout_seconds);
    request.connect_timeout = timeout;
    request.read_timeout = timeout;
    request.timeout = timeout * 5;
    // A renamed repository answers with a redirect, followed only to allowed addresses.
    return send_to_allowed_addresses(*m_http, request);
}

std::optional<UpdateInfo> GitHubReleasesUpdateService::check_latest(const std::string& current_version) {
    if (m_source.owner.empty() || m_source.repo.empty()) return std::nullopt;
    const std::string repository = "/repos/" + base::percent_encode(m_source.owner) + "/" + base::percent_encode(m_source.repo);
    std::string path = repository + "/releases/latest";
    platform::HttpResponse response = get(path);
    if (response.status == 404) {
        path = repository + "/releases?per_page=" + std::to_string(kListPageSize);
        response = get(path);
    }
    if (response.status < 200 || response.status >= 300) {
        throw ReleaseCheckError(response.status, error_message(response, "GET " + m_source.api_base_url + path));
    }
    Json body = Json::parse(response.body, nullptr, false);
    if (body.is_discarded()) {
        throw std::runtime_error("The release API answered GET " + m_source.api_base_url + path +
                                 " with a body that is not JSON");
    }
    return read_release_answer(body, current_version, m_source.installer);
}

} // namespace murmo::update
