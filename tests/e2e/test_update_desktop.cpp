// Self-update with the real executable: the real Debian package, built by
// cpack from this tree and repacked as version 9.9.9, signed with a
// throw-away key (the test build takes its public half from
// MURMO_UPDATE_PUBLIC_KEY) and published on the release stand-in as v9.9.9.
// MURMO finds it, says so, downloads it and its signature with progress,
// validates it and hands it to the desktop's package handler (a stand-in
// xdg-open on the PATH that writes down what it got), then quits. A package
// whose published digest does not match, one without a signature and the
// unchanged package of the running version in that newer tag are deleted,
// told, and never opened.
#include "base/base64.h"
#include "base/text.h"
#include "e2e/desktop_fixture.h"
#include "platform/os.h"
#include "update/release_signing.h"

#include <sys/stat.h>

namespace murmo::test {
namespace {

constexpr const char* kOwner = "murmo-e2e";
constexpr const char* kRepo = "murmo";

class UpdateDesktopTest : public DesktopDictationFixture {
protected:
    // One key and one repacked package for the whole run.
    static const SigningKey& key() {
        static const SigningKey made = SigningKey::generate();
        return made;
    }
    static fs::path newer_package() {
        static const TempDir work;
        const fs::path out = work / (std::string("murmo_9.9.9_") + platform::debian_architecture() + ".deb");
        if (!fs::exists(out)) repack_package(MURMO_PACKAGE_FILE, "9.9.9", work.path(), out);
        return out;
    }

    void SetUp() override {
        DesktopDictationFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(fs::is_regular_file(MURMO_PACKAGE_FILE)) << "cpack's package is missing: " << MURMO_PACKAGE_FILE;
        ASSERT_NO_THROW(newer_package());
        const fs::path bin = m_tmp / "bin";
        fs::create_directories(bin);
        write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" >> \"$MURMO_TEST_OPENED\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
    }

    std::string package_name() const { return std::string("murmo_9.9.9_") + platform::debian_architecture() + ".deb"; }
    fs::path opened_file() const { return m_tmp / "opened.txt"; }
    fs::path updates_dir() const { return data_dir() / "updates"; }

    // Publishes `package` (the repacked 9.9.9 unless told) as v9.9.9, signed
    // with the test's key (`asset` overrides its members; "signed_with":
    // null leaves it unsigned), and starts MURMO on that release repository,
    // trusting that key and installing unasked.
    void publish_and_start(const json& asset = json::object(), const fs::path& package = {}) {
        const json file = m_standin.add_release_file_from_path((package.empty() ? newer_package() : package).string());
        m_size = file.at("size").get<std::uint64_t>();
        json entry = {{"name", package_name()}, {"file", file.at("id")}, {"signed_with", key().private_pem}};
        entry.update(asset);
        if (entry.at("signed_with").is_null()) entry.erase("signed_with");
        m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v9.9.9"}, {"assets", {entry}}}}));
        // About two seconds for the package's body, so the progress has
        // steps (the signature comes first, at the same pace).
        m_standin.set_release_delivery({{"bytes_per_second", std::max<std::uint64_t>(m_size / 2, 1)}, {"count", 2}});
        const QString path = qs((m_tmp / "bin").string()) + QStringLiteral(":") + qEnvironmentVariable("PATH");
        start_murmo(json::object(), false,
                    {{QStringLiteral("MURMO_RELEASES_OWNER"), QString::fromLatin1(kOwner)},
                     {QStringLiteral("MURMO_RELEASES_REPO"), QString::fromLatin1(kRepo)},
                     {QStringLiteral("MURMO_RELEASES_API_URL"), qs(m_standin.releases_api_url())},
                     {QStringLiteral("MURMO_UPDATE_PUBLIC_KEY"), qs(base::base64_encode(key().public_raw))},
                     {QStringLiteral("MURMO_AUTO_UPDATE"), QStringLiteral("1")},
                     {QStringLiteral("MURMO_TEST_OPENED"), qs(opened_file().string())},
                     {QStringLiteral("PATH"), path}});
    }

    // The refusal ends the download, MURMO keeps running, and nothing of
    // the download is left or opened.
    void expect_refused(const std::string& notice, bool told) {
        ASSERT_TRUE(wait_for_log("Update download ended without a file: " + notice, 1, 60s)) << log_text();
        EXPECT_EQ(log_text().find("Atualização: " + notice) != std::string::npos, told) << log_text();
        pump_for(500ms);
        EXPECT_EQ(m_murmo->state(), QProcess::Running);
        EXPECT_FALSE(fs::exists(opened_file()));
        for (const char* suffix : {"", ".part", ".sig", ".sig.part"}) {
            EXPECT_FALSE(fs::exists(updates_dir() / (package_name() + suffix))) << suffix;
        }
    }

    std::uint64_t m_size = 0;
};

TEST_F(UpdateDesktopTest, FindsDownloadsValidatesAndOpensTheNewPackageThenQuits) {
    publish_and_start();
    // The check runs eight seconds after the start.
    ASSERT_TRUE(wait_for_log("Atualização disponível: Nova versão v9.9.9 disponível. Abra o menu Atualizações.", 1, 30s))
        << log_text();
    ASSERT_TRUE(wait_for_log("Update download completed: ", 1, 60s)) << log_text();
    ASSERT_TRUE(pump_until([&] { return m_murmo->state() == QProcess::NotRunning; }, 15s)) << log_text();
    EXPECT_EQ(m_murmo->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_murmo->exitCode(), 0);

    const std::string log = log_text();
    EXPECT_NE(log.find("Update download progress: -1%"), std::string::npos);
    EXPECT_NE(log.find("Update download progress: 0%"), std::string::npos);
    EXPECT_NE(log.find("Update download progress: 100%"), std::string::npos);
    int between = 0;
    for (int percent = 1; percent < 100; ++percent) {
        between += log.find("Update download progress: " + std::to_string(percent) + "%") != std::string::npos;
    }
    EXPECT_GE(between, 3) << log;
    EXPECT_NE(log.find("(version 9.9.9)"), std::string::npos) << log;
    EXPECT_NE(log.find("Atualização: Abrindo instalador. O app vai fechar para atualizar."), std::string::npos);

    // The handler got the validated package, run from its folder.
    const fs::path package = updates_dir() / package_name();
    const std::string opened = read_file(opened_file());
    EXPECT_EQ(opened, updates_dir().string() + "\n" + package.string() + "\n");
    EXPECT_EQ(read_file(package), read_file(newer_package()));
    EXPECT_EQ(read_file(package.string() + ".sig"), key().sign(read_file(newer_package())));
    EXPECT_FALSE(fs::exists(package.string() + ".part"));
}

TEST_F(UpdateDesktopTest, APackageThatDoesNotMatchItsDigestIsDeletedAndNeverOpened) {
    publish_and_start({{"digest", "sha256:" + std::string(64, '0')}});
    expect_refused("Arquivo de atualização inválido (hash inválido). Baixe novamente.", false);
}

TEST_F(UpdateDesktopTest, AnUnsignedPackageIsOnlyOfferedAsItsPage) {
    publish_and_start({{"signed_with", nullptr}});
    expect_refused("Esta versão não tem assinatura válida. Abra a página da versão para baixá-la manualmente.",
                   true);
    for (const json& request : m_standin.releases_requests()) EXPECT_NE(request.value("endpoint", ""), "object");
}

TEST_F(UpdateDesktopTest, TheRunningVersionsOwnPackageInANewerTagIsRefused) {
    // Signed, and named 9.9.9, but dpkg reads this build's own version in it.
    const std::string inside = base::trim(run_command(std::string("dpkg-deb -f '") + MURMO_PACKAGE_FILE + "' Version"));
    // The running version is the package's without a Debian revision.
    const std::string running = inside.substr(0, inside.find('-'));
    ASSERT_FALSE(running.empty());
    publish_and_start(json::object(), MURMO_PACKAGE_FILE);
    expect_refused("O pacote baixado é da versão " + inside + ", que não é mais nova que a instalada (" + running +
                       "). A atualização foi recusada.",
                   true);
}

} // namespace
} // namespace murmo::test
