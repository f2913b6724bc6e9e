#include "core/services/outbox_service.h"

#include "core/core_log.h"
#include "storage/paths.h"

#include <QString>

#include <stdexcept>

namespace murmo::core {

OutboxService::OutboxService(OutboxServices services) : m_services(std::move(services)) {}

OutboxService::~OutboxService() {
    end_worker();
    m_repo_ptr.store(nullptr);
    m_repo.reset();
}

bool OutboxService::open() {
    if (m_repo) return true;
    try {
        outbox::OutboxOptions options;
        options.queue_file = m_services.queue_file ? *m_services.queue_file : storage::get_outbox_path();
        options.audio_dir = m_services.audio_dir ? *m_services.audio_dir : storage::get_outbox_audio_dir();
        options.crypto = m_services.crypto;
        m_repo = std::make_unique<outbox::OutboxRepo>(std::move(options));
        m_repo_ptr.store(m_repo.get());
        return true;
    } catch (const std::exception& e) {
        // Tried again once protected storage is ready.
        log()->debug("Outbox not available yet\n{}", e.what());
        return false;
    }
}

outbox::OutboxWorker* OutboxService::worker() {
    std::lock_guard lock(m_worker_lock);
    return m_worker.get();
}

void OutboxService::shutdown() {
    std::lock_guard lock(m_worker_lock);
    if (m_worker) m_worker->stop();
}

void OutboxService::end_worker() {
    std::unique_ptr<outbox::OutboxWorker> worker;
    {
        std::lock_guard lock(m_worker_lock);
        worker = std::move(m_worker);
    }
    if (worker) worker->stop();
    worker.reset();
}

void OutboxService::ensure_worker() {
    try {
        outbox::OutboxRepo* queue = repo();
        if (queue == nullptr) return;
        if (!m_services.settings.is_security_ready()) return;
        BackendClients& backend = m_services.clients;
        const auto client = backend.client();
        const auto auth = backend.auth_service();
        const auto edge = backend.edge_transcriber();
        if (!client || !auth || !edge) return;
        auto session = backend.session_manager();
        auto events = backend.client_events_repo();

        std::lock_guard lock(m_worker_lock);
        if (m_worker && m_worker->running()) return;

        outbox::OutboxWorkerOptions options;
        options.outbox = queue;
        options.session = std::move(session);
        options.edge_transcriber = edge;
        options.client_events = std::move(events);
        options.get_device_id = m_services.get_device_id;
        options.get_app_version = m_services.get_app_version;
        if (storage::TranscriptionHistory* history = m_services.history) {
            options.history_add = outbox::add_to_history(*history);
            options.history_update_corrected = [history](const std::string& id, const std::string& corrected) {
                history->update_corrected_by_transcription_id(id, corrected);
            };
        } else {
            options.history_add = [](const outbox::DeliveredTranscription&) -> bool {
                throw std::runtime_error("the history is not available");
            };
        }
        UiDispatcher* dispatcher = &m_services.dispatcher;
        options.notify = [dispatcher](const std::string& title, const std::string& message) {
            Q_EMIT dispatcher->notify(QString::fromStdString(title), QString::fromStdString(message));
        };
        options.record_event = m_services.record_event;
        options.current_account = [&backend] { return backend.signed_in_account(); };
        if (const auto live = m_services.live_dictation) {
            options.live_dictation_active = [live] { return live->load(); };
        }
        options.poll_seconds = m_services.poll_seconds;
        // A worker whose thread ended is replaced; one that runs stays.
        m_worker = std::make_unique<outbox::OutboxWorker>(std::move(options));
        m_worker->start();
    } catch (const std::exception& e) {
        log()->warn("Failed to start outbox worker\n{}", e.what());
    }
}

} // namespace murmo::core
