#include "core/services/self_update.h"

#include "base/text.h"
#include "core/core_log.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"
#include "update/installer_download.h"
#include "update/installer_file.h"
#include "update/installer_signature.h"
#include "update/update_offer.h"
#include "update/web_address.h"

#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;
using Json = storage::Json;

constexpr double kShortestCheckInterval = 300;
constexpr double kReminderPause = 43200;  // 12 hours
constexpr std::size_t kStoredErrorChars = 200;

constexpr const char* kAvailableTitle = "Atualização disponível";
constexpr const char* kOpenTitle = "Atualização";
constexpr const char* kTitle = "Atualização";

std::string not_newer_message(const std::string& package, const std::string& running) {
    return "O pacote baixado é da versão " + package + ", que não é mais nova que a instalada (" + running +
           "). A atualização foi recusada.";
}

constexpr const char* kUnreadableVersionText =
    "Não consegui ler a versão do pacote baixado. A atualização foi recusada.";

std::string available_message(const std::string& version) {
    return "Nova versão " + version + " disponível. Abra o menu Atualizações.";
}

std::string trimmed(const storage::Settings& settings, const storage::Setting<std::string>& setting) {
    return base::trim(settings.get(setting));
}

// Less than `span` seconds since `then` (a time in the future counts as long
// past: a clock set back must not stop checks for as long as it jumped).
bool within(double now, double then, double span) {
    const double elapsed = now - then;
    return elapsed >= 0 && elapsed < span;
}

// Gives the worker back when the task that claimed it ends, however it ends.
struct WorkerClaim {
    std::atomic<bool>& running;
    ~WorkerClaim() { running.store(false); }
};

double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

SelfUpdate::SelfUpdate(SelfUpdateServices services)
    : m_services(std::move(services)), m_service(m_services.source, m_services.http) {
    if (!m_services.launcher) m_services.launcher = platform::make_desktop_launcher();
    if (m_services.install_when_downloaded) {
        QObject::connect(&m_services.dispatcher, &UiDispatcher::update_download_completed, &m_context,
                         [this](const QString&) { install_downloaded_update(); });
    }
}

SelfUpdate::~SelfUpdate() = default;

void SelfUpdate::wait_idle() {
    // A check that starts a download does so before it ends.
    while (!m_tasks.wait_idle(std::chrono::seconds(1))) {
    }
}

double SelfUpdate::now() const {
    return m_services.clock ? m_services.clock() : system_seconds();
}

fs::path SelfUpdate::updates_dir() const {
    return m_services.updates_dir ? m_services.updates_dir() : storage::get_updates_dir();
}

void SelfUpdate::notify(const std::string& title, const std::string& message) const {
    Q_EMIT m_services.dispatcher.notify(QString::fromStdString(title), QString::fromStdString(message));
}

SelfUpdate::Cached SelfUpdate::cached() const {
    const auto& settings = m_services.settings;
    Cached cache;
    cache.version = trimmed(settings, key::update_available_version);
    cache.download_url = trimmed(settings, key::update_available_url);
    cache.release_url = trimmed(settings, key::update_release_url);
    cache.asset_id = trimmed(settings, key::update_available_asset_id);
    cache.size = settings.get(key::update_available_asset_size);
    cache.sha256 = update::normalize_sha256(settings.get(key::update_available_asset_sha256));
    cache.signature_url = trimmed(settings, key::update_available_signature_url);
    cache.offer = settings.get(key::update_available_offer);
    return cache;
}

void SelfUpdate::schedule_startup(std::chrono::milliseconds reminder, std::chrono::milliseconds check) {
    try {
        if (!m_services.settings.get(key::updates_enabled)) return;
        QTimer::singleShot(reminder, &m_context, [this] { notify_cached_update_available(); });
        QTimer::singleShot(check, &m_context, [this] { check_updates_background(); });
    } catch (const std::exception& e) {
        log()->debug("Update timers not scheduled\n{}", e.what());
    }
}

void SelfUpdate::notify_cached_update_available() {
    auto& settings = m_services.settings;
    const std::string current = base::trim(m_services.app_version ? m_services.app_version() : "");
    const std::string version = cached().version;
    if (current.empty() || version.empty() || !update::is_newer_version(version, current)) return;
    const double reminded = settings.get(key::update_remind_at);
    if (trimmed(settings, key::update_remind_version) == version && reminded != 0 &&
        within(now(), reminded, kReminderPause)) {
        return;
    }
    settings.set(key::update_remind_version, version);
    settings.set(key::update_remind_at, now());
    settings.save();
    notify(kAvailableTitle, available_message(version));
}

void SelfUpdate::check_updates_async(bool force, bool open_if_available) {
    auto& settings = m_services.settings;
    if (!settings.get(key::updates_enabled)) return;
    // Without a release repository a check has nothing to ask.
    if (base::trim(m_services.source.owner).empty() || base::trim(m_services.source.repo).empty()) return;
    const double interval = std::max(kShortestCheckInterval, settings.get(key::update_check_interval_seconds));
    const double last = settings.get(key::update_last_checked_at);
    if (!force && last != 0 && within(now(), last, interval)) return;

    m_tasks.run([this, open_if_available] { run_check(open_if_available); });
}

void SelfUpdate::run_check(bool open_if_available) {
    auto& settings = m_services.settings;
    const std::string current = running_version();
    std::optional<update::UpdateInfo> info;
    try {
        info = m_service.check_latest(current);
    } catch (const std::exception& e) {
        log()->info("Update check failed: {}", e.what());
        settings.set(key::update_last_checked_at, now());
        settings.set(key::update_last_error, base::utf8_prefix(e.what(), kStoredErrorChars));
        settings.save();
        return;
    }
    if (!info) return;

    settings.set(key::update_last_checked_at, now());
    settings.set(key::update_available_version, info->latest_version);
    settings.set(key::update_available_url, info->download_url);
    settings.set(key::update_release_url, info->release_url);
    settings.set(key::update_available_asset_id, info->asset_id);
    settings.set(key::update_available_asset_size, info->asset_size);
    settings.set(key::update_available_asset_sha256, info->asset_sha256);
    settings.set(key::update_available_signature_url, info->signature_url);
    settings.set(key::update_available_offer, update::offer_text(*info));
    settings.set(key::update_last_error, "");
    settings.save();
    log()->info("Update check: latest {} (running {}){}", info->latest_version, current,
                info->available ? ", newer" : "");

    if (!info->available) {
        if (open_if_available) notify("Atualizações", "Você já está na última versão.");
        return;
    }

    const std::string downloaded_version = trimmed(settings, key::update_downloaded_version);
    const std::string downloaded_path = trimmed(settings, key::update_downloaded_path);
    bool valid = false;
    if (!downloaded_version.empty() && !downloaded_path.empty() && downloaded_version == info->latest_version) {
        try {
            valid = update::check_update_installer(storage::path_from_utf8(downloaded_path), info->asset_size,
                                                   info->asset_sha256, trust())
                        .valid();
        } catch (const std::exception&) {
            valid = false;
        }
    }
    set_downloaded_valid(valid);

    if (trimmed(settings, key::update_notified_version) != info->latest_version) {
        settings.set(key::update_notified_version, info->latest_version);
        settings.save();
        notify(kAvailableTitle, available_message(info->latest_version));
    }
    if (open_if_available) open_download_page(cached());
    if (m_services.install_when_downloaded) download_update_async();
}

void SelfUpdate::open_download_page(const Cached& cache) {
    // Only an installer that may be installed is opened directly; for any
    // other the release page tells what it is.
    const bool installable =
        !cache.download_url.empty() && !cache.signature_url.empty() && refusal_reason(cache).empty();
    notify(kOpenTitle, "Abrindo página para baixar...");
    if (!open_update_url(installable ? cache.download_url : cache.release_url)) {
        notify(kOpenTitle, "Não consegui abrir o link.");
    }
}

void SelfUpdate::on_update_menu_clicked() {
    const std::string current = running_version();
    const Cached cache = cached();
    if (!cache.version.empty() && !current.empty() && update::is_newer_version(cache.version, current)) {
        open_download_page(cache);
        return;
    }
    check_updates_async(true, true);
}

bool SelfUpdate::open_update_url(const std::string& url) {
    const std::string address = base::trim(url);
    if (address.empty()) return false;
    if (!update::is_allowed_update_address(address)) {
        log()->warn("Refused to open {} (only https, or http to this machine)", address);
        return false;
    }
    try {
        return m_services.launcher->open_url(address);
    } catch (const std::exception& e) {
        log()->warn("Could not open {}\n{}", address, e.what());
        return false;
    }
}

std::string SelfUpdate::running_version() const {
    return base::trim(m_services.app_version ? m_services.app_version() : "");
}

update::InstallerTrust SelfUpdate::trust() const {
    return {m_services.source.public_key, running_version(), m_services.source.installer.format};
}

void SelfUpdate::report_failure(const std::string& message) const {
    notify(kTitle, message);
    Q_EMIT m_services.dispatcher.update_download_failed(QString::fromStdString(message));
}

std::string SelfUpdate::refusal_reason(const Cached& cache, std::string* message) const {
    const auto refusal = update::refusal_of(m_services.settings.get(key::update_refused), cache.offer);
    if (!refusal) return {};
    if (message != nullptr) *message = refusal->message;
    return refusal->reason;
}

void SelfUpdate::refuse(const Cached& cache, std::string_view reason, const std::string& message) {
    log()->warn("Update {} refused ({}): {}", cache.version, reason, message);
    m_services.settings.set(key::update_refused,
                            Json{{"offer", cache.offer}, {"reason", std::string(reason)}, {"message", message}});
    m_services.settings.save();
}

bool SelfUpdate::claim_worker() {
    return !m_download_running.exchange(true);
}

void SelfUpdate::set_downloaded_valid(bool valid) {
    m_services.settings.set(key::update_downloaded_valid, valid);
    m_services.settings.save();
}

void SelfUpdate::download_update_async() {
    const Cached cache = cached();
    if (cache.download_url.empty()) {
        notify(kTitle, "Link de download indisponível.");
        Q_EMIT m_services.dispatcher.update_download_failed(QStringLiteral("Link de download indisponível."));
        if (!cache.release_url.empty()) open_update_url(cache.release_url);
        return;
    }
    std::string message;
    const std::string reason = refusal_reason(cache, &message);
    if (cache.signature_url.empty() || reason == update::kRefusedForSignature) {
        report_failure(std::string(update::kUnsignedText));
        return;
    }
    if (!reason.empty()) {
        report_failure(message.empty() ? std::string(kUnreadableVersionText) : message);
        return;
    }
    if (!claim_worker()) {
        notify(kTitle, "Download já em andamento.");
        return;
    }
    m_tasks.run([this, cache] {
        const WorkerClaim claim{m_download_running};
        run_download(cache);
    });
}

void SelfUpdate::run_download(const Cached& cache) {
    auto& dispatcher = m_services.dispatcher;
    const QString version = QString::fromStdString(cache.version);
    fs::path destination;
    std::error_code ec;
    const auto discard = [&] {
        fs::remove(destination, ec);
        fs::remove(update::signature_path(destination), ec);
    };
    try {
        destination = updates_dir() / storage::path_from_utf8(update::update_download_filename(
                                          cache.download_url, cache.version, m_services.source.installer.format));
        Q_EMIT dispatcher.update_download_started(version);
        Q_EMIT dispatcher.update_download_progress(-1);

        fs::create_directories(destination.parent_path(), ec);
        if (fs::exists(destination, ec)) {
            const auto check = update::check_update_installer(destination, cache.size, cache.sha256, trust());
            if (check.valid()) {
                record_download(cache, destination);
                Q_EMIT dispatcher.update_download_completed(QString::fromStdString(storage::path_to_utf8(destination)));
                return;
            }
            log()->warn("Cached update file invalid ({}): {}", check.reason(), storage::path_to_utf8(destination));
            discard();
            set_downloaded_valid(false);
        }

        update::DownloadRequest request;
        request.connect_timeout = m_services.download_connect_timeout;
        request.read_timeout = m_services.download_read_timeout;
        // The signature first: it is small, and without it nothing is kept.
        request.url = cache.signature_url;
        request.destination = update::signature_path(destination);
        request.expected_size = update::kSignatureBytes;
        update::download_installer(*m_services.http, request);

        request.url = cache.download_url;
        request.destination = destination;
        request.expected_size = cache.size;
        request.on_progress = [&dispatcher](int percent) { Q_EMIT dispatcher.update_download_progress(percent); };
        update::download_installer(*m_services.http, request);

        const auto check = update::check_update_installer(destination, cache.size, cache.sha256, trust());
        if (!check.valid()) {
            discard();
            switch (check.problem) {
            case update::InstallerProblem::no_signature:
            case update::InstallerProblem::bad_signature:
                refuse(cache, update::kRefusedForSignature, std::string(update::kUnsignedText));
                notify(kTitle, std::string(update::kUnsignedText));
                throw update::DownloadError(std::string(update::kUnsignedText));
            case update::InstallerProblem::unreadable_version:
                refuse(cache, update::kRefusedForVersion, kUnreadableVersionText);
                notify(kTitle, kUnreadableVersionText);
                throw update::DownloadError(kUnreadableVersionText);
            case update::InstallerProblem::not_newer: {
                const std::string message = not_newer_message(check.version, running_version());
                refuse(cache, update::kRefusedForVersion, message);
                notify(kTitle, message);
                throw update::DownloadError(message);
            }
            default:
                throw update::DownloadError("Arquivo de atualização inválido (" + std::string(check.reason()) +
                                            "). Baixe novamente.");
            }
        }
        record_download(cache, destination);
        Q_EMIT dispatcher.update_download_progress(100);
        Q_EMIT dispatcher.update_download_completed(QString::fromStdString(storage::path_to_utf8(destination)));
    } catch (const std::exception& e) {
        if (!destination.empty()) {
            fs::remove(update::partial_path(destination), ec);
            fs::remove(update::partial_path(update::signature_path(destination)), ec);
            // Without its installer a signature is of no use.
            if (!fs::exists(destination, ec)) fs::remove(update::signature_path(destination), ec);
        }
        try {
            set_downloaded_valid(false);
        } catch (const std::exception& stored) {
            log()->warn("The failed download could not be marked: {}", stored.what());
        }
        log()->warn("Update download failed\n{}", e.what());
        Q_EMIT dispatcher.update_download_failed(QString::fromStdString(base::utf8_prefix(e.what(), kStoredErrorChars)));
    }
}

void SelfUpdate::record_download(const Cached& cache, const fs::path& path) {
    auto& settings = m_services.settings;
    settings.set(key::update_downloaded_version, cache.version);
    settings.set(key::update_downloaded_path, storage::path_to_utf8(path));
    settings.set(key::update_downloaded_asset_id, cache.asset_id);
    settings.set(key::update_downloaded_valid, true);
    settings.set(key::update_downloaded_at, now());
    settings.save();  // a failed save is reported by the store and retried
}

void SelfUpdate::install_downloaded_update() {
    auto& settings = m_services.settings;
    const std::string path_text = trimmed(settings, key::update_downloaded_path);
    if (path_text.empty()) {
        report_failure("Nenhuma atualização baixada ainda.");
        return;
    }
    const fs::path path = storage::path_from_utf8(path_text);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        report_failure("Arquivo da atualização não encontrado. Baixe novamente.");
        return;
    }
    const Cached cache = cached();
    const bool same_version = trimmed(settings, key::update_downloaded_version) == cache.version;
    const std::uint64_t size = same_version ? cache.size : 0;
    const std::string sha256 = same_version ? cache.sha256 : std::string();
    if (!claim_worker()) {
        notify(kTitle, "Download já em andamento.");
        return;
    }
    // Reading and checking a large file takes a while: not on this thread.
    m_tasks.run(
        &m_context,
        [this, path, size, sha256] {
            const WorkerClaim claim{m_download_running};
            update::InstallerCheck check;
            try {
                check = update::check_update_installer(path, size, sha256, trust());
            } catch (const std::exception& e) {
                log()->warn("Could not validate the downloaded update\n{}", e.what());
                check.problem = update::InstallerProblem::unreadable_hash;
            }
            return check;
        },
        [this, path](const update::InstallerCheck& check) { finish_install(path, check); });
}

void SelfUpdate::finish_install(const fs::path& path, const update::InstallerCheck& check) {
    const std::string path_text = storage::path_to_utf8(path);
    if (!check.valid()) {
        log()->warn("Downloaded update invalid ({}): {}", check.reason(), path_text);
        set_downloaded_valid(false);
        if (check.problem == update::InstallerProblem::not_newer) {
            report_failure(not_newer_message(check.version, running_version()));
        } else if (check.problem == update::InstallerProblem::unreadable_version) {
            report_failure(kUnreadableVersionText);
        } else {
            report_failure("Arquivo de atualização inválido. Baixe novamente.");
        }
        return;
    }
    bool started = false;
    try {
        started = m_services.launcher->start_installer(path);
    } catch (const std::exception& e) {
        log()->warn("Installer start raised\n{}", e.what());
    }
    if (!started) {
        log()->warn("Failed to launch installer");
        report_failure("Não consegui abrir o instalador.");
        return;
    }
    log()->info("Installer started: {} (version {})", path_text, check.version);
    notify(kTitle, "Abrindo instalador. O app vai fechar para atualizar.");
    UiDispatcher* dispatcher = &m_services.dispatcher;
    QTimer::singleShot(m_services.quit_delay, &m_context, [dispatcher] { Q_EMIT dispatcher->quit_requested(); });
}

} // namespace murmo::core
