// The self-update of the controller against the release stand-in over real
// HTTP: checks and their cache, the reminder, the download with progress and
// validation, hostile releases (unsigned, badly signed, older packages,
// addresses it must not use), and the start of the installer. Releases are
// signed with a throw-away key given to the updater as its trusted key.
#include "core/services/self_update.h"
#include "fakes/fake_platform.h"
#include "platform/http_client.h"
#include "storage/settings.h"
#include "storage/settings_keys.h"
#include "support/standin.h"
#include "support/settings_support.h"
#include "support/test_support.h"
#include "update/installer_signature.h"
#include "update/release_signing.h"
#include "update/update_offer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murmo::test {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;
using namespace std::chrono_literals;
using nlohmann::json;
using Note = std::pair<std::string, std::string>;

constexpr const char* kOwner = "murmo-test";
constexpr const char* kRepo = "murmo";
const Note kAvailable{"Atualização disponível", "Nova versão v9.9.9 disponível. Abra o menu Atualizações."};
const Note kOpening{"Atualização", "Abrindo página para baixar..."};
const std::string kUnsigned(update::kUnsignedText);

// The key the releases are signed with, and one nobody trusts.
const SigningKey& release_key() {
    static const SigningKey key = SigningKey::generate();
    return key;
}
const SigningKey& stranger_key() {
    static const SigningKey key = SigningKey::generate();
    return key;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class SelfUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "update_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    }

    SelfUpdateTest() {
        m_settings = test::start_settings(storage::SettingsOptions{m_tmp / "config.json", {}}, m_tmp / "app");
        QObject::connect(&m_dispatcher, &core::UiDispatcher::notify, &m_dispatcher,
                         [this](const QString& title, const QString& text) {
                             m_notes.emplace_back(title.toStdString(), text.toStdString());
                         });
        QObject::connect(&m_dispatcher, &core::UiDispatcher::update_download_started, &m_dispatcher,
                         [this](const QString& version) { m_started.push_back(version.toStdString()); });
        QObject::connect(&m_dispatcher, &core::UiDispatcher::update_download_progress, &m_dispatcher,
                         [this](int percent) { m_progress.push_back(percent); });
        QObject::connect(&m_dispatcher, &core::UiDispatcher::update_download_completed, &m_dispatcher,
                         [this](const QString& path) { m_completed.push_back(path.toStdString()); });
        QObject::connect(&m_dispatcher, &core::UiDispatcher::update_download_failed, &m_dispatcher,
                         [this](const QString& message) { m_failed.push_back(message.toStdString()); });
        QObject::connect(&m_dispatcher, &core::UiDispatcher::quit_requested, &m_dispatcher, [this] { ++m_quits; });
    }

    ~SelfUpdateTest() override {
        if (m_update) m_update->wait_idle();
        m_update.reset();
        m_http->shutdown();
    }

    core::SelfUpdate& updater(update::InstallerFormat format = update::InstallerFormat::windows_setup,
                              bool unasked = false) {
        update::ReleaseSource source;
        source.owner = kOwner;
        source.repo = kRepo;
        source.api_base_url = m_standin.releases_api_url();
        source.installer = {format, "amd64"};
        source.public_key = release_key().public_raw;
        m_update = std::make_unique<core::SelfUpdate>(core::SelfUpdateServices{
            .settings = *m_settings,
            .dispatcher = m_dispatcher,
            .http = m_http,
            .launcher = std::make_unique<FakeLauncher>(m_launcher),
            .source = source,
            .app_version = [] { return std::string("1.5.6"); },
            .updates_dir = [this] { return m_updates; },
            .clock = [this] { return m_now; },
            .quit_delay = 300ms,
            .install_when_downloaded = unasked,
        });
        return *m_update;
    }

    // One release v9.9.9 whose installer is `bytes`, signed; `asset`
    // overrides members of its asset (size, digest, name; "signed_with":
    // null leaves it unsigned).
    json publish(const std::string& bytes, const json& asset = json::object(), const std::string& tag = "v9.9.9") {
        const json file = m_standin.add_release_file(bytes);
        json entry = {{"name", "MURMO-Setup-9.9.9.exe"}, {"file", file.at("id")}, {"signed_with", release_key().private_pem}};
        entry.update(asset);
        if (entry.at("signed_with").is_null()) entry.erase("signed_with");
        m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", tag}, {"body", "Novidades"}, {"assets", {entry}}}}));
        return file;
    }

    // Checks (forced) and waits for the answer to be cached.
    void check(bool open_if_available = false) {
        m_update->check_updates_async(true, open_if_available);
        m_update->wait_idle();
        QCoreApplication::processEvents();
    }

    void wait_download() {
        ASSERT_TRUE(pump_until([&] { return !m_completed.empty() || !m_failed.empty(); }, 30s));
        m_update->wait_idle();
        QCoreApplication::processEvents();
    }

    // Asks for the installation and waits for its outcome.
    void install() {
        m_update->install_downloaded_update();
        m_update->wait_idle();
        QCoreApplication::processEvents();
    }

    std::size_t requests(const std::string& endpoint) {
        std::size_t n = 0;
        for (const json& r : m_standin.releases_requests()) n += r.value("endpoint", "") == endpoint ? 1 : 0;
        return n;
    }

    bool noted(const Note& note) const { return std::find(m_notes.begin(), m_notes.end(), note) != m_notes.end(); }

    std::vector<fs::path> files_in_updates() const {
        std::vector<fs::path> out;
        if (!fs::exists(m_updates)) return out;
        for (const auto& entry : fs::directory_iterator(m_updates)) out.push_back(entry.path().filename());
        return out;
    }

    TempDir m_tmp;
    Standin m_standin;
    std::shared_ptr<platform::HttpClient> m_http = platform::make_http_client();
    std::unique_ptr<storage::Settings> m_settings;
    core::UiDispatcher m_dispatcher;
    std::shared_ptr<FakeLauncher::Log> m_launcher = std::make_shared<FakeLauncher::Log>();
    fs::path m_updates = m_tmp / "updates";
    double m_now = 1'800'000'000.0;
    std::unique_ptr<core::SelfUpdate> m_update;

    std::vector<Note> m_notes;
    std::vector<std::string> m_started;
    std::vector<int> m_progress;
    std::vector<std::string> m_completed;
    std::vector<std::string> m_failed;
    int m_quits = 0;
};

TEST_F(SelfUpdateTest, CheckCachesTheAnswerAndTellsTheUserOnce) {
    const json file = publish(std::string(1000, 'm'));
    auto& update = updater();
    check();

    auto& s = *m_settings;
    EXPECT_EQ(s.get(key::update_available_version), "v9.9.9");
    EXPECT_NE(s.get(key::update_available_url).find("/murmo-test/murmo/releases/download/v9.9.9/MURMO-Setup-9.9.9.exe"),
              std::string::npos);
    EXPECT_NE(s.get(key::update_release_url).find("/releases/tag/v9.9.9"), std::string::npos);
    EXPECT_EQ(s.get(key::update_available_asset_size), 1000);
    EXPECT_EQ(s.get(key::update_available_asset_sha256), file.at("sha256").get<std::string>());
    EXPECT_NE(s.get(key::update_available_signature_url).find("/v9.9.9/MURMO-Setup-9.9.9.exe.sig"),
              std::string::npos);
    EXPECT_FALSE(s.get(key::update_available_asset_id).empty());
    EXPECT_EQ(s.get(key::update_last_checked_at), m_now);
    EXPECT_EQ(s.get(key::update_last_error), "");
    EXPECT_EQ(s.get(key::update_downloaded_valid), false);
    EXPECT_EQ(s.get(key::update_notified_version), "v9.9.9");
    EXPECT_EQ(m_notes, std::vector<Note>{kAvailable});
    EXPECT_EQ(update.cached().version, "v9.9.9");

    // What the API saw: GitHub's headers, and the settings were saved.
    const json latest = m_standin.releases_requests().at(0);
    EXPECT_EQ(latest.at("endpoint"), "latest");
    EXPECT_EQ(latest.at("user_agent"), "MURMO-App");
    EXPECT_EQ(latest.at("accept"), "application/vnd.github+json");
    EXPECT_NE(read_file(m_tmp / "config.json").find("v9.9.9"), std::string::npos);

    check();
    EXPECT_EQ(m_notes, std::vector<Note>{kAvailable});  // told once per version
    EXPECT_TRUE(m_launcher->urls.empty());
}

TEST_F(SelfUpdateTest, OnlyPreReleasesAreFoundThroughTheList) {
    m_standin.set_releases(kOwner, kRepo,
                           json::array({{{"tag_name", "v3.0.0"}, {"draft", true}},
                                        {{"tag_name", "v2.0.0-beta"}, {"prerelease", true}},
                                        {{"tag_name", "v1.9.0-beta"}, {"prerelease", true}}}));
    updater();
    check();
    EXPECT_EQ(m_settings->get(key::update_available_version), "v2.0.0-beta");
    const json log = m_standin.releases_requests();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0].at("endpoint"), "latest");
    EXPECT_EQ(log[0].at("status"), 404);
    EXPECT_EQ(log[1].at("endpoint"), "list");
    EXPECT_EQ(log[1].at("query").at("per_page"), "10");
}

TEST_F(SelfUpdateTest, AFailedCheckIsRecordedButNotShown) {
    publish("x");
    updater();
    check();
    m_notes.clear();
    m_now += 10;

    struct Case {
        const char* what;
        json fault;
    };
    const Case cases[] = {
        {"server error", {{"endpoint", "latest"}, {"status", 502}}},
        {"rate limited", {{"endpoint", "latest"}, {"status", 403}, {"message", std::string(300, 'r')}}},
        {"not JSON", {{"endpoint", "latest"}, {"status", 200}, {"body", "<html>oops</html>"}}},
    };
    for (const auto& c : cases) {
        m_standin.add_releases_fault(c.fault);
        check();
        const std::string error = m_settings->get(key::update_last_error);
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_LE(error.size(), 200U) << c.what;
        EXPECT_EQ(m_settings->get(key::update_last_checked_at), m_now) << c.what;
        EXPECT_EQ(m_settings->get(key::update_available_version), "v9.9.9") << c.what;
        m_now += 10;
    }
    EXPECT_TRUE(m_notes.empty());

    // A server nobody answers at.
    m_update->wait_idle();
    m_update.reset();
    m_standin.stop();
    updater();
    check();
    EXPECT_NE(m_settings->get(key::update_last_error).find("connect"), std::string::npos)
        << m_settings->get(key::update_last_error);
}

TEST_F(SelfUpdateTest, AutomaticChecksWaitTheIntervalAndForcedOnesDoNot) {
    publish("x");
    updater();
    struct Case {
        json interval;  // null: not set
        double last_ago;
        bool force;
        bool asks;
    };
    const Case cases[] = {
        {60, 200, false, false},    // raised to 300
        {60, 301, false, true},     // past 300
        {nullptr, 7000, false, false},
        {nullptr, 7201, false, true},
        {"junk", 7000, false, false},  // unreadable: 7200
        {60, 10, true, true},
        {nullptr, -500, false, true},  // a check "in the future": the clock went back
    };
    for (const auto& c : cases) {
        if (c.interval.is_null()) {
            m_settings->remove(key::update_check_interval_seconds);
        } else {
            test::store_raw(*m_settings, {{key::update_check_interval_seconds.key, c.interval}});
        }
        m_settings->set(key::update_last_checked_at, m_now - c.last_ago);
        m_standin.clear_requests();
        m_update->check_updates_async(c.force, false);
        m_update->wait_idle();
        EXPECT_EQ(requests("latest"), c.asks ? 1U : 0U) << c.interval << " " << c.last_ago << " " << c.force;
    }
    m_settings->set(key::update_last_checked_at, 0);
    m_settings->set(key::updates_enabled, false);
    m_standin.clear_requests();
    m_update->check_updates_async(true, true);
    m_update->wait_idle();
    EXPECT_EQ(requests("latest"), 0U);
}

TEST_F(SelfUpdateTest, TheReminderComesOncePerTwelveHours) {
    auto& update = updater();
    m_settings->set(key::update_available_version, "v9.9.9");
    update.notify_cached_update_available();
    EXPECT_EQ(m_notes, std::vector<Note>{kAvailable});
    EXPECT_EQ(m_settings->get(key::update_remind_at), m_now);

    m_now += 11 * 3600;
    update.notify_cached_update_available();  // the second start the same day
    EXPECT_EQ(m_notes.size(), 1U);
    m_now += 3601;
    update.notify_cached_update_available();
    EXPECT_EQ(m_notes.size(), 2U);
    m_settings->set(key::update_available_version, "v9.9.10");
    update.notify_cached_update_available();  // another version: at once
    ASSERT_EQ(m_notes.size(), 3U);
    EXPECT_EQ(m_notes.back().second, "Nova versão v9.9.10 disponível. Abra o menu Atualizações.");
    m_settings->set(key::update_available_version, "1.5.6");
    m_now += 86400;
    update.notify_cached_update_available();  // not newer
    EXPECT_EQ(m_notes.size(), 3U);
}

TEST_F(SelfUpdateTest, OpeningTheDownloadPage) {
    publish("x");
    auto& update = updater();
    check(true);  // found: told, then opened
    const std::string url = m_settings->get(key::update_available_url);
    EXPECT_EQ(m_notes, (std::vector<Note>{kAvailable, kOpening}));
    EXPECT_EQ(m_launcher->urls, std::vector<std::string>{url});

    // The tray entry with a newer version known opens it without asking.
    m_standin.clear_requests();
    m_notes.clear();
    update.on_update_menu_clicked();
    m_update->wait_idle();
    EXPECT_EQ(m_launcher->urls.size(), 2U);
    EXPECT_EQ(requests("latest"), 0U);
    m_launcher->fail = true;
    update.on_update_menu_clicked();
    EXPECT_EQ(m_notes.back(), (Note{"Atualização", "Não consegui abrir o link."}));
    m_launcher->fail = false;

    // Without an installer the release page opens.
    m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v9.9.9"}, {"assets", json::array()}}}));
    check(true);
    EXPECT_NE(m_launcher->urls.back().find("/releases/tag/v9.9.9"), std::string::npos);

    // Nothing newer: the tray entry checks, and says so.
    m_standin.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v1.5.6"}}}));
    check();
    m_notes.clear();
    m_standin.clear_requests();
    update.on_update_menu_clicked();
    m_update->wait_idle();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests("latest"), 1U);
    EXPECT_EQ(m_notes, (std::vector<Note>{{"Atualizações", "Você já está na última versão."}}));
}

TEST_F(SelfUpdateTest, DownloadStreamsWithProgressAndIsValidated) {
    const std::string bytes(3 * 1024 * 1024 + 5, 'u');
    const json file = publish(bytes);
    auto& update = updater();
    check();
    // The signature comes first, then the installer.
    m_standin.set_release_delivery({{"bytes_per_second", 4 * 1024 * 1024}, {"count", 2}});
    update.download_update_async();
    wait_download();

    ASSERT_EQ(m_completed.size(), 1U) << (m_failed.empty() ? "" : m_failed[0]);
    const fs::path path = m_updates / "MURMO-Setup-9.9.9.exe";
    EXPECT_EQ(m_completed[0], path.string());
    EXPECT_EQ(m_started, std::vector<std::string>{"v9.9.9"});
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(files_in_updates().size(), 2U);
    EXPECT_EQ(read_file(update::signature_path(path)).size(), update::kSignatureBytes);
    // Unknown first, then 0 from the announced length, rising, 100 at the end.
    ASSERT_GE(m_progress.size(), 4U);
    EXPECT_EQ(m_progress[0], -1);
    EXPECT_EQ(m_progress[1], 0);
    EXPECT_EQ(m_progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(m_progress.begin(), m_progress.end()));
    auto& s = *m_settings;
    EXPECT_EQ(s.get(key::update_downloaded_version), "v9.9.9");
    EXPECT_EQ(s.get(key::update_downloaded_path), path.string());
    EXPECT_EQ(s.get(key::update_downloaded_valid), true);
    EXPECT_EQ(s.get(key::update_downloaded_at), m_now);
    EXPECT_EQ(s.get(key::update_downloaded_asset_id), s.get(key::update_available_asset_id));
    // Both went to their published addresses and followed the redirects.
    EXPECT_EQ(requests("download"), 2U);
    EXPECT_EQ(requests("object"), 2U);

    // A file already there that still matches completes without a request.
    m_standin.clear_requests();
    m_completed.clear();
    m_progress.clear();
    update.download_update_async();
    wait_download();
    EXPECT_EQ(m_completed.size(), 1U);
    EXPECT_EQ(m_progress, std::vector<int>{-1});
    EXPECT_EQ(requests("download") + requests("object"), 0U);

    // And a check of the same version knows the file is good.
    check();
    EXPECT_EQ(s.get(key::update_downloaded_valid), true);
}

TEST_F(SelfUpdateTest, WithoutALengthProgressIsUnknownUntilTheEnd) {
    publish(std::string(2 * 1024 * 1024, 'c'));
    auto& update = updater();
    check();
    m_standin.set_release_delivery({{"chunked", true}, {"bytes_per_second", 4 * 1024 * 1024}, {"count", 2}});
    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_completed.size(), 1U) << (m_failed.empty() ? "" : m_failed[0]);
    EXPECT_EQ(m_progress, (std::vector<int>{-1, 100}));
}

TEST_F(SelfUpdateTest, AConnectionCutMidBodyLeavesNothingAndTheNextDownloadStartsClean) {
    const std::string bytes(2 * 1024 * 1024, 'k');
    publish(bytes);
    auto& update = updater();
    check();
    m_standin.set_release_delivery({{"cut_after_bytes", 1024 * 1024}, {"count", 2}});
    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_failed.size(), 1U);
    EXPECT_TRUE(m_completed.empty());
    EXPECT_EQ(m_failed[0], "O download foi interrompido antes do fim.");
    EXPECT_TRUE(files_in_updates().empty());  // neither the file, its ".part" nor its signature
    EXPECT_EQ(m_settings->get(key::update_downloaded_valid), false);

    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_completed.size(), 1U) << m_failed.back();
    EXPECT_EQ(read_file(m_completed[0]), bytes);
}

TEST_F(SelfUpdateTest, ASecondPressWhileDownloadingStartsNothing) {
    publish(std::string(1024 * 1024, 'p'));
    auto& update = updater();
    check();
    m_standin.set_release_delivery({{"bytes_per_second", 1024 * 1024}, {"count", 2}});
    update.download_update_async();
    ASSERT_TRUE(pump_until([&] { return !m_started.empty(); }));
    EXPECT_TRUE(update.download_running());
    update.download_update_async();
    QCoreApplication::processEvents();
    EXPECT_TRUE(noted({"Atualização", "Download já em andamento."}));
    wait_download();
    EXPECT_EQ(m_completed.size(), 1U);
    EXPECT_EQ(m_started.size(), 1U);
    EXPECT_EQ(requests("object"), 2U);  // the signature and the installer, once each
}

TEST_F(SelfUpdateTest, AFileThatDoesNotMatchWhatWasPublishedIsDeleted) {
    const std::string bytes(64 * 1024, 'd');
    struct Case {
        const char* what;
        json asset;
        const char* failure;
    };
    const Case cases[] = {
        {"wrong digest", {{"digest", "sha256:" + std::string(64, '0')}},
         "Arquivo de atualização inválido (hash inválido). Baixe novamente."},
        {"no digest", {{"digest", nullptr}}, "Arquivo de atualização inválido (hash esperado inválido). Baixe novamente."},
        {"shorter than published", {{"size", bytes.size() + 10}},
         "Arquivo de atualização inválido (tamanho inválido). Baixe novamente."},
        {"longer than published", {{"size", bytes.size() - 10}}, "O arquivo baixado é maior que o publicado."},
    };
    auto& update = updater();
    for (const auto& c : cases) {
        publish(bytes, c.asset);
        check();
        m_failed.clear();
        m_completed.clear();
        update.download_update_async();
        wait_download();
        EXPECT_TRUE(m_completed.empty()) << c.what;
        ASSERT_EQ(m_failed.size(), 1U) << c.what;
        EXPECT_EQ(m_failed[0], c.failure) << c.what;
        EXPECT_TRUE(files_in_updates().empty()) << c.what;
        EXPECT_EQ(m_settings->get(key::update_downloaded_valid), false) << c.what;
    }
    // Nothing that failed can be installed; the page can still be opened.
    install();
    EXPECT_TRUE(m_launcher->installers.empty());
    update.on_update_menu_clicked();
    EXPECT_EQ(m_launcher->urls.size(), 1U);
}

TEST_F(SelfUpdateTest, NamesTheFileFromTheAddressOrTheVersion) {
    const json file = publish("z", json::object(), "v1.6.0");
    auto& update = updater();
    check();
    // An address whose last segment names no installer: the storage
    // address the download redirects to.
    m_settings->set(key::update_available_url,
                    m_standin.base_url() + "/_standin/releases/objects/" + file.at("id").get<std::string>());
    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_completed.size(), 1U) << (m_failed.empty() ? "" : m_failed[0]);
    EXPECT_EQ(fs::path(m_completed[0]).filename(), "MURMO-Setup-1.6.0.exe");

    m_settings->set(key::update_available_url, m_standin.base_url() + "/murmo-test/murmo/releases/download/v1.6.0/gone.exe");
    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_failed.size(), 1U);
    EXPECT_EQ(m_failed[0], "O servidor recusou o download (HTTP 404).");
    EXPECT_EQ(files_in_updates().size(), 2U);  // the first download and its signature
    EXPECT_TRUE(fs::exists(m_updates / "MURMO-Setup-1.6.0.exe.sig"));

    m_settings->set(key::update_available_url, "");
    m_settings->set(key::update_release_url, "https://example.test/release");
    update.download_update_async();
    EXPECT_EQ(m_notes.back(), (Note{"Atualização", "Link de download indisponível."}));
    EXPECT_EQ(m_launcher->urls, std::vector<std::string>{"https://example.test/release"});
}

TEST_F(SelfUpdateTest, InstallationStartsOnlyAValidatedFileAndQuits) {
    const std::string bytes(10000, 'i');
    publish(bytes);
    auto& update = updater();
    const std::string invalid = "Arquivo de atualização inválido. Baixe novamente.";
    // Every way it ends without the installer is told and reported to the
    // page as the last outcome.
    const auto told = [&](const std::string& text) {
        return !m_notes.empty() && m_notes.back() == Note{"Atualização", text} && !m_failed.empty() &&
               m_failed.back() == text;
    };

    install();
    EXPECT_TRUE(told("Nenhuma atualização baixada ainda."));

    check();
    update.download_update_async();
    wait_download();
    ASSERT_EQ(m_completed.size(), 1U);
    const fs::path path = m_completed[0];
    m_failed.clear();

    // Changed after the download.
    write_file(path, std::string(10000, 'X'));
    install();
    EXPECT_TRUE(told(invalid));
    EXPECT_EQ(m_settings->get(key::update_downloaded_valid), false);
    // Its signature replaced by one of another key.
    write_file(path, bytes);
    const std::string signature = read_file(update::signature_path(path));
    write_file(update::signature_path(path), stranger_key().sign(bytes));
    install();
    EXPECT_TRUE(told(invalid));
    write_file(update::signature_path(path), signature);
    // Of another version than the cached one: no digest to trust.
    m_settings->set(key::update_downloaded_version, "v9.9.8");
    install();
    EXPECT_TRUE(told(invalid));
    m_settings->set(key::update_downloaded_version, "v9.9.9");
    fs::remove(path);
    install();
    EXPECT_TRUE(told("Arquivo da atualização não encontrado. Baixe novamente."));
    EXPECT_TRUE(m_launcher->installers.empty());

    write_file(path, bytes);
    m_launcher->fail = true;
    install();
    EXPECT_TRUE(told("Não consegui abrir o instalador."));
    EXPECT_EQ(m_quits, 0);

    m_launcher->fail = false;
    m_failed.clear();
    install();
    EXPECT_EQ(m_notes.back(), (Note{"Atualização", "Abrindo instalador. O app vai fechar para atualizar."}));
    EXPECT_TRUE(m_failed.empty());
    EXPECT_EQ(m_launcher->installers.back(), path);
    EXPECT_EQ(m_quits, 0);  // not at once: the notification shows first
    EXPECT_TRUE(pump_until([&] { return m_quits == 1; }, 3s));
}

TEST_F(SelfUpdateTest, DebianPackagesUnaskedFromCheckToInstaller) {
    const fs::path package = make_package(m_tmp.path(), "9.9.9", 200000);
    const json file = m_standin.add_release_file_from_path(package.string());
    const json other = m_standin.add_release_file("another machine's");
    const std::string ours = release_key().private_pem;
    m_standin.set_releases(
        kOwner, kRepo,
        json::array({{{"tag_name", "v9.9.9"},
                      {"assets",
                       {{{"name", "MURMO-Setup-9.9.9.exe"}, {"file", other.at("id")}},
                        {{"name", "murmo_9.9.9_arm64.deb"}, {"file", other.at("id")}, {"signed_with", ours}},
                        {{"name", "murmo_9.9.9_amd64.deb"}, {"file", file.at("id")}, {"signed_with", ours}}}}}}));
    updater(update::InstallerFormat::debian_package, true);
    m_update->check_updates_async(true, false);
    ASSERT_TRUE(pump_until([&] { return m_quits == 1; }, 20s)) << (m_failed.empty() ? "" : m_failed[0]);
    const fs::path path = m_updates / "murmo_9.9.9_amd64.deb";
    EXPECT_EQ(m_launcher->installers, std::vector<fs::path>{path});
    EXPECT_EQ(read_file(path), read_file(package));
    EXPECT_TRUE(m_failed.empty());
}

// What a hostile release server may answer. None of it reaches the
// installer; a refusal is told in Portuguese, remembered for that offer (no
// second download) and leaves only the release page to open.
TEST_F(SelfUpdateTest, HostileReleasesAreNeverInstalled) {
    const fs::path good = make_package(m_tmp.path(), "9.9.9");
    const json good_file = m_standin.add_release_file_from_path(good.string());
    const json old_file = m_standin.add_release_file_from_path(make_package(m_tmp.path(), "0.0.1").string());
    const json junk = m_standin.add_release_file(std::string(update::kSignatureBytes, 'j'));
    const std::string deb = "murmo_9.9.9_amd64.deb";
    const auto asset_of = [&](const json& file, const json& extra = json::object()) {
        json entry = {{"name", deb}, {"file", file.at("id")}};
        entry.update(extra);
        return entry;
    };
    const std::string elsewhere = "http://198.51.100.7/" + deb;  // never asked: refused before
    const std::string ours = release_key().private_pem;
    // A release v9.9.9 (unless `extra` says otherwise) of these assets.
    const auto release = [](const json& assets, const json& extra = json::object()) {
        json out = {{"tag_name", "v9.9.9"}, {"assets", assets.is_array() ? assets : json::array({assets})}};
        out.update(extra);
        return out;
    };
    enum class Opens { page, nothing, installer };
    struct Case {
        const char* what;
        json release;
        std::string failure;
        bool told;        // also as a notification
        bool remembered;  // a second press downloads nothing
        Opens tray;       // what the tray's updates entry opens then
    };
    const std::vector<Case> cases = {
        {"unsigned", release({asset_of(good_file)}), kUnsigned, true, true, Opens::page},
        {"a bad signature", release({asset_of(good_file), {{"name", deb + ".sig"}, {"file", junk.at("id")}}}),
         kUnsigned, true, true, Opens::page},
        {"signed by another key", release({asset_of(good_file, {{"signed_with", stranger_key().private_pem}})}),
         kUnsigned, true, true, Opens::page},
        {"an older package in a newer tag",
         release({asset_of(old_file, {{"signed_with", ours}, {"name", "murmo_0.0.1_amd64.deb"}})}, {{"tag_name", "v99"}}),
         "O pacote baixado é da versão 0.0.1, que não é mais nova que a instalada (1.5.6). A atualização foi recusada.",
         true, true, Opens::page},
        {"a page on the disk", release({asset_of(good_file)}, {{"html_url", "file:///etc/passwd"}}), kUnsigned, true,
         true, Opens::nothing},
        {"an installer over http elsewhere",
         release({asset_of(good_file, {{"signed_with", ours}, {"browser_download_url", elsewhere}})}),
         "Link de download indisponível.", true, true, Opens::page},
        {"a redirect to http elsewhere", release({asset_of(good_file, {{"signed_with", ours}, {"redirect_to", elsewhere}})}),
         "Endereço de download recusado.", false, false, Opens::installer},
        {"a redirect to a file",
         release({asset_of(good_file, {{"signed_with", ours}, {"redirect_to", "file:///etc/passwd"}})}),
         "Endereço de download recusado.", false, false, Opens::installer},
    };
    auto& update = updater(update::InstallerFormat::debian_package);
    for (const auto& c : cases) {
        m_standin.set_releases(kOwner, kRepo, json::array({c.release}));
        check();
        m_notes.clear();
        m_failed.clear();
        m_completed.clear();
        m_launcher->urls.clear();
        update.download_update_async();
        wait_download();
        EXPECT_TRUE(m_completed.empty()) << c.what;
        EXPECT_EQ(m_failed, std::vector<std::string>{c.failure}) << c.what;
        EXPECT_EQ(noted({"Atualização", c.failure}), c.told) << c.what;
        EXPECT_TRUE(files_in_updates().empty()) << c.what;

        m_standin.clear_requests();
        update.download_update_async();
        wait_download();
        EXPECT_EQ(requests("object") == 0, c.remembered) << c.what;
        install();
        EXPECT_TRUE(m_launcher->installers.empty()) << c.what;

        m_launcher->urls.clear();
        update.on_update_menu_clicked();
        const std::string page = m_settings->get(key::update_release_url);
        const std::string address = m_settings->get(key::update_available_url);
        const std::vector<std::string> opened =
            c.tray == Opens::nothing ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.tray == Opens::page ? page : address};
        EXPECT_EQ(m_launcher->urls, opened) << c.what;
        for (const auto& url : m_launcher->urls) EXPECT_EQ(url.rfind(m_standin.base_url(), 0), 0U) << c.what << url;
    }

    // Nor is anything but a web address of this kind ever handed on.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "http://198.51.100.7/x", "/usr/bin/xterm"}) {
        EXPECT_FALSE(update.open_update_url(url)) << url;
    }
    EXPECT_TRUE(m_launcher->urls.empty() || m_launcher->urls.back().rfind(m_standin.base_url(), 0) == 0);
}

TEST_F(SelfUpdateTest, ATagWithMarkupIsPassedOnAsText) {
    const std::string tag = "v9.9.9<h1>x</h1><img src=\"file:///etc/passwd\">";
    publish("m", json::object(), tag);
    updater();
    check();
    EXPECT_EQ(m_settings->get(key::update_available_version), tag);
    EXPECT_EQ(m_notes, (std::vector<Note>{{"Atualização disponível",
                                           "Nova versão " + tag + " disponível. Abra o menu Atualizações."}}));
}

} // namespace
} // namespace murmo::test
