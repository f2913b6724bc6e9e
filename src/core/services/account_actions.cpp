/*
 * Signs the user in, ends sessions, requests password resets, files support tickets and records
 * client events, using the backend clients and the stored settings. Sign-in, reset and ticket
 * calls do their work on the calling thread and hand back Portuguese text for the user. Events are
 * either posted to a sender or recorded directly, and both ways end in the same method, which
 * tries the server first and falls back to the outbox. One flag under m_events_lock refuses newly
 * posted events and cuts retry pauses short; the destructor raises it before it finishes the
 * sender.
 */
#include "core/services/account_actions.h"

#include "backend/repositories.h"
#include "base/text.h"
#include "core/core_log.h"
#include "storage/settings_keys.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace murmo::core {
namespace {

namespace key = storage::key;
using backend::Json;

constexpr const char* kNotConfigured = "Supabase não configurado (SUPABASE_URL/SUPABASE_ANON_KEY).";
// Part of kNotConfigured as well, so an exception that carries that text is recognised by
// mentions_missing_config(). Changing one of the two means changing the other.
constexpr const char* kNotConfiguredMarker = "SUPABASE_URL/SUPABASE_ANON_KEY";
constexpr const char* kSessionExpired = "Sessão expirada. Faça login novamente.";
constexpr std::size_t kEventMessageChars = 200;

// The words of an auth error answer: its description, else its message.
std::string error_description(const backend::SupabaseError& e) {
    const Json& payload = e.payload();
    if (!payload.is_object()) return {};
    // The order is the preference. A field that is missing, not a string or blank falls through to
    // the next: an error_description of " " with a message of "Invalid login credentials" gives
    // the message.
    for (const char* name : {"error_description", "message"}) {
        const auto it = payload.find(name);
        if (it != payload.end() && it->is_string()) {
            std::string text = base::trim(it->get<std::string>());
            if (!text.empty()) return text;
        }
    }
    return {};
}

bool is_invalid_credentials(const backend::SupabaseError& e) {
    // Compared in lower case and as a part of the text, so capitals or extra words around the
    // phrase do not matter.
    return base::utf8_to_lower(error_description(e)).find("invalid login credentials") != std::string::npos;
}

bool mentions_missing_config(const std::exception& e) {
    return std::string_view(e.what()).find(kNotConfiguredMarker) != std::string_view::npos;
}

// The kind of a failure, for log lines that must not carry its details.
std::string failure_kind(const std::exception_ptr& failure) {
    // Rethrowing is how the type behind the pointer is found, so the pointer must not be null. The
    // specific types come before std::exception, which would otherwise catch those derived from it
    // and lose their own names.
    try {
        std::rethrow_exception(failure);
    } catch (const backend::LoginRequiredError&) {
        return "LoginRequiredError";
    } catch (const backend::OfflineError&) {
        return "OfflineError";
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::exception& e) {
        return backend::failure_kind(e);
    } catch (...) {
        return "unknown";
    }
}

// The check of a fresh token against the user endpoint. A 401 is asked once
// more after `wait`; other failures of the first check are passing
// problems and let the sign-in go on. Returns the failure that ends it.
std::exception_ptr post_check(backend::SupabaseClient& client, const std::string& token,
                              const std::function<void(std::chrono::milliseconds)>& wait_for,
                              std::chrono::milliseconds wait) {
    try {
        client.auth_get_user(token);
        return nullptr;
    } catch (const backend::SupabaseError& e) {
        // Only a 401 leaves this try without returning, and so reaches the wait and the second
        // check.
        if (e.status_code() != 401) {
            log()->info("Login post-check skipped due transient Supabase error");
            return nullptr;
        }
    } catch (const backend::TransportError&) {
        log()->info("Login post-check skipped due transient network error");
        return nullptr;
    } catch (const std::exception&) {
        log()->info("Login post-check skipped due transient unexpected error");
        return nullptr;
    }
    wait_for(wait);
    try {
        client.auth_get_user(token);
        return nullptr;
    } catch (...) {
        // The second check has no passing problems: whatever it throws, a network error included,
        // goes back to the caller as the failure.
        return std::current_exception();
    }
}

// Picks the words for the sign-in page. It starts from the general text and replaces it only for a
// cause it recognises; the failure must not be null, as it is rethrown to be examined.
std::string login_failure_text(const std::exception_ptr& failure) {
    std::string text = "Falha ao entrar. Verifique seu e-mail e senha.";
    try {
        std::rethrow_exception(failure);
    } catch (const backend::SupabaseError& e) {
        if (is_invalid_credentials(e)) text = "E-mail ou senha inválidos.";
        // Tested last, so a missing configuration wins when both conditions hold.
        if (mentions_missing_config(e)) text = kNotConfigured;
    } catch (const std::exception& e) {
        if (mentions_missing_config(e)) text = kNotConfigured;
    } catch (...) {
        // Of no kind we know: the general text above.
        text = "Falha ao entrar. Verifique seu e-mail e senha.";
    }
    return text;
}

} // namespace

AccountActions::AccountActions(AccountServices services) : m_services(std::move(services)) {}

// Shutdown comes first, so post_client_event() can add nothing once the sender is being finished.
// The posted tasks hold a bare pointer to this object and must not outlive it.
AccountActions::~AccountActions() {
    shutdown();
    m_event_sender.finish();
}

void AccountActions::shutdown() {
    {
        // The flag changes under the lock the waiters use. Otherwise a waiter could test it, miss
        // the notification and sleep for its full time. Calling this twice, as an explicit
        // shutdown followed by the destructor does, changes nothing more.
        std::lock_guard lock(m_events_lock);
        m_events_stopping = true;
    }
    m_stopping_changed.notify_all();
}

// A pause that shutdown() ends early, and that returns at once when shutdown has already happened.
// The caller is not told which of the two ended it. The predicate also keeps spurious wake-ups
// from shortening the wait.
void AccountActions::wait_unless_stopping(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_events_lock);
    m_stopping_changed.wait_for(lock, wait, [this] { return m_events_stopping; });
}

void AccountActions::post_client_event(const std::string& event_type, const std::string& severity,
                                       const std::string& message, const Json& details) {
    // Held across the test and the post, so shutdown() cannot slip in between them. The task
    // captures copies of its arguments, since the caller's strings may be gone by the time it
    // runs.
    std::lock_guard lock(m_events_lock);
    if (m_events_stopping) return;
    m_event_sender.post([this, event_type, severity, message, details] {
        record_client_event(event_type, severity, message, details);
    });
}

std::string AccountActions::user_email_setting() const {
    return base::trim(m_services.settings.get(key::user_email));
}

std::string AccountActions::access_token() const {
    return m_services.clients.access_token();
}

// Turns a failed lookup into an empty id, which the callers here treat as having no user.
std::string AccountActions::current_user_id() const {
    try {
        return m_services.clients.current_user_id();
    } catch (const std::exception&) {
        return {};
    }
}

void AccountActions::record_client_event(const std::string& event_type, const std::string& severity,
                                         const std::string& message, const Json& details) {
    try {
        outbox::OutboxRepo* queue = m_services.outbox.repo();
        // Without an outbox the event is dropped before the direct send is even tried, and the
        // same goes for an event without a user id.
        if (queue == nullptr) return;
        const std::string user_id = current_user_id();
        if (user_id.empty()) return;
        const std::string device_id = m_services.get_device_id ? m_services.get_device_id() : std::string();
        const std::string version = m_services.get_app_version ? m_services.get_app_version() : std::string();
        Json record = Json::object();
        record["user_id"] = user_id;
        // Unknown device and version are written as null rather than as empty strings, while an
        // empty type or severity gets a default word.
        record["device_id"] = device_id.empty() ? Json(nullptr) : Json(device_id);
        record["app_version"] = version.empty() ? Json(nullptr) : Json(version);
        record["event_type"] = event_type.empty() ? std::string("unknown") : event_type;
        record["severity"] = severity.empty() ? std::string("error") : severity;
        // Sanitised before it is cut, so the prefix is taken from well-formed text.
        record["message"] = base::utf8_prefix(base::utf8_sanitize(message), kEventMessageChars);
        record["details"] = details.is_object() ? details : Json::object();

        const auto events = m_services.clients.client_events_repo();
        const std::string token = access_token();
        if (events && !token.empty()) {
            try {
                events->create_event(record, token);
                // A delivered event must not be queued too. Without a repository or a token, or
                // after a failed send, control reaches the queue below.
                return;
            } catch (...) {
                // Queued below for the worker.
                log()->debug("Client event {} queued: {}", event_type, base::current_exception_text());
            }
        }
        queue->add_client_event(record);
    } catch (...) {
        // Telemetry never reports its own failures to the user.
        log()->debug("Client event {} dropped: {}", event_type, base::current_exception_text());
    }
}

// Returns nothing on success, otherwise the text to show. Problems met on the way are thrown to
// the catch below, so that logging and the choice of words happen in one place.
std::optional<std::string> AccountActions::sign_in(const std::string& email, const std::string& password,
                                                   bool remember_me) {
    BackendClients& backend = m_services.clients;
    std::exception_ptr failure;
    try {
        if (!backend.client()) backend.rebuild();
        const auto auth = backend.auth_service();
        if (!auth) {
            // This text is not shown as it stands: login_failure_text() only searches it for the
            // configuration marker.
            const std::string why = backend.configuration_error();
            throw std::runtime_error(why.empty() ? std::string("Supabase não configurado.") : why);
        }
        backend.session_manager();
        backend.client_events_repo();

        backend::AuthSession session;
        try {
            session = auth->login(email, password, remember_me);
        } catch (const backend::SupabaseError& e) {
            // Rejected credentials get one more try after a pause; other errors go straight to the
            // outer catch. A second rejection goes there too, since nothing here catches it.
            if (!is_invalid_credentials(e)) throw;
            wait_unless_stopping(m_services.login_retry_wait);
            session = auth->login(email, password, remember_me);
        }
        // A login that throws nothing but brings a blank token still counts as failed, and there
        // is no point in checking such a token.
        if (base::trim(session.access_token).empty()) return "Falha ao entrar. Verifique e tente novamente.";

        failure = post_check(
            *auth->client(), session.access_token, [this](std::chrono::milliseconds wait) { wait_unless_stopping(wait); },
            m_services.post_check_retry_wait);
        if (!failure) return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    log()->warn("Login failed (app-level): {}", failure_kind(failure));
    return login_failure_text(failure);
}

std::optional<std::string> AccountActions::request_password_reset(const std::string& email) {
    BackendClients& backend = m_services.clients;
    try {
        auto auth = backend.auth_service();
        // A client without an auth service is given one rebuild; without a client the
        // configuration is taken to be missing and nothing is rebuilt.
        if (!auth) {
            if (!backend.client()) return kNotConfigured;
            backend.rebuild();
            auth = backend.auth_service();
            if (!auth) return kNotConfigured;
        }
        auth->request_password_reset(email, m_services.password_reset_url);
        return std::nullopt;
    } catch (const std::invalid_argument& e) {
        // The exception's own text goes to the user unchanged, so what is thrown as
        // invalid_argument on this path must be fit to show.
        return std::string(e.what());
    } catch (const backend::TransportError&) {
        return "Sem internet. Conecte-se e tente novamente.";
    } catch (const backend::SupabaseError& e) {
        log()->warn("Password reset failed: {}", failure_kind(std::current_exception()));
        if (mentions_missing_config(e)) return kNotConfigured;
        return "Não foi possível enviar o e-mail de recuperação agora.";
    } catch (...) {
        log()->warn("Password reset failed: {}", failure_kind(std::current_exception()));
        return "Não foi possível enviar o e-mail de recuperação agora.";
    }
}

void AccountActions::clear_session_tokens(bool keep_email) {
    // Two threads may find the session expired together; the lock makes the second wait until the
    // first has finished its changes.
    std::lock_guard one_at_a_time(m_clear_lock);
    storage::Settings& settings = m_services.settings;
    try {
        if (const auto auth = m_services.clients.auth_service()) {
            auth->logout(keep_email);
        } else {
            const std::string email = user_email_setting();
            // Both values are read before anything is overwritten, because the test below depends
            // on them. The address survives only if the caller wants it kept, the user chose to be
            // remembered and it is not blank: with keep_email true and remember_me false it is
            // erased.
            const bool remembered = settings.get(key::remember_me);
            settings.set(key::auth_token, "");
            if (!(keep_email && remembered && !email.empty())) settings.set(key::user_email, "");
            settings.set(key::remember_me, false);
            settings.save();
        }
    } catch (const std::exception& e) {
        log()->warn("Could not clear the session\n{}", e.what());
    }
}

// Reads the whole file and returns its last lines, or an empty string when it cannot be read. With
// max_lines 2, "a\nb\nc\n" splits into three lines, starts at index 1 and gives "b\nc"; the final
// newline adds no empty line.
std::string AccountActions::tail_text_file(const std::filesystem::path& path, std::size_t max_lines) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::ostringstream buffer;
        buffer << in.rdbuf();
        const std::string text = base::utf8_sanitize(buffer.str());
        // Views into `text`, which must stay alive and unchanged until the output is built.
        std::vector<std::string_view> lines;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        // The comparison guards the unsigned subtraction, which would wrap round for a file
        // shorter than max_lines.
        const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
        std::string out;
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (i > first) out += '\n';
            out += lines[i];
        }
        return base::trim(out);
    } catch (const std::exception&) {
        return {};
    }
}

// Trims each field itself, so it also accepts a request straight from the form. The log section,
// heading included, is left out when the tail is empty.
std::string AccountActions::compose_support_body(const SupportTicketRequest& request, const std::string& log_tail) {
    std::string body = "Contato:\nNome: " + base::trim(request.name) + "\nEmail: " + base::trim(request.email) +
                       "\nTelefone: " + base::trim(request.phone) + "\n\n" + base::trim(request.message);
    if (!log_tail.empty()) body += "\n\n---\nLOG (ultimas linhas):\n" + log_tail;
    return base::trim(body);
}

SupportTicketOutcome AccountActions::submit_support_ticket(const SupportTicketRequest& request) {
    // Filled by position, so the order here must match the order of the fields in
    // SupportTicketRequest.
    const SupportTicketRequest trimmed{base::trim(request.subject), base::trim(request.message),
                                       base::trim(request.name), base::trim(request.email),
                                       base::trim(request.phone)};
    if (trimmed.subject.empty() || trimmed.message.empty() || trimmed.name.empty() || trimmed.email.empty() ||
        trimmed.phone.empty()) {
        return {false, "Preencha nome, e-mail, telefone, assunto e mensagem."};
    }
    // Client, token and user id are checked in turn before the log is read, so each refusal names
    // its own cause and nothing has been sent.
    const auto client = m_services.clients.client();
    if (!client) return {false, "Supabase não configurado."};
    const std::string token = access_token();
    if (token.empty()) return {false, "Faça login para enviar."};
    const std::string user_id = current_user_id();
    if (user_id.empty()) return {false, "Sessão inválida. Faça login novamente."};

    const std::string body = compose_support_body(trimmed, tail_text_file(m_services.log_file));
    try {
        backend::SupportRepo repo(client);
        repo.create_ticket(Json{{"user_id", user_id}, {"subject", trimmed.subject}, {"message", body}}, token);
        return {true, "Enviado. Obrigado! Vamos analisar e responder."};
    } catch (const backend::SupabaseError& e) {
        log()->warn("Support ticket failed: {}", failure_kind(std::current_exception()));
        if (e.status_code() == 401) {
            // Recorded before the session is cleared, because an event without a user id is
            // dropped. It is recorded directly, not posted, so the attempt is over before the
            // tokens go.
            record_client_event("support_401", "error", "Support ticket 401 (invalid JWT)", Json::object());
            clear_session_tokens(true);
            // The address is read again after the clearing, so the callback gets what is left in
            // the settings, which may be nothing.
            if (m_services.session_ended) m_services.session_ended(kSessionExpired, user_email_setting());
            return {false, kSessionExpired};
        }
        return {false, "Não consegui enviar. Verifique sua internet e tente de novo."};
    } catch (...) {
        log()->warn("Support ticket failed: {}", failure_kind(std::current_exception()));
        return {false, "Não consegui enviar. Tente novamente."};
    }
}

} // namespace murmo::core
