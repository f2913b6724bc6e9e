#pragma once

#include "backend/backend_errors.h"
#include "core/app/signal_hubs.h"
#include "core/services/backend_clients.h"
#include "outbox/outbox_repo.h"
#include "outbox/outbox_worker.h"
#include "storage/history.h"
#include "storage/settings.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace murmo::core {

// What a support request carries, as the support page collects it.
struct SupportTicketRequest {
    std::string subject;
    std::string message;
    std::string name;
    std::string email;
    std::string phone;
};

struct SupportTicketOutcome {
    bool sent = false;
    std::string text;  // what the page shows
};

// What the account actions work with; everything outlives them.
struct AccountServices {
    storage::Settings& settings;
    BackendClients& clients;
    UiDispatcher& dispatcher;
    // The outbox, or null while it could not be opened. Any thread.
    std::function<outbox::OutboxRepo*()> outbox;
    storage::TranscriptionHistory* history = nullptr;
    // The log file whose last lines go with a support request.
    std::filesystem::path log_file;
    // Where the link of a password-reset e-mail leads.
    std::string password_reset_url;
    std::function<std::string()> get_device_id;
    std::function<std::string()> get_app_version;
    // Main thread: the transcription path and the corrector follow the
    // account (the backend selection).
    std::function<void()> account_changed;
    // Main thread: brings the login page up, with the reason and the e-mail
    // to put in. Absent until a main window exists.
    std::function<void(const std::string& reason, const std::string& prefill_email)> show_login;
    // True while a dictation is recorded or transcribed; the outbox worker
    // starts no item then. May be null.
    std::shared_ptr<std::atomic<bool>> live_dictation;
    // Seconds between two polls of the outbox worker.
    int outbox_poll_seconds = 20;
    // Waits between sign-in attempts; tests shorten them.
    std::chrono::milliseconds login_retry_wait{800};
    std::chrono::milliseconds post_check_retry_wait{400};
};

// The account operations the windows ask for and the services need:
// sign-in, sign-out, password reset, support requests, best-effort
// telemetry that falls back to the outbox, and the start of the outbox
// worker. The operations the windows call answer with the text to show (or
// nothing on success) and never throw. Sign-in, password reset and support
// requests talk to the network and are called on a worker thread; sign-out
// only touches local storage. Views are only touched on the main thread.
class AccountActions {
public:
    // Constructed on the main thread, whose event loop runs what is posted.
    explicit AccountActions(AccountServices services);
    // Stops the outbox worker and the event sender.
    ~AccountActions();
    // Asks the background threads to end without waiting for them; events
    // not sent yet still go out (or into the outbox) before they do.
    void shutdown();

    AccountActions(const AccountActions&) = delete;
    AccountActions& operator=(const AccountActions&) = delete;

    // Any thread.
    std::string access_token() const;
    std::string current_user_id() const;
    // Best effort: sent at once when possible, else queued in the outbox,
    // else dropped. Any thread.
    void record_client_event(const std::string& event_type, const std::string& severity,
                             const std::string& message, const backend::Json& details = backend::Json());
    // The same on a sender thread of its own, in the order given: for
    // callers that must not wait for the network (the dictation).
    void post_client_event(const std::string& event_type, const std::string& severity, const std::string& message,
                           const backend::Json& details = backend::Json());
    void ensure_outbox_worker();
    outbox::OutboxWorker* outbox_worker();

    // Nothing on success, else the text for the login page. Worker thread.
    std::optional<std::string> login_from_ui(const std::string& email, const std::string& password, bool remember_me);
    std::optional<std::string> request_password_reset(const std::string& email);
    SupportTicketOutcome submit_support_ticket(const SupportTicketRequest& request);
    // Main thread.
    void logout_from_ui();

    // Forgets the session here without signing out at the backend. Any
    // thread; it waits for the secret store.
    void clear_session_tokens(bool keep_email = true);
    // The same on a thread of its own, for the main thread: the keyring may
    // be slow to answer. The backend selection follows when it is done.
    void clear_session_tokens_in_background(bool keep_email = true);
    // Posts the showing of the login page to the main thread. Any thread.
    void open_login_ui(const std::string& reason, const std::string& prefill_email = {});

    // The last lines of a text file, for support requests; "" when unreadable.
    static std::string tail_text_file(const std::filesystem::path& path, std::size_t max_lines = 200);
    // The body of a support request as it is sent.
    static std::string compose_support_body(const SupportTicketRequest& request, const std::string& log_tail);

private:
    void post(std::function<void()> task);
    std::string user_email_setting() const;
    outbox::OutboxRepo* outbox() const { return m_services.outbox ? m_services.outbox() : nullptr; }

    AccountServices m_services;
    // Lives on the main thread: what other threads post runs there.
    QObject m_main_context;
    std::mutex m_worker_lock;
    std::unique_ptr<outbox::OutboxWorker> m_worker;
    // Clearings of the session asked for on the main thread, one at a time.
    std::mutex m_clear_lock;
    std::jthread m_clearing;

    struct PendingEvent {
        std::string type;
        std::string severity;
        std::string message;
        backend::Json details;
    };
    void send_events();
    std::mutex m_events_lock;
    std::condition_variable m_events_ready;
    std::deque<PendingEvent> m_pending_events;
    bool m_events_stopping = false;
    std::thread m_event_sender;
};

} // namespace murmo::core
