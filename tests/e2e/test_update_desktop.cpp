// Self-update with the real executable: the real Debian package, built by
// cpack from this tree, published on the release stand-in as 9.9.9. MURMO
// finds it, says so, downloads it with progress, validates it and hands it to
// the desktop's package handler (a stand-in xdg-open on the PATH that writes
// down what it got), then quits; a package whose published digest does not
// match is deleted and nothing is opened.
#include "e2e/desktop_fixture.h"
#include "platform/os.h"

#include <sys/stat.h>

namespace murmo::test {
namespace {

constexpr const char* kOwner = "murmo-e2e";
constexpr const char* kRepo = "murmo";

class UpdateDesktopTest : public DesktopDictationFixture {
protected:
    void SetUp() override {
        DesktopDictationFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(fs::is_regular_file(MURMO_PACKAGE_FILE)) << "cpack's package is missing: " << MURMO_PACKAGE_FILE;
        const fs::path bin = m_tmp / "bin";
        fs::create_directories(bin);
        write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" >> \"$MURMO_TEST_OPENED\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
    }

    std::string package_name() const { return std::string("murmo_9.9.9_") + platform::debian_architecture() + ".deb"; }
    fs::path opened_file() const { return m_tmp / "opened.txt"; }
    fs::path updates_dir() const { return data_dir() / "updates"; }

    // Publishes the package as v9.9.9 (with `asset` overriding its members)
    // and starts MURMO on that release repository, installing unasked.
    void publish_and_start(const json& asset = json::object()) {
        const json file = m_standin.add_release_file_from_path(MURMO_PACKAGE_FILE);
        m_size = file.at("size").get<std::uint64_t>();
        json entry = {{"name", package_name()}, {"file", file.at("id")}};
        entry.update(asset);
        m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v9.9.9"}, {"assets", {entry}}}}));
        // About two seconds for the body, so the progress has steps.
        m_standin.set_release_delivery({{"bytes_per_second", std::max<std::uint64_t>(m_size / 2, 1)}});
        const QString path = qs((m_tmp / "bin").string()) + QStringLiteral(":") + qEnvironmentVariable("PATH");
        start_murmo(json::object(), false,
                    {{QStringLiteral("MURMO_RELEASES_OWNER"), QString::fromLatin1(kOwner)},
                     {QStringLiteral("MURMO_RELEASES_REPO"), QString::fromLatin1(kRepo)},
                     {QStringLiteral("MURMO_RELEASES_API_URL"), qs(m_standin.releases_api_url())},
                     {QStringLiteral("MURMO_AUTO_UPDATE"), QStringLiteral("1")},
                     {QStringLiteral("MURMO_TEST_OPENED"), qs(opened_file().string())},
                     {QStringLiteral("PATH"), path}});
    }

    std::uint64_t m_size = 0;
};

TEST_F(UpdateDesktopTest, FindsDownloadsValidatesAndOpensTheNewPackageThenQuits) {
    publish_and_start();
    // The check runs eight seconds after the start.
    ASSERT_TRUE(wait_for_log("Atualizacao disponivel: Nova versao v9.9.9 disponivel. Abra o menu Atualizacoes.", 1, 30s))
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
    EXPECT_NE(log.find("Atualização: Abrindo instalador. O app vai fechar para atualizar."), std::string::npos);

    // The handler got the validated package, run from its folder.
    const fs::path package = updates_dir() / package_name();
    const std::string opened = read_file(opened_file());
    EXPECT_EQ(opened, updates_dir().string() + "\n" + package.string() + "\n");
    EXPECT_EQ(read_file(package), read_file(MURMO_PACKAGE_FILE));
    EXPECT_FALSE(fs::exists(package.string() + ".part"));
}

TEST_F(UpdateDesktopTest, APackageThatDoesNotMatchItsDigestIsDeletedAndNeverOpened) {
    publish_and_start({{"digest", "sha256:" + std::string(64, '0')}});
    ASSERT_TRUE(wait_for_log(
        "Update download ended without a file: Arquivo de atualização inválido (hash inválido). Baixe novamente.", 1,
        60s))
        << log_text();
    pump_for(500ms);
    EXPECT_EQ(m_murmo->state(), QProcess::Running);
    EXPECT_FALSE(fs::exists(opened_file()));
    EXPECT_FALSE(fs::exists(updates_dir() / package_name()));
    EXPECT_FALSE(fs::exists(updates_dir() / (package_name() + ".part")));
}

} // namespace
} // namespace murmo::test
