// The rules of the release check and of installer files that need no
// server: version comparison, the choice of the installer among a release's
// assets, digests, file names and validation.
#include "support/standin.h"
#include "support/test_support.h"
#include "update/installer_file.h"
#include "update/release_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace murmo::update {
namespace {

using nlohmann::json;

const std::string kSha = std::string(64, 'a');

TEST(VersionComparison, ReadsTheFirstNumberRunAndPadsWithZeros) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.6", "1.5.6", true},
        {"1.5.6.0", "1.5.6", false},
        {"1.10.0", "1.9.9", true},
        {"v1.5.6", "1.5.6", false},
        {"v1.5.7", "1.5.6", true},
        {"1.6.0-beta", "1.6.0", false},
        {"release-2.0 (build 7)", "1.99", true},
        {"  2 ", "1.9.9.9", true},
        {"1.5", "1.5.6", false},
        {"latest", "1.5.6", false},
        {"1.6.0", "", false},
        {"", "1.0", false},
        {"1..7", "1.5", false},  // reads as 1: the run stops at the double dot
        {"99999999999999999999999", "1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    }
    EXPECT_EQ(version_numbers("v1.6.0-rc.2"), (std::vector<std::uint64_t>{1, 6, 0}));
    EXPECT_EQ(version_number_text(" v1.6.0."), "1.6.0");
    EXPECT_EQ(version_number_text("latest"), "");
}

json asset(const std::string& name, const json& extra = json::object()) {
    json a = {{"name", name},
              {"id", 100 + name.size()},
              {"size", 1234},
              {"browser_download_url", "https://example.test/dl/" + name}};
    a.update(extra);
    return a;
}

TEST(ReleaseAnswer, ChoosesTheInstallerAssetOfEachSystem) {
    const InstallerRule windows{InstallerFormat::windows_setup, {}};
    const InstallerRule debian{InstallerFormat::debian_package, "amd64"};
    struct Case {
        const char* what;
        json assets;
        InstallerRule rule;
        const char* chosen;  // "" for none
    };
    const std::vector<Case> cases = {
        {"setup wins over the first exe", {asset("app.zip"), asset("tool.exe"), asset("MURMO-Setup-1.6.0.exe")},
         windows, "MURMO-Setup-1.6.0.exe"},
        {"installer counts like setup", {asset("tool.exe"), asset("murmo-INSTALLER.EXE")}, windows,
         "murmo-INSTALLER.EXE"},
        {"a lone exe", {asset("tool.exe")}, windows, "tool.exe"},
        {"no exe", {asset("app.zip"), asset("murmo_1.6.0_amd64.deb")}, windows, ""},
        {"no download address", {asset("Setup.exe", {{"browser_download_url", nullptr}}), asset("other.exe")},
         windows, "other.exe"},
        {"not objects are skipped", {"Setup.exe", 7, asset("b.exe")}, windows, "b.exe"},
        {"the machine's package", {asset("murmo_1.6.0_arm64.deb"), asset("murmo_1.6.0_amd64.deb")}, debian,
         "murmo_1.6.0_amd64.deb"},
        {"x86_64 names amd64", {asset("murmo-1.6.0-x86_64.deb")}, debian, "murmo-1.6.0-x86_64.deb"},
        {"a package naming no machine", {asset("MURMO-Setup.exe"), asset("murmo.DEB")}, debian, "murmo.DEB"},
        {"never another machine's", {asset("murmo_1.6.0_arm64.deb"), asset("murmo_1.6.0_i386.deb")}, debian, ""},
    };
    for (const auto& c : cases) {
        const json release = {{"tag_name", "v1.6.0"}, {"html_url", "https://example.test/r"}, {"assets", c.assets}};
        const auto info = read_release_answer(release, "1.5.6", c.rule);
        ASSERT_TRUE(info) << c.what;
        EXPECT_TRUE(info->available) << c.what;
        EXPECT_EQ(info->asset_name, c.chosen) << c.what;
        if (std::string(c.chosen).empty()) {
            EXPECT_EQ(info->download_url, "") << c.what;
            EXPECT_EQ(info->asset_size, 0U) << c.what;
        } else {
            EXPECT_EQ(info->download_url, "https://example.test/dl/" + std::string(c.chosen)) << c.what;
            EXPECT_EQ(info->asset_size, 1234U) << c.what;
        }
    }
}

TEST(ReleaseAnswer, AcceptsOnlySha256DigestsOf64HexDigits) {
    struct Case {
        json digest;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"sha256:" + kSha, kSha},
        {"  SHA256:" + std::string(64, 'F') + "  ", std::string(64, 'f')},
        {"sha256: " + kSha, kSha},
        {"sha512:" + kSha, ""},
        {"sha256:" + std::string(63, 'a'), ""},
        {"sha256:" + std::string(63, 'a') + "g", ""},
        {kSha, ""},
        {nullptr, ""},
        {42, ""},
    };
    for (const auto& c : cases) {
        json a = asset("Setup.exe");
        a["digest"] = c.digest;
        const json release = {{"tag_name", "v2"}, {"assets", {a}}};
        const auto info = read_release_answer(release, "1", {InstallerFormat::windows_setup, {}});
        ASSERT_TRUE(info);
        EXPECT_EQ(info->asset_sha256, c.stored) << c.digest.dump();
    }
}

TEST(ReleaseAnswer, ReadsTheFieldsAndTheListForm) {
    const json release = {{"tag_name", " v1.5.6 "},
                          {"html_url", " https://example.test/tag "},
                          {"published_at", "2026-12-01T10:00:00Z"},
                          {"body", " Notas "},
                          {"assets", {asset("Setup.exe", {{"id", 987654321}, {"size", 5000000000LL}})}}};
    const auto info = read_release_answer(release, " 1.5.6 ", {InstallerFormat::windows_setup, {}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->current_version, "1.5.6");
    EXPECT_EQ(info->latest_version, "v1.5.6");
    EXPECT_FALSE(info->available);
    EXPECT_EQ(info->release_url, "https://example.test/tag");
    EXPECT_EQ(info->published_at, "2026-12-01T10:00:00Z");
    EXPECT_EQ(info->notes, "Notas");
    EXPECT_EQ(info->asset_id, "987654321");
    EXPECT_EQ(info->asset_size, 5000000000ULL);

    const InstallerRule rule{InstallerFormat::windows_setup, {}};
    // Newest first: drafts never count, a stable release beats newer
    // pre-releases, and only pre-releases give the newest of them.
    const json list = {{{"tag_name", "v3.0"}, {"draft", true}},
                       {{"tag_name", "v2.1-beta"}, {"prerelease", true}},
                       "junk",
                       {{"tag_name", "v2.0"}, {"prerelease", false}}};
    EXPECT_EQ(read_release_answer(list, "1.0", rule)->latest_version, "v2.0");
    const json only_pre = {{{"tag_name", "v2.2-rc"}, {"prerelease", true}}, {{"tag_name", "v2.1-rc"}, {"prerelease", true}}};
    EXPECT_EQ(read_release_answer(only_pre, "1.0", rule)->latest_version, "v2.2-rc");
    EXPECT_FALSE(read_release_answer(json::array({{{"tag_name", "v9"}, {"draft", true}}}), "1.0", rule));
    EXPECT_FALSE(read_release_answer(json::array(), "1.0", rule));
    EXPECT_FALSE(read_release_answer("a text", "1.0", rule));
    EXPECT_FALSE(read_release_answer({{"tag_name", "latest"}}, "1.0", rule)->available);
}

TEST(InstallerFileName, KeepsAPublishedNameAndBuildsOneOtherwise) {
    struct Case {
        const char* url;
        const char* version;
        InstallerFormat format;
        const char* name;
    };
    const Case cases[] = {
        {"https://x.test/o/r/releases/download/v1.6.0/MURMO-Setup-1.6.0.exe", "v1.6.0", InstallerFormat::windows_setup,
         "MURMO-Setup-1.6.0.exe"},
        {"https://x.test/download/latest?token=1", "v1.6.0", InstallerFormat::windows_setup, "MURMO-Setup-1.6.0.exe"},
        {"https://x.test/dl/My%20Setup.EXE#frag", "v2", InstallerFormat::windows_setup, "My Setup.EXE"},
        {"https://x.test/dl/a%3Cb%3E%3A%22%7C%3F%2A.exe", "1", InstallerFormat::windows_setup, "a_b______.exe"},
        {"https://x.test/dl/..%2F..%2Fevil.exe", "1", InstallerFormat::windows_setup, "_.._evil.exe"},
        {"https://x.test/dl/%2E%2E%2E.exe", "1", InstallerFormat::windows_setup, "exe"},
        {"https://x.test/dl/bad%00name.exe", "1", InstallerFormat::windows_setup, "bad_name.exe"},
        {"https://x.test/", "latest", InstallerFormat::windows_setup, "MURMO-Setup-latest.exe"},
        {"", "", InstallerFormat::windows_setup, "MURMO-Setup-latest.exe"},
        {"https://x.test/dl/murmo_1.6.0_amd64.deb", "v1.6.0", InstallerFormat::debian_package, "murmo_1.6.0_amd64.deb"},
        {"https://x.test/dl/MURMO-Setup.exe", "v1.6.0", InstallerFormat::debian_package, "MURMO-Setup-1.6.0.deb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_download_filename(c.url, c.version, c.format), c.name) << c.url;
    }
}

TEST(InstallerValidation, SaysTheFirstProblemInOrder) {
    test::TempDir dir;
    const auto file = dir / "MURMO-Setup-1.6.0.exe";
    const std::string bytes(3 * 1048576 + 17, 'x');  // crosses the hashing pieces
    test::write_file(file, bytes);
    const std::string sha = test::sha256_hex(bytes);
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::create_directory(dir / "folder.exe");

    struct Case {
        std::filesystem::path path;
        std::uint64_t size;
        std::string digest;
        InstallerProblem problem;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {file, bytes.size(), sha, InstallerProblem::none, ""},
        {file, 0, " sha256:" + upper + " ", InstallerProblem::none, ""},
        {dir / "absent.exe", bytes.size(), sha, InstallerProblem::missing, "arquivo ausente"},
        {dir / "folder.exe", 0, sha, InstallerProblem::missing, "arquivo ausente"},
        {file, bytes.size() + 1, sha, InstallerProblem::wrong_size, "tamanho inválido"},
        {file, bytes.size(), "", InstallerProblem::no_expected_hash, "hash esperado inválido"},
        {file, bytes.size(), sha.substr(1), InstallerProblem::no_expected_hash, "hash esperado inválido"},
        {file, bytes.size(), std::string(64, '0'), InstallerProblem::wrong_hash, "hash inválido"},
    };
    for (const auto& c : cases) {
        const auto result = validate_update_installer(c.path, c.size, c.digest);
        EXPECT_EQ(result.problem, c.problem) << c.path << " " << c.size << " " << c.digest;
        EXPECT_EQ(result.reason(), c.reason);
        EXPECT_EQ(result.valid(), c.problem == InstallerProblem::none);
    }
    EXPECT_EQ(sha256_file(file), sha);
    EXPECT_FALSE(sha256_file(dir / "absent.exe"));
}

} // namespace
} // namespace murmo::update
