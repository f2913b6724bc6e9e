#pragma once

#include "core/app/signal_hubs.h"
#include "core/async/background_tasks.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "storage/settings.h"
#include "update/installer_file.h"
#include "update/release_check.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murmo::core {

struct SelfUpdateServices {
    storage::Settings& settings;
    UiDispatcher& dispatcher;
    std::shared_ptr<platform::HttpClient> http;
    std::unique_ptr<platform::DesktopLauncher> launcher;
    // The release repository; an empty owner or name turns checks off.
    update::ReleaseSource source;
    std::function<std::string()> app_version;
    // The folder installers are downloaded into; the data folder's
    // "updates" when empty.
    std::function<std::filesystem::path()> updates_dir;
    // Wall-clock seconds since the epoch; the system clock when empty.
    std::function<double()> clock;
    // Between the installer's start and the request to quit.
    std::chrono::milliseconds quit_delay{300};
    std::chrono::milliseconds download_connect_timeout{6000};
    std::chrono::milliseconds download_read_timeout{120000};
    // Without asking: a newer version found is downloaded, and a completed
    // download is installed (automation; the user normally presses both).
    bool install_when_downloaded = false;
};

// The controller's side of self-update: release checks in the background
// with their answer cached in the settings, the reminder of a newer version,
// the download of its installer and signature with progress, its
// validation (size and SHA-256 digest as published, the Ed25519 signature by
// the source's public key, its own version newer than the running one), and
// its start before the application quits. An offer without a valid
// signature is never installed, only its release page offered; one whose
// package is not newer is refused; both are remembered for that offer
// (storage::key::update_refused). Checks, the download and the last check
// before an installation run on workers and report through the
// dispatcher's `notify` and download signals; the installer is started on
// the main thread. Every way an asked-for download or installation ends
// without the installer starting (but a second press while the worker
// runs) emits update_download_failed with what the user reads, so a page
// showing "Baixando..." or "Abrindo instalador..." never keeps it.
class SelfUpdate {
public:
    explicit SelfUpdate(SelfUpdateServices services);
    // Waits for running checks and the download (the HTTP client's shutdown
    // ends their exchanges first).
    ~SelfUpdate();

    SelfUpdate(const SelfUpdate&) = delete;
    SelfUpdate& operator=(const SelfUpdate&) = delete;

    // The cached answer of the last check, as its readers use it.
    struct Cached {
        std::string version;
        std::string download_url;
        std::string release_url;
        std::string asset_id;
        std::uint64_t size = 0;
        std::string sha256;  // 64 characters, or empty
        std::string signature_url;
        std::string offer;  // update::offer_text of the release
    };
    Cached cached() const;

    // The reminder after `reminder`, an automatic check after `check`; on
    // the main thread's event loop. Nothing when updates are turned off.
    void schedule_startup(std::chrono::milliseconds reminder, std::chrono::milliseconds check);

    // Reminds of a cached newer version, at most every 12 hours per version.
    void notify_cached_update_available();
    // An automatic check: only when the interval since the last one passed.
    void check_updates_background() { check_updates_async(false, false); }
    // `force` ignores the interval; `open_if_available` opens the download
    // page of a newer version (and says so when there is none).
    void check_updates_async(bool force, bool open_if_available);
    // The tray's entry: opens the download page of a known newer version,
    // else runs a forced check that opens it.
    void on_update_menu_clicked();
    // Downloads the cached version's installer and its signature in the
    // background; an offer without a signature, or one refused before, is
    // not downloaded.
    void download_update_async();
    // Checks the downloaded installer once more in the background, then
    // starts it and quits.
    void install_downloaded_update();
    // False for an empty address, one is_allowed_update_address refuses, or
    // when no browser could be started.
    bool open_update_url(const std::string& url);

    // A download or the check before an installation runs.
    bool download_running() const { return m_download_running.load(); }
    // Waits until no check and no download runs (tests).
    void wait_idle();

private:
    double now() const;
    std::filesystem::path updates_dir() const;
    void notify(const std::string& title, const std::string& message) const;
    std::string running_version() const;
    update::InstallerTrust trust() const;
    // Tells the user and emits update_download_failed.
    void report_failure(const std::string& message) const;
    // The reason the cached offer was refused for, or empty.
    std::string refusal_reason(const Cached& cache, std::string* message = nullptr) const;
    void refuse(const Cached& cache, std::string_view reason, const std::string& message);
    // Takes the worker (a download, the check before an installation) for
    // a task that gives it back when it ends; false when it is busy.
    bool claim_worker();
    void run_check(bool open_if_available);
    void run_download(const Cached& cache);
    void finish_install(const std::filesystem::path& path, const update::InstallerCheck& check);
    void record_download(const Cached& cache, const std::filesystem::path& path);
    void set_downloaded_valid(bool valid);
    // The installer's address when it may be installed, else the release page.
    void open_download_page(const Cached& cache);

    SelfUpdateServices m_services;
    update::GitHubReleasesUpdateService m_service;

    // A download or the check before an installation runs.
    std::atomic<bool> m_download_running{false};

    QObject m_context;  // the main thread's receiver of queued work
    // The checks, the download and the check before an installation;
    // declared last, so they are joined before anything they use goes.
    BackgroundTasks m_tasks{"the self-update"};
};

} // namespace murmo::core
