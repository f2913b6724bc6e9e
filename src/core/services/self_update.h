#pragma once

#include "core/app/signal_hubs.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "storage/settings.h"
#include "update/release_check.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// the download of its installer with progress, its validation by size and
// SHA-256 digest, and its start before the application quits. Checks and
// the download run on threads of their own and report through the
// dispatcher's `notify` and download signals; installation runs on the
// calling (main) thread.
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
    // Downloads the cached version's installer in the background.
    void download_update_async();
    // Starts the downloaded installer, once it validated, and quits.
    void install_downloaded_update();
    // False for an empty address or when no browser could be started.
    bool open_update_url(const std::string& url);

    bool download_running() const { return m_download_running.load(); }
    // Waits until no check and no download runs (tests).
    void wait_idle();

private:
    double now() const;
    std::filesystem::path updates_dir() const;
    void notify(const std::string& title, const std::string& message) const;
    void run_check(bool open_if_available);
    void run_download(const Cached& cache);
    void record_download(const Cached& cache, const std::filesystem::path& path);
    void set_downloaded_valid(bool valid);
    void open_download_page(const std::string& url, const std::string& release_url);
    void join_finished_checks();

    SelfUpdateServices m_services;
    update::GitHubReleasesUpdateService m_service;

    struct CheckThread {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::mutex m_checks_mutex;
    std::vector<CheckThread> m_checks;

    // Guards the test whether a download runs and the thread's registration.
    std::mutex m_download_mutex;
    std::atomic<bool> m_download_running{false};
    std::thread m_download;

    QObject m_context;  // the main thread's receiver of queued work
};

} // namespace murmo::core
