#include "outbox/outbox_worker.h"

#include "backend/backend_errors.h"
#include "backend/jwt.h"
#include "base/logging.h"
#include "base/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

namespace murmo::outbox {
namespace {

constexpr int kMinPollSeconds = 5;
constexpr int kRoundSize = 5;
constexpr double kBackoffBaseSeconds = 15.0;
constexpr double kBackoffMaxSeconds = 1800.0;
constexpr double kSignInRetrySeconds = 600.0;
// Far beyond the item's time-to-live: it is never due again.
constexpr double kUpgradeHoldSeconds = 999999.0;
constexpr double kSignInNoticeSeconds = 60.0;
constexpr int kTokenMinTtlSeconds = 60;
constexpr double kPostprocessTimeoutSeconds = 60.0;
// A queued recording of 16 kHz, 16-bit mono audio: bytes per second.
constexpr double kWavBytesPerSecond = 32000.0;

constexpr const char* kSignInTitle = "Sessão expirada";
constexpr const char* kSignInMessage = "Faça login novamente para continuar.";
constexpr const char* kUpgradeTitle = "Atualização obrigatória";
constexpr const char* kUpgradeTranscribeMessage = "Atualize o app para continuar enviando transcrições.";
constexpr const char* kUpgradePostprocessMessage = "Atualize o app para concluir pós-processamento.";
constexpr const char* kReadyTitle = "Transcrição pronta";
constexpr const char* kReadyMessage = "Sua transcrição offline ficou pronta e foi salva no histórico.";
constexpr const char* kWriteFailedTitle = "Fila offline";
constexpr const char* kWriteFailedMessage =
    "Não conseguimos gravar a fila offline no disco. Suas gravações continuam guardadas; "
    "tentaremos de novo em instantes. Verifique se o disco está cheio.";
// Failures that end when the connection comes back: after a delivery these
// items are due at once instead of waiting out their backoff.
const std::vector<std::string> kConnectionCodes = {"offline", "timeout", "offline_refresh"};
// How often the worker looks again whether the live dictation is over.
constexpr double kLivePollSeconds = 0.2;
constexpr double kHistoryRetrySeconds = 15.0;

// A write of the queue failed; ends the round.
class QueueWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr auto log = &base::component_logger<"outbox.worker">;

double system_epoch_seconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

// The codes an item's last_error gets; text only when written.
enum class ErrorCode {
    login_required,       // no usable session before the call
    login_required_401,   // a 401, and the refresh says the session is gone
    offline,              // no connection, or the call was cut off
    offline_refresh,      // a 401, and the refresh could not reach the server
    transient_401,        // a 401 again right after a successful refresh
    timeout,              // no answer in time
    unexpected,           // anything else
    upgrade_required,     // this client is too old for the server
    supabase,             // an error status; followed by the status
};

std::string code_text(ErrorCode code, std::optional<int> status = std::nullopt) {
    switch (code) {
        case ErrorCode::login_required: return "login_required";
        case ErrorCode::login_required_401: return "401_login_required";
        case ErrorCode::offline: return "offline";
        case ErrorCode::offline_refresh: return "offline_refresh";
        case ErrorCode::transient_401: return "401_transient";
        case ErrorCode::timeout: return "timeout";
        case ErrorCode::unexpected: return "unexpected";
        case ErrorCode::upgrade_required: return "upgrade_required";
        case ErrorCode::supabase: return "supabase_" + (status ? std::to_string(*status) : std::string("none"));
    }
    return "unexpected";
}

// How a backend call failed.
struct CallError {
    enum class Kind {
        status,        // SupabaseError, with or without a status
        read_timeout,  // ReadTimeoutError
        transport,     // any other TransportError
        other,
    };
    Kind kind = Kind::other;
    std::optional<int> status;

    bool is_status(int wanted) const { return kind == Kind::status && status == wanted; }
};

// Runs the call; nothing when it succeeded.
std::optional<CallError> run_call(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const backend::SupabaseError& e) {
        return CallError{CallError::Kind::status, e.status_code()};
    } catch (const backend::ReadTimeoutError&) {
        return CallError{CallError::Kind::read_timeout, std::nullopt};
    } catch (const backend::TransportError&) {
        return CallError{CallError::Kind::transport, std::nullopt};
    } catch (...) {
        return CallError{CallError::Kind::other, std::nullopt};
    }
}

// The code a failure is retried with. Events make no difference between a
// slow answer and none at all; recordings do.
ErrorCode code_for(const CallError& error, bool timeouts_apart) {
    switch (error.kind) {
        case CallError::Kind::status: return ErrorCode::supabase;
        case CallError::Kind::read_timeout: return timeouts_apart ? ErrorCode::timeout : ErrorCode::offline;
        case CallError::Kind::transport: return ErrorCode::offline;
        case CallError::Kind::other: return ErrorCode::unexpected;
    }
    return ErrorCode::unexpected;
}

std::string_view type_name(const OutboxItem& item) { return item.type ? to_text(*item.type) : item.type_text; }

// A non-blank text member, or the fallback.
std::string text_or(const Json& payload, const char* name, const char* fallback) {
    const auto it = payload.find(name);
    if (it != payload.end() && it->is_string() && !base::trim(it->get<std::string>()).empty()) {
        return it->get<std::string>();
    }
    return fallback;
}

std::string trimmed_text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return base::trim(it->get<std::string>());
}

std::optional<double> number_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The value as a condition: false for null, false, 0, "", [] and {}.
bool truth_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return false;
}

std::string call_text(const std::function<std::string()>& get) {
    if (!get) return {};
    try {
        return get();
    } catch (const std::exception& e) {
        log()->warn("Outbox worker could not read a local value: {}", e.what());
        return {};
    }
}

backend::TranscribeOptions transcribe_options(const Json& payload, std::size_t wav_size, std::string device_id) {
    backend::TranscribeOptions options;
    options.language = text_or(payload, "language", "pt");
    options.model = text_or(payload, "model", "whisper-large-v3-turbo");
    options.correct = truth_value(payload.value("correct", Json()));
    options.correction_style = text_or(payload, "correction_style", "neutro");
    options.format_mode = text_or(payload, "format_mode", "balanced");
    options.domain_profile = text_or(payload, "domain_profile", "none");
    const std::string corrector = trimmed_text(payload, "corrector_model");
    if (!corrector.empty()) options.corrector_model = corrector;
    device_id = base::trim(device_id);
    if (!device_id.empty()) options.device_id = std::move(device_id);
    options.metadata = Json{{"queued", true}};
    const double duration =
        number_member(payload, "duration_seconds").value_or(static_cast<double>(wav_size) / kWavBytesPerSecond);
    options.request_timeout_seconds = std::max(45.0, std::min(240.0, 20.0 + 3.0 * duration));
    return options;
}

// The first non-empty of the members, trimmed.
std::string first_text(const Json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = object.find(name);
        if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) {
            return base::trim(it->get<std::string>());
        }
    }
    return {};
}

} // namespace

std::function<bool(const DeliveredTranscription&)> add_to_history(storage::TranscriptionHistory& history) {
    return [&history](const DeliveredTranscription& done) {
        storage::HistoryAddition addition;
        addition.original = done.original;
        addition.corrected = done.corrected;
        addition.duration_seconds = done.duration_seconds;
        addition.transcription_id = done.transcription_id;
        if (!done.outbox_id.empty()) addition.outbox_id = done.outbox_id;
        addition.recorded_at = done.recorded_at;
        if (!history.add(addition).added) log()->info("The history already holds outbox item {}", done.outbox_id);
        // Written, or only in memory until a save succeeds.
        return !history.has_unsaved_changes() || history.flush();
    };
}

struct OutboxWorker::Delivery {
    enum class Result {
        delivered,  // the call succeeded, first or after the refresh
        settled,    // no token, no refresh or a second 401: the item is rescheduled
        failed,     // another failure, see `error`
    };
    Result result = Result::settled;
    CallError error;
    bool after_refresh = false;
    // A 401 whose refresh gave no token (the item is rescheduled).
    bool refresh_failed = false;
    // A 401 again after the refresh (the item is rescheduled).
    bool still_401 = false;
};

OutboxWorker::OutboxWorker(OutboxWorkerOptions options) : m_options(std::move(options)) {
    m_options.poll_seconds = std::max(kMinPollSeconds, m_options.poll_seconds);
    m_options.item_pause_seconds = std::max(0.0, m_options.item_pause_seconds);
}

OutboxWorker::~OutboxWorker() {
    // Every wait ends at once, and the round ends before its next item.
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void OutboxWorker::start() {
    std::lock_guard lock(m_wait_lock);
    if (m_thread.joinable()) return;
    m_running = true;
    m_thread = std::jthread([this] { run_forever(); });
}

void OutboxWorker::stop() {
    {
        std::lock_guard lock(m_wait_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

void OutboxWorker::wake() {
    {
        std::lock_guard lock(m_wait_lock);
        m_woken = true;
    }
    m_wake.notify_all();
}

bool OutboxWorker::running() const { return m_running; }

double OutboxWorker::now() const { return m_options.clock ? m_options.clock() : system_epoch_seconds(); }

bool OutboxWorker::wait(double seconds, bool wakeable) {
    std::unique_lock lock(m_wait_lock);
    m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_stop || (wakeable && m_woken); });
    if (wakeable) m_woken = false;
    return !m_stop;
}

double OutboxWorker::backoff_seconds(int attempts) {
    if (attempts < 0) attempts = 0;
    // 15 s doubled per attempt reaches the cap at the seventh.
    if (attempts >= 7) return kBackoffMaxSeconds;
    return std::min(kBackoffMaxSeconds, std::ldexp(kBackoffBaseSeconds, attempts));
}

void OutboxWorker::run_forever() {
    m_running = true;
    log()->info("OutboxWorker started (poll={}s)", m_options.poll_seconds);
    while (!m_stop) {
        try {
            if (run_once() == 0) wait(m_options.poll_seconds, true);
        } catch (const QueueWriteError& e) {
            log()->warn("OutboxWorker loop error: {}", e.what());
            wait(m_options.poll_seconds, true);
        } catch (const std::exception& e) {
            log()->warn("OutboxWorker loop error: {}", e.what());
            wait(m_options.poll_seconds, true);
        } catch (...) {
            log()->warn("OutboxWorker loop error: unknown failure");
            wait(m_options.poll_seconds, true);
        }
    }
    log()->info("OutboxWorker stopped");
    m_running = false;
}

int OutboxWorker::run_once() {
    OutboxRepo& outbox = *m_options.outbox;
    outbox.prune_expired();
    std::optional<std::string> account;
    if (m_options.current_account) account = base::trim(call_text(m_options.current_account));
    const std::vector<OutboxItem> due = outbox.list_due(now(), kRoundSize, account);
    int processed = 0;
    // A recording that stays behind holds back the younger ones of the round.
    bool recording_held = false;
    for (const OutboxItem& item : due) {
        if (m_stop) break;
        if (processed > 0 && !wait(m_options.item_pause_seconds, false)) break;
        if (!wait_for_live_dictation()) break;
        const bool recording = item.type == OutboxItemType::edge_transcribe;
        if (recording && recording_held) continue;
        if (recording && !item.id.empty()) {
            if (!send_recording(item)) recording_held = true;
        } else {
            process_item(item);
        }
        ++processed;
    }
    if (processed > 0) m_write_failure_told = false;
    return processed;
}

void OutboxWorker::process_item(const OutboxItem& item) {
    if (item.id.empty() || !item.type) return;
    switch (*item.type) {
        case OutboxItemType::client_event: send_client_event(item); return;
        case OutboxItemType::edge_transcribe: send_recording(item); return;
        case OutboxItemType::edge_postprocess: send_postprocess(item); return;
    }
}

bool OutboxWorker::wait_for_live_dictation() {
    if (!m_options.live_dictation_active) return !m_stop;
    bool announced = false;
    while (!m_stop && m_options.live_dictation_active()) {
        if (!announced) log()->debug("Outbox worker waits for the dictation in progress");
        announced = true;
        if (!wait(kLivePollSeconds, false)) return false;
    }
    return !m_stop;
}

// --- one delivery, with one 401 recovery -----------------------------------

OutboxWorker::Delivery OutboxWorker::deliver(const OutboxItem& item, const char* still_401_warning,
                                             const std::function<void(const std::string& token)>& call) {
    Delivery delivery;
    std::string token;
    try {
        token = m_options.session->ensure_fresh_access_token(kTokenMinTtlSeconds);
    } catch (const backend::LoginRequiredError&) {
        sign_in_notice();
        retry_after_sign_in(item, code_text(ErrorCode::login_required));
        return delivery;
    } catch (const backend::OfflineError&) {
        retry_later(item, code_text(ErrorCode::offline));
        return delivery;
    }
    if (!item.account.empty()) {
        // Sent only with its own user's token: after a switch of account it
        // waits for that user (or its time-to-live), untouched.
        const auto claims = backend::jwt_claims(backend::strip_bearer(token));
        const std::string subject = claims && claims->is_object() ? trimmed_text(*claims, "sub") : std::string();
        if (!subject.empty() && subject != item.account) {
            log()->info("Outbox item {} belongs to another account; it waits", item.id);
            return delivery;
        }
    }

    auto error = run_call([&] { call(token); });
    if (!error) {
        delivery.result = Delivery::Result::delivered;
        return delivery;
    }
    if (!error->is_status(401)) {
        delivery.result = Delivery::Result::failed;
        delivery.error = *error;
        return delivery;
    }

    // The server refused the token: a new one, and the same call once more.
    try {
        token = m_options.session->force_refresh_access_token(true);
    } catch (const backend::LoginRequiredError&) {
        delivery.refresh_failed = true;
        sign_in_notice();
        retry_after_sign_in(item, code_text(ErrorCode::login_required_401));
        return delivery;
    } catch (const backend::OfflineError&) {
        delivery.refresh_failed = true;
        retry_later(item, code_text(ErrorCode::offline_refresh));
        return delivery;
    }

    delivery.after_refresh = true;
    error = run_call([&] { call(token); });
    if (!error) {
        delivery.result = Delivery::Result::delivered;
        return delivery;
    }
    if (error->is_status(401)) {
        // A token the server has just issued: its trouble is passing, the session is fine.
        log()->warn("{}", still_401_warning);
        delivery.still_401 = true;
        retry_later(item, code_text(ErrorCode::transient_401));
        return delivery;
    }
    delivery.result = Delivery::Result::failed;
    delivery.error = *error;
    return delivery;
}

// --- the three kinds of item ------------------------------------------------

void OutboxWorker::send_client_event(const OutboxItem& item) {
    if (!item.payload.is_object() || item.payload.empty()) {
        drop(item);
        return;
    }
    Json row = item.payload;
    if (!row.contains("device_id")) row["device_id"] = call_text(m_options.get_device_id);
    if (!row.contains("app_version")) row["app_version"] = call_text(m_options.get_app_version);

    const Delivery delivery =
        deliver(item, "Client event still returned 401 after refresh; treating as transient backend auth issue",
                [&](const std::string& token) { m_options.client_events->create_event(row, token); });
    switch (delivery.result) {
        case Delivery::Result::delivered: drop(item); return;
        case Delivery::Result::settled: return;
        case Delivery::Result::failed:
            if (delivery.error.is_status(403)) {
                // The row rules refuse it for this user: no retry changes that.
                log()->warn("Outbox event {} refused by the server (403); removing it", item.id);
                drop(item);
                return;
            }
            retry_later(item, code_text(code_for(delivery.error, false), delivery.error.status));
            return;
    }
}

bool OutboxWorker::send_recording(const OutboxItem& item) {
    // Transcribed before, but the history or the queue could not be written:
    // finished without sending it again.
    if (const auto known = m_delivered.find(item.id); known != m_delivered.end()) {
        return finish_recording(item, known->second);
    }
    const Json payload = item.payload.is_object() ? item.payload : Json::object();
    const auto wav = m_options.outbox->get_audio_bytes(item.id);
    if (!wav) {
        // A recording that is there but cannot be read now (the data key did
        // not answer) is tried again; one that is gone cannot be sent.
        std::error_code ec;
        if (std::filesystem::exists(m_options.outbox->audio_path(item.id), ec)) {
            log()->warn("Outbox recording {} cannot be read right now; trying again later", item.id);
            retry_later(item, "unexpected");
            return false;
        }
        log()->warn("Outbox recording {} has no readable audio; removing it", item.id);
        drop(item);
        return true;
    }

    backend::TranscribeOptions options = transcribe_options(payload, wav->size(), call_text(m_options.get_device_id));
    // The same key on every attempt, and the one the live request had: a
    // server that finished an earlier attempt answers it again.
    const std::string key = trimmed_text(payload, "idempotency_key");
    options.idempotency_key = key.empty() ? item.id : key;
    backend::EdgeTranscribeResult result;
    const Delivery delivery =
        deliver(item, "Outbox transcribe still returned 401 after refresh; treating as transient backend auth issue",
                [&](const std::string& token) {
                    result = m_options.edge_transcriber->transcribe_wav_bytes(*wav, token, options);
                });
    if (delivery.result == Delivery::Result::settled) return false;
    if (delivery.result == Delivery::Result::failed) {
        if (delivery.error.is_status(426)) {
            hold_for_upgrade(item);
            notify(kUpgradeTitle, kUpgradeTranscribeMessage);
            return false;
        }
        if (delivery.error.is_status(413) && item.attempts == 0 &&
            base::to_lower_ascii(trimmed_text(payload, "queued_reason")) != "too_large") {
            notify(kRecordingTooLargeTitle, kRecordingTooLargeMessage);
        }
        retry_later(item, code_text(code_for(delivery.error, true), delivery.error.status));
        return false;
    }

    const Json& transcription = result.transcription;
    const std::string transcription_id = result.transcription_id();
    DeliveredTranscription entry;
    entry.original = first_text(transcription, {"original_text", "corrected_text"});
    const std::string corrected = trimmed_text(transcription, "corrected_text");
    if (!corrected.empty()) entry.corrected = corrected;
    entry.duration_seconds = number_member(transcription, "audio_duration_seconds")
                                 .value_or(number_member(payload, "duration_seconds").value_or(0.0));
    if (!transcription_id.empty()) entry.transcription_id = transcription_id;
    entry.outbox_id = item.id;
    entry.recorded_at = created_time(item);

    if (result.correction_pending() && !transcription_id.empty()) {
        try {
            m_options.outbox->add_edge_postprocess(Json{{"transcription_id", transcription_id},
                                                        {"style", options.correction_style},
                                                        {"format_mode", options.format_mode},
                                                        {"domain_profile", options.domain_profile}},
                                                   item.account);
        } catch (const std::exception& e) {
            log()->warn("Could not queue the pending correction of {}: {}", transcription_id, e.what());
        }
    }
    // The connection works again: what waited for it need not wait out its backoff.
    m_options.outbox->retry_now(kConnectionCodes);

    m_delivered[item.id] = entry;
    const bool finished = finish_recording(item, entry);
    log()->info("Outbox recording {} transcribed into the history", item.id);
    const std::string reason = base::to_lower_ascii(trimmed_text(payload, "queued_reason"));
    if (finished && reason != "timeout") notify(kReadyTitle, kReadyMessage);
    return finished;
}

bool OutboxWorker::finish_recording(const OutboxItem& item, const DeliveredTranscription& entry) {
    bool kept = false;
    try {
        kept = m_options.history_add && m_options.history_add(entry);
    } catch (const std::exception& e) {
        log()->warn("Failed to write history from outbox item: {}", e.what());
    } catch (...) {
        log()->warn("Failed to write history from outbox item");
    }
    if (!kept) {
        // Until the history holds it, the recording stays queued.
        log()->warn("Outbox recording {} waits until the history can keep its transcript", item.id);
        if (!m_options.outbox->mark_attempt(item.id, "history_unsaved", now() + kHistoryRetrySeconds)) {
            write_failed("the history entry of " + item.id + " is not kept yet and the queue cannot be written");
        }
        return false;
    }
    drop(item);
    m_delivered.erase(item.id);
    return true;
}

void OutboxWorker::send_postprocess(const OutboxItem& item) {
    const Json payload = item.payload.is_object() ? item.payload : Json::object();
    const std::string transcription_id = trimmed_text(payload, "transcription_id");
    if (transcription_id.empty()) {
        drop(item);
        return;
    }
    backend::PostprocessOptions options;
    options.style = text_or(payload, "style", "neutro");
    options.format_mode = text_or(payload, "format_mode", "balanced");
    options.domain_profile = text_or(payload, "domain_profile", "none");
    options.request_timeout_seconds = kPostprocessTimeoutSeconds;

    Json answer;
    const Delivery delivery =
        deliver(item, "Outbox postprocess still returned 401 after refresh; treating as transient backend auth issue",
                [&](const std::string& token) {
                    answer = m_options.edge_transcriber->postprocess_transcription(token, transcription_id, options);
                });

    const auto failed_event = [&](const char* message, std::optional<Json> code = std::nullopt) {
        Json details = {{"transcription_id", transcription_id}};
        if (code) details["code"] = *code;
        record_event("postprocess_failed", "warning", message, details);
    };
    const auto status_json = [](std::optional<int> status) { return status ? Json(*status) : Json(); };

    if (delivery.result == Delivery::Result::settled) {
        if (delivery.refresh_failed) failed_event("Postprocess 401", 401);
        if (delivery.still_401) failed_event("Postprocess 401 after refresh", 401);
        return;
    }
    if (delivery.result == Delivery::Result::failed) {
        const CallError& error = delivery.error;
        const std::string code = code_text(code_for(error, true), error.status);
        if (delivery.after_refresh) {
            retry_later(item, code);
            if (error.kind == CallError::Kind::status) failed_event("Postprocess Supabase error", status_json(error.status));
            return;
        }
        if (error.is_status(426)) {
            hold_for_upgrade(item);
            notify(kUpgradeTitle, kUpgradePostprocessMessage);
            return;
        }
        if (error.is_status(404)) {
            // The transcription is gone; nothing left to correct.
            drop(item);
            return;
        }
        retry_later(item, code);
        switch (error.kind) {
            case CallError::Kind::status: failed_event("Postprocess Supabase error", status_json(error.status)); break;
            case CallError::Kind::read_timeout: failed_event("Postprocess timeout"); break;
            case CallError::Kind::transport: failed_event("Postprocess offline"); break;
            case CallError::Kind::other: failed_event("Postprocess unexpected error"); break;
        }
        return;
    }

    const std::string corrected = answer.is_object() ? trimmed_text(answer, "corrected_text") : std::string();
    if (!corrected.empty() && m_options.history_update_corrected) {
        try {
            m_options.history_update_corrected(transcription_id, corrected);
        } catch (const std::exception& e) {
            log()->warn("Failed to update history with postprocess result: {}", e.what());
        } catch (...) {
            log()->warn("Failed to update history with postprocess result");
        }
    }
    drop(item);
    record_event("postprocess_success", "info", "Postprocess completed", Json{{"transcription_id", transcription_id}});
}

// --- what becomes of an item ------------------------------------------------

void OutboxWorker::retry_later(const OutboxItem& item, const std::string& code) {
    const double delay = backoff_seconds(item.attempts);
    log()->info("Outbox item {} ({}) failed ({}); next attempt in {}s", item.id, type_name(item), code, delay);
    if (!m_options.outbox->mark_attempt(item.id, code, now() + delay)) {
        write_failed("the failed attempt of " + item.id + " could not be recorded");
    }
}

void OutboxWorker::retry_after_sign_in(const OutboxItem& item, const std::string& code) {
    log()->info("Outbox item {} ({}) waits for a sign-in ({})", item.id, type_name(item), code);
    if (!m_options.outbox->mark_attempt(item.id, code, now() + kSignInRetrySeconds)) {
        write_failed("the wait of " + item.id + " for a sign-in could not be recorded");
    }
}

void OutboxWorker::hold_for_upgrade(const OutboxItem& item) {
    log()->warn("Outbox item {} ({}) refused: this version is too old for the server", item.id, type_name(item));
    if (!m_options.outbox->mark_attempt(item.id, code_text(ErrorCode::upgrade_required),
                                        now() + kUpgradeHoldSeconds, false)) {
        write_failed("the refusal of " + item.id + " could not be recorded");
    }
}

void OutboxWorker::drop(const OutboxItem& item) {
    if (!m_options.outbox->mark_synced(item.id)) write_failed("outbox item " + item.id + " could not be removed");
}

void OutboxWorker::write_failed(const std::string& what) {
    if (!m_write_failure_told) {
        m_write_failure_told = true;
        notify(kWriteFailedTitle, kWriteFailedMessage);
    }
    throw QueueWriteError("The outbox queue cannot be written: " + what);
}

void OutboxWorker::sign_in_notice() {
    const double at = now();
    if (at - m_last_login_notice < kSignInNoticeSeconds) return;
    m_last_login_notice = at;
    notify(kSignInTitle, kSignInMessage);
}

void OutboxWorker::notify(const std::string& title, const std::string& message) {
    if (!m_options.notify) return;
    try {
        m_options.notify(title, message);
    } catch (...) {
        // A notification that cannot be shown changes nothing here.
        log()->debug("Notification not shown: {}", base::current_exception_text());
    }
}

void OutboxWorker::record_event(const std::string& event_type, const std::string& severity,
                                const std::string& message, const Json& details) {
    if (!m_options.record_event) return;
    try {
        m_options.record_event(event_type, severity, message, details);
    } catch (...) {
        // Telemetry is best effort.
        log()->debug("Event {} not recorded: {}", event_type, base::current_exception_text());
    }
}

} // namespace murmo::outbox
