#include "update/installer_file.h"

#include "base/text.h"
#include "platform/launcher.h"
#include "update/installer_signature.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace murmo::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashPieceBytes = 1'048'576;

// The last segment of the address's path (no query, no fragment).
std::string last_path_segment(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const auto path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    const auto slash = url.rfind('/');
    return base::percent_decode(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && base::to_lower_ascii(text.substr(text.size() - suffix.size())) == suffix;
}

std::string clean_file_name(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    const auto first_kept = name.find_first_not_of('.');
    if (first_kept == std::string::npos) return {};
    return name.substr(first_kept, name.find_last_not_of('.') - first_kept + 1);
}

// The file name as UTF-8 text.
std::string storage_name(const fs::path& path) {
    const auto name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

// The first version with a dot in a file name ("MURMO-Setup-x64-1.6.0.exe"
// gives 1.6.0, not 64); empty without one.
std::string dotted_version_in(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')) continue;
        const std::string run = version_number_text(name.substr(i));
        if (run.find('.') != std::string::npos) return run;
    }
    return {};
}

// A package version starts with a digit (Debian's rule for the upstream part).
bool is_digit_start(std::string_view version) {
    return !version.empty() && version.front() >= '0' && version.front() <= '9';
}

} // namespace

std::string update_download_filename(std::string_view download_url, std::string_view latest_version,
                                     InstallerFormat format) {
    const std::string suffix(installer_suffix(format));
    std::string name = last_path_segment(download_url);
    if (name.empty() || !ends_with_ci(name, suffix)) {
        std::string number = version_number_text(latest_version);
        if (number.empty()) number = base::trim(latest_version);
        if (number.empty()) number = "latest";
        name = "MURMO-Setup-" + number + suffix;
    }
    name = clean_file_name(std::move(name));
    return name.empty() ? "MURMO-Setup" + suffix : name;
}

std::string normalize_sha256(std::string_view digest) {
    std::string text = base::to_lower_ascii(base::trim(digest));
    if (text.rfind("sha256:", 0) == 0) text.erase(0, 7);
    return text.size() == 64 ? text : std::string();
}

std::optional<std::string> sha256_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> piece(kHashPieceBytes);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1) {
            return std::nullopt;
        }
    }
    if (in.bad()) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15U]);
    }
    return out;
}

std::string_view installer_problem_text(InstallerProblem problem) {
    switch (problem) {
    case InstallerProblem::none:
        return "";
    case InstallerProblem::missing:
        return "arquivo ausente";
    case InstallerProblem::unreadable_size:
        return "não consegui ler arquivo";
    case InstallerProblem::wrong_size:
        return "tamanho inválido";
    case InstallerProblem::no_expected_hash:
        return "hash esperado inválido";
    case InstallerProblem::unreadable_hash:
        return "não consegui calcular hash";
    case InstallerProblem::wrong_hash:
        return "hash inválido";
    case InstallerProblem::no_signature:
        return "sem assinatura";
    case InstallerProblem::bad_signature:
        return "assinatura inválida";
    case InstallerProblem::unreadable_version:
        return "versão do pacote ilegível";
    case InstallerProblem::not_newer:
        return "versão do pacote não é mais nova que a instalada";
    }
    return "";
}

InstallerValidation validate_update_installer(const fs::path& path, std::uint64_t expected_size,
                                              std::string_view expected_sha256) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return {InstallerProblem::missing};
    const auto size = fs::file_size(path, ec);
    if (ec) return {InstallerProblem::unreadable_size};
    if (expected_size != 0 && size != expected_size) return {InstallerProblem::wrong_size};
    const std::string expected = normalize_sha256(expected_sha256);
    if (expected.empty()) return {InstallerProblem::no_expected_hash};
    const auto actual = sha256_file(path);
    if (!actual) return {InstallerProblem::unreadable_hash};
    if (*actual != expected) return {InstallerProblem::wrong_hash};
    return {InstallerProblem::none};
}

fs::path signature_path(const fs::path& installer) {
    fs::path path = installer;
    path += std::string(kSignatureSuffix);
    return path;
}

std::optional<std::string> installer_version(const fs::path& path, InstallerFormat format) {
    if (format == InstallerFormat::windows_setup) {
        std::string number = dotted_version_in(storage_name(path));
        if (number.empty()) return std::nullopt;
        return number;
    }
    auto version = platform::read_package_version(path);
    if (!version) return std::nullopt;
    const auto colon = version->find(':');
    if (colon != std::string::npos) {
        if (version->substr(0, colon) != "0") return std::nullopt;
        version->erase(0, colon + 1);
    }
    if (version_numbers(*version).empty() || !is_digit_start(*version)) return std::nullopt;
    return version;
}

InstallerCheck check_update_installer(const fs::path& path, std::uint64_t expected_size,
                                      std::string_view expected_sha256, const InstallerTrust& trust) {
    const InstallerValidation published = validate_update_installer(path, expected_size, expected_sha256);
    if (!published.valid()) return {published.problem, {}};
    const auto signature = read_signature_file(signature_path(path));
    if (!signature) return {InstallerProblem::no_signature, {}};
    if (!verify_file_signature(path, *signature, trust.public_key)) return {InstallerProblem::bad_signature, {}};
    auto version = installer_version(path, trust.format);
    if (!version) return {InstallerProblem::unreadable_version, {}};
    if (!is_newer_version(*version, trust.running_version)) return {InstallerProblem::not_newer, std::move(*version)};
    return {InstallerProblem::none, std::move(*version)};
}

} // namespace murmo::update
