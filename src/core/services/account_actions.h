#pragma once

#include "backend/backend_errors.h"
#include "base/serial_worker.h"
#include "core/services/backend_clients.h"
#include "core/services/outbox_service.h"
#include "storage/settings.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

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
    // The offline queue that telemetry falls back to.
    OutboxService& outbox;
    // The log file whose last lines go with a support request.
    std::filesystem::path log_file;
    // Where the link of a password-reset e-mail leads.
    std::string password_reset_url;
    std::function<std::string()> get_device_id;
    std::function<std::string()> get_app_version;
    // Any thread: the session was forgotten because the server refused it;
    // the login page comes up with the reason and the e-mail to put in, and
    // the services follow.
    std::function<void(const std::string& reason, const std::string& email)> session_ended;
    // Waits between sign-in attempts; tests shorten them.
    std::chrono::milliseconds login_retry_wait{800};
    std::chrono::milliseconds post_check_retry_wait{400};
};

// The account operations behind the session and the windows: sign-in,
// password reset, forgetting the session, support requests and best-effort
// telemetry that falls back to the outbox. The ones that talk to the
// network or the secret store are called on worker threads; they answer
// with the text to show (or nothing on success) and never throw. The input
// reaches them checked (SessionFlow checks it).
class AccountActions {
public:
    explicit AccountActions(AccountServices services);
    // Sends the events still queued (or puts them in the outbox), then ends
    // the event sender.
    ~AccountActions();
    // Takes no more events; those queued still go out (or into the outbox).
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

    // Nothing on success, else the text for the login page. Worker thread.
    std::optional<std::string> sign_in(const std::string& email, const std::string& password, bool remember_me);
    std::optional<std::string> request_password_reset(const std::string& email);
    SupportTicketOutcome submit_support_ticket(const SupportTicketRequest& request);

    // Forgets the session here without signing out at the backend. Any
    // thread, one at a time; it waits for the secret store.
    void clear_session_tokens(bool keep_email = true);

    // The last lines of a text file, for support requests; "" when unreadable.
    static std::string tail_text_file(const std::filesystem::path& path, std::size_t max_lines = 200);
    // The body of a support request as it is sent.
    static std::string compose_support_body(const SupportTicketRequest& request, const std::string& log_tail);

private:
    std::string user_email_setting() const;
    // Waits between sign-in attempts; cut short by shutdown().
    void wait_unless_stopping(std::chrono::milliseconds wait);

    AccountServices m_services;
    // Clearings of the session, one at a time.
    std::mutex m_clear_lock;

    // Events posted for the sender; none are taken once stopping.
    std::mutex m_events_lock;
    std::condition_variable m_stopping_changed;
    bool m_events_stopping = false;
    // Last: it sends what is queued before the rest goes.
    base::SerialWorker m_event_sender;
};

} // namespace murmo::core
