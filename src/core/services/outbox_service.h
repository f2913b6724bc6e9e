#pragma once

#include "backend/backend_errors.h"
#include "core/app/signal_hubs.h"
#include "core/services/backend_clients.h"
#include "outbox/outbox_repo.h"
#include "outbox/outbox_worker.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "storage/settings.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmo::core {

// What the outbox is opened and delivered with; everything outlives it.
struct OutboxServices {
    storage::Settings& settings;
    BackendClients& clients;
    UiDispatcher& dispatcher;
    // "outbox.enc" and "outbox_audio" in the data folder when absent.
    std::optional<std::filesystem::path> queue_file;
    std::optional<std::filesystem::path> audio_dir;
    storage::LocalCryptoOptions crypto;
    storage::TranscriptionHistory* history = nullptr;
    std::function<std::string()> get_device_id;
    std::function<std::string()> get_app_version;
    // Telemetry of the worker (event type, severity, message, details).
    std::function<void(const std::string&, const std::string&, const std::string&, const backend::Json&)>
        record_event;
    // True while a dictation is recorded or transcribed; the worker starts
    // no item then. May be null.
    std::shared_ptr<std::atomic<bool>> live_dictation;
    // Seconds between two polls of the worker.
    int poll_seconds = 20;
};

// The one owner of the offline queue and of the worker that delivers it.
// The queue is opened on the main thread, and again after a failure once
// protected storage is ready; everyone else asks for it here.
class OutboxService {
public:
    explicit OutboxService(OutboxServices services);
    // Ends the worker, then closes the queue.
    ~OutboxService();

    OutboxService(const OutboxService&) = delete;
    OutboxService& operator=(const OutboxService&) = delete;

    // Opens the queue unless it is open; true when it is. Main thread.
    bool open();
    // The queue, or null while it could not be opened. Any thread.
    outbox::OutboxRepo* repo() const { return m_repo_ptr.load(); }

    // Starts the worker when the queue, protected storage and the backend
    // are there and no worker runs. Any thread.
    void ensure_worker();
    outbox::OutboxWorker* worker();
    // Asks the worker to stop without waiting for it.
    void shutdown();
    // Stops the worker and waits for it.
    void end_worker();

private:
    OutboxServices m_services;
    std::unique_ptr<outbox::OutboxRepo> m_repo;
    // Read by other threads; set once, on the main thread.
    std::atomic<outbox::OutboxRepo*> m_repo_ptr{nullptr};
    std::mutex m_worker_lock;
    std::unique_ptr<outbox::OutboxWorker> m_worker;
};

} // namespace murmo::core
