// The rules of the release check and of installer files that need no
// server: version comparison, the choice of the installer among a release's
// assets, digests, file names and validation, the addresses the self-update
// may use, signatures and the installer's own version.
#include "base/base64.h"
#include "platform/launcher.h"
#include "support/standin.h"
#include "support/test_support.h"
#include "update/installer_file.h"
#include "update/installer_signature.h"
#include "update/release_check.h"
#include "update/release_signing.h"
#include "update/web_address.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>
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

TEST(UpdateAddresses, OnlyHttpsOrHttpToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://github.com/o/r/releases/tag/v1", true},
        {"HTTPS://Example.test:8443/x?y=1#z", true},
        {"http://127.0.0.1:41234/o/r/releases/download/v1/a.deb", true},
        {"http://localhost/x", true},
        {"http://[::1]:8080/x", true},
        {"http://198.51.100.7/murmo_9.9.9_amd64.deb", false},
        {"http://127.0.0.1.example.test/x", false},
        {"http://localhost.example.test/x", false},
        {"http://127.0.0.1@198.51.100.7/x", false},  // the host is after the "@"
        {"https://user:secret@example.test/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/a.deb", false},
        {"/etc/passwd", false},
        {"https://", false},
        {"https://example.test:/x", false},
        {"https://example.test/a b", false},
        {"https://example.test/\nx", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_update_address(c.url), c.allowed) << c.url;

    struct Redirect {
        const char* from;
        const char* location;
        std::optional<std::string> target;
    };
    const Redirect redirects[] = {
        {"https://a.test/x/y", "https://b.test/z", "https://b.test/z"},
        {"https://a.test/x/y", "/z?q=1", "https://a.test/z?q=1"},
        {"http://127.0.0.1:5/x?y", "/obj", "http://127.0.0.1:5/obj"},
        {"https://a.test/x", "//b.test/z", "https://b.test/z"},
        {"https://a.test/x", "z", std::nullopt},
        {"https://a.test/x", " ", std::nullopt},
    };
    for (const auto& r : redirects) EXPECT_EQ(redirect_target(r.from, r.location), r.target) << r.location;
}

// The real launcher with a stand-in xdg-open on the PATH that notes what
// it was given.
TEST(DesktopLauncher, HandsOnlyWebAddressesToTheDesktop) {
    test::TempDir dir;
    const auto noted = dir / "opened.txt";
    test::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + noted.string() + "'\n");
    ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    const auto launcher = platform::make_desktop_launcher();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help", "ftp://x.test/a"}) {
        EXPECT_FALSE(launcher->open_url(url)) << url;
    }
    ASSERT_TRUE(launcher->open_url("HTTPS://example.test/tag"));
    for (int i = 0; i < 500 && test::read_file(noted).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::read_file(noted), "HTTPS://example.test/tag\n");
}

TEST(ReleaseAnswer, FindsTheSignatureAndLeavesRefusedAddressesOut) {
    const InstallerRule rule{InstallerFormat::debian_package, "amd64"};
    const json signed_release = {{"tag_name", "v2.0.0"},
                                 {"html_url", "https://example.test/tag"},
                                 {"assets",
                                  {asset("murmo_2.0.0_amd64.deb.sig", {{"id", 7}}), asset("murmo_2.0.0_amd64.deb"),
                                   asset("murmo_2.0.0_arm64.deb.sig")}}};
    auto info = read_release_answer(signed_release, "1.0", rule);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->signature_url, "https://example.test/dl/murmo_2.0.0_amd64.deb.sig");
    EXPECT_EQ(info->signature_asset_id, "7");

    struct Case {
        const char* what;
        json release;
        bool page, installer, signature;
    };
    const Case cases[] = {
        {"a page on the disk",
         {{"tag_name", "v2"}, {"html_url", "file:///etc/passwd"}, {"assets", {asset("a.deb"), asset("a.deb.sig")}}},
         false, true, true},
        {"an installer over plain http elsewhere",
         {{"tag_name", "v2"},
          {"html_url", "https://example.test/tag"},
          {"assets",
           {asset("a.deb", {{"browser_download_url", "http://198.51.100.7/a.deb"}}), asset("a.deb.sig")}}},
         true, false, false},
        {"a signature at javascript:",
         {{"tag_name", "v2"},
          {"html_url", "https://example.test/tag"},
          {"assets", {asset("a.deb"), asset("a.deb.sig", {{"browser_download_url", "javascript:alert(1)"}})}}},
         true, true, false},
        {"a signature of another name", {{"tag_name", "v2"}, {"assets", {asset("a.deb"), asset("a.DEB.sig")}}}, false,
         true, false},
    };
    for (const auto& c : cases) {
        info = read_release_answer(c.release, "1.0", rule);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(!info->release_url.empty(), c.page) << c.what;
        EXPECT_EQ(!info->download_url.empty(), c.installer) << c.what;
        EXPECT_EQ(!info->signature_url.empty(), c.signature) << c.what;
        EXPECT_TRUE(info->available) << c.what;
    }
}

TEST(UpdatePublicKey, ReadsHexOrBase64OfThirtyTwoBytes) {
    const std::string raw = test::unhex("a281ba88ee538958b6ca8061d8809f06f51860146fb6dce5ee5827dc3f7b0fc1");
    EXPECT_EQ(decode_public_key("a281ba88ee538958b6ca8061d8809f06f51860146fb6dce5ee5827dc3f7b0fc1"), raw);
    EXPECT_EQ(decode_public_key("A281BA88EE538958B6CA8061D8809F06F51860146FB6DCE5EE5827DC3F7B0FC1"), raw);
    EXPECT_EQ(decode_public_key("ooG6iO5TiVi2yoBh2ICfBvUYYBRvttzl7lgn3D97D8E="), raw);
    for (const char* bad : {"", "a281ba88", "g281ba88ee538958b6ca8061d8809f06f51860146fb6dce5ee5827dc3f7b0fc1",
                            "ooG6iO5TiVi2yoBh2ICfBvUYYBRvttzl7lgn3D97D8E", "ooG6iO5TiVi2yoBh2ICfBvUYYBRvttzl7lgn3D97D8E8="}) {
        EXPECT_FALSE(decode_public_key(bad)) << bad;
    }
    EXPECT_EQ(trusted_update_public_key().size(), kPublicKeyBytes);
}

TEST(InstallerTrust, TheSignatureAndTheInstallersOwnVersionDecide) {
    test::TempDir dir;
    const auto key = test::SigningKey::generate();
    const auto other = test::SigningKey::generate();
    const std::string good = test::read_file(test::make_package(dir.path(), "9.9.9"));
    const std::string old = test::read_file(test::make_package(dir.path(), "0.0.1"));
    const std::string epoch = test::read_file(test::make_package(dir.path(), "1:9.9.9"));
    const std::string zero_epoch = test::read_file(test::make_package(dir.path(), "0:9.9.9"));
    const std::string setup(5000, 's');
    std::string flipped = key.sign(good);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);

    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        std::optional<std::string> signature;  // none: no signature file
        InstallerFormat format;
        InstallerProblem problem;
        const char* version;  // the installer's own, once read
    };
    const std::vector<Case> cases = {
        {"signed and newer", "murmo_9.9.9_amd64.deb", good, key.sign(good), InstallerFormat::debian_package,
         InstallerProblem::none, "9.9.9"},
        {"no signature", "murmo_9.9.9_amd64.deb", good, std::nullopt, InstallerFormat::debian_package,
         InstallerProblem::no_signature, ""},
        {"a signature cut short", "murmo_9.9.9_amd64.deb", good, key.sign(good).substr(1),
         InstallerFormat::debian_package, InstallerProblem::no_signature, ""},
        {"a signature in Base64", "murmo_9.9.9_amd64.deb", good, base::base64_encode(key.sign(good)),
         InstallerFormat::debian_package, InstallerProblem::no_signature, ""},
        {"one bit changed", "murmo_9.9.9_amd64.deb", good, flipped, InstallerFormat::debian_package,
         InstallerProblem::bad_signature, ""},
        {"another key", "murmo_9.9.9_amd64.deb", good, other.sign(good), InstallerFormat::debian_package,
         InstallerProblem::bad_signature, ""},
        {"the signature of another file", "murmo_9.9.9_amd64.deb", good, key.sign(old),
         InstallerFormat::debian_package, InstallerProblem::bad_signature, ""},
        // The name says 9.9.9; the package inside is older.
        {"a signed older package", "murmo_9.9.9_amd64.deb", old, key.sign(old), InstallerFormat::debian_package,
         InstallerProblem::not_newer, "0.0.1"},
        {"an epoch", "murmo_9.9.9_amd64.deb", epoch, key.sign(epoch), InstallerFormat::debian_package,
         InstallerProblem::unreadable_version, ""},
        {"the zero epoch", "murmo_9.9.9_amd64.deb", zero_epoch, key.sign(zero_epoch), InstallerFormat::debian_package,
         InstallerProblem::none, "9.9.9"},
        {"not a package", "murmo_9.9.9_amd64.deb", setup, key.sign(setup), InstallerFormat::debian_package,
         InstallerProblem::unreadable_version, ""},
        {"a setup program", "MURMO-Setup-x64-2.0.1.exe", setup, key.sign(setup), InstallerFormat::windows_setup,
         InstallerProblem::none, "2.0.1"},
        {"an older setup program", "MURMO-Setup-1.5.6.exe", setup, key.sign(setup), InstallerFormat::windows_setup,
         InstallerProblem::not_newer, "1.5.6"},
        {"a setup program without a version", "MURMO-Setup-x64.exe", setup, key.sign(setup),
         InstallerFormat::windows_setup, InstallerProblem::unreadable_version, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto folder = dir / ("case" + std::to_string(n++));
        const auto file = folder / c.name;
        test::write_file(file, c.bytes);
        if (c.signature) test::write_file(signature_path(file), *c.signature);
        const InstallerTrust trust{key.public_raw, "1.5.6", c.format};
        const auto check = check_update_installer(file, c.bytes.size(), test::sha256_hex(c.bytes), trust);
        EXPECT_EQ(check.problem, c.problem) << c.what << ": " << check.reason();
        EXPECT_EQ(check.version, c.version) << c.what;
    }
    // The published size and digest still come first.
    const auto file = dir / "case0" / "murmo_9.9.9_amd64.deb";
    const InstallerTrust trust{key.public_raw, "1.5.6", InstallerFormat::debian_package};
    EXPECT_EQ(check_update_installer(file, 0, std::string(64, '0'), trust).problem, InstallerProblem::wrong_hash);
    EXPECT_EQ(check_update_installer(file, 0, "", trust).problem, InstallerProblem::no_expected_hash);
    EXPECT_EQ(signature_path(file).filename(), "murmo_9.9.9_amd64.deb.sig");
}

} // namespace
} // namespace murmo::update
