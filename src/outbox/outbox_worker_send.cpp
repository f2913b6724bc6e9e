/*
 * Sends a single queued item to the server and decides what becomes of it. Each of the three
 * senders builds its request and hands it as a callback to deliver(), which gets the token, checks
 * the account and repeats the call once after a 401. A settled result means the sender must leave
 * the queue alone, while after a delivered or failed one it drops, holds or reschedules the item
 * itself. A transcribed recording then passes through finish_recording(), which removes it only
 * once the history holds it; until then m_delivered keeps the transcript so that it is not sent
 * again.
 */
#include "outbox/outbox_worker.h"

#include "backend/backend_errors.h"
#include "backend/jwt.h"
#include "base/logging.h"
#include "base/text.h"
#include "outbox/outbox_delivery.h"
#include "outbox/outbox_payload.h"

#include <exception>
#include <filesystem>

namespace murmo::outbox {
namespace {

using namespace detail;

constexpr int kTokenMinTtlSeconds = 60;
constexpr double kPostprocessTimeoutSeconds = 60.0;

constexpr const char* kUpgradeTitle = "Atualização obrigatória";
constexpr const char* kUpgradeTranscribeMessage = "Atualize o app para continuar enviando transcrições.";
constexpr const char* kUpgradePostprocessMessage = "Atualize o app para concluir pós-processamento.";
constexpr const char* kReadyTitle = "Transcrição pronta";
constexpr const char* kReadyMessage = "Sua transcrição offline ficou pronta e foi salva no histórico.";
// Failures that end when the connection comes back: after a delivery these
// items are due at once instead of waiting out their backoff.
const std::vector<std::string> kConnectionCodes = {"offline", "timeout", "offline_refresh"};
// A flat wait instead of the growing backoff: only the local history write is repeated, with no
// request to the server.
constexpr double kHistoryRetrySeconds = 15.0;

constexpr auto log = &base::component_logger<"outbox.worker">;

} // namespace

// --- one delivery, with one 401 recovery -----------------------------------

OutboxWorker::Delivery OutboxWorker::deliver(const OutboxItem& item, const char* still_401_warning,
                                             const std::function<void(const std::string& token)>& call) {
    // The paths that deal with the item here return this with its default result, which the
    // senders read as settled. Rescheduling such an item again would overwrite the attempt time
    // set here.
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
    // An item without an account skips this check and goes out with whatever session is current.
    // For the others, it catches a switch of user made after run_once() took its list.
    if (!item.account.empty()) {
        // Sent only with its own user's token: after a switch of account it
        // waits for that user (or its time-to-live), untouched.
        const auto claims = backend::jwt_claims(backend::strip_bearer(token));
        const std::string subject = claims && claims->is_object() ? trimmed_text(*claims, "sub") : std::string();
        // Only a known mismatch holds the item back: a token whose claims cannot be read, or which
        // names no subject, goes on to the server, which then decides.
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
    // Any status but 401 is left to the sender, because the same status has different results by
    // type: a 403 removes an event, while a recording is retried.
    if (!error->is_status(401)) {
        delivery.result = Delivery::Result::failed;
        delivery.error = *error;
        return delivery;
    }

    // The server refused the token: a new one, and the same call once more.
    try {
        token = m_options.session->force_refresh_access_token(true);
    } catch (const backend::LoginRequiredError&) {
        // Tells send_postprocess() that the server did answer 401, which a token failure before
        // the first call does not mean.
        delivery.refresh_failed = true;
        sign_in_notice();
        retry_after_sign_in(item, code_text(ErrorCode::login_required_401));
        return delivery;
    } catch (const backend::OfflineError&) {
        delivery.refresh_failed = true;
        retry_later(item, code_text(ErrorCode::offline_refresh));
        return delivery;
    }

    // The callback now runs a second time, with the new token. It must therefore be repeatable:
    // the senders' callbacks overwrite their result variable or send the same row again.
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
    // Without a filled object there is no row to create, and no retry would change that.
    if (!item.payload.is_object() || item.payload.empty()) {
        drop(item);
        return;
    }
    Json row = item.payload;
    // Only gaps are filled. An event queued with its own app version keeps it, even when the app
    // has been updated before the event is sent.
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
    // A payload that is not an object counts as an empty one, so the recording is still sent, with
    // the fallbacks used for absent members.
    const Json payload = item.payload.is_object() ? item.payload : Json::object();
    const auto wav = m_options.outbox->get_audio_bytes(item.id);
    if (!wav) {
        // A recording that is there but cannot be read now (the data key did
        // not answer) is tried again; one that is gone cannot be sent.
        std::error_code ec;
        if (std::filesystem::exists(m_options.outbox->audio_path(item.id), ec)) {
            log()->warn("Outbox recording {} cannot be read right now; trying again later", item.id);
            retry_later(item, "unexpected");
            // Makes run_once() hold back the younger recordings of this round, so that they do not
            // overtake this one.
            return false;
        }
        log()->warn("Outbox recording {} has no readable audio; removing it", item.id);
        drop(item);
        // True although nothing was delivered: the recording has left the queue, so the younger
        // ones need not wait for it.
        return true;
    }

    backend::TranscribeOptions options = transcribe_options(payload, wav->size(), call_text(m_options.get_device_id));
    // The same key on every attempt, and the one the live request had: a
    // server that finished an earlier attempt answers it again.
    const std::string key = trimmed_text(payload, "idempotency_key");
    // The item id does not change between attempts either, so it serves as the key when the
    // payload has none.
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
            // Held before the user is told: if the queue cannot be written this throws, and the
            // upgrade notice is not shown.
            hold_for_upgrade(item);
            notify(kUpgradeTitle, kUpgradeTranscribeMessage);
            return false;
        }
        // Told on the first attempt only, so a 413 on the third try is silent. A recording queued
        // as "too_large" was refused for its size before, so it gets no second notice. Either way
        // the item is rescheduled below.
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
    // Left unset when blank, so the history can tell a missing correction from a text.
    if (!corrected.empty()) entry.corrected = corrected;
    // The server's figure wins, then the one queued with the recording, then 0. If the answer has
    // none and the payload says 12.5, the entry gets 12.5.
    entry.duration_seconds = number_member(transcription, "audio_duration_seconds")
                                 .value_or(number_member(payload, "duration_seconds").value_or(0.0));
    if (!transcription_id.empty()) entry.transcription_id = transcription_id;
    entry.outbox_id = item.id;
    entry.recorded_at = created_time(item);

    // The correction becomes an item of its own, under the same account. Failing to queue it costs
    // only the correction, not the transcript. A later round that finishes this recording from
    // m_delivered returns before this point, so it does not queue the correction again.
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

    // Stored before the history is tried, because finish_recording() can fail or throw and the
    // next round must then find the transcript. This memory ends with the process; after a restart
    // the recording is sent again under the same idempotency key.
    m_delivered[item.id] = entry;
    const bool finished = finish_recording(item, entry);
    log()->info("Outbox recording {} transcribed into the history", item.id);
    const std::string reason = base::to_lower_ascii(trimmed_text(payload, "queued_reason"));
    // The text says the transcript is saved, so it must not appear while the history write is
    // still pending.
    if (finished && reason != "timeout") notify(kReadyTitle, kReadyMessage);
    return finished;
}

bool OutboxWorker::finish_recording(const OutboxItem& item, const DeliveredTranscription& entry) {
    bool kept = false;
    try {
        // A worker without a history callback counts as not having kept the entry, so the
        // recording stays queued rather than losing its transcript.
        kept = m_options.history_add && m_options.history_add(entry);
    } catch (const std::exception& e) {
        log()->warn("Failed to write history from outbox item: {}", e.what());
    } catch (...) {
        log()->warn("Failed to write history from outbox item");
    }
    if (!kept) {
        // Until the history holds it, the recording stays queued.
        log()->warn("Outbox recording {} waits until the history can keep its transcript", item.id);
        // run_forever() starts another round at once after one that did work. Without a later
        // attempt time the item would be due again immediately and the loop would spin on it.
        if (!m_options.outbox->mark_attempt(item.id, "history_unsaved", now() + kHistoryRetrySeconds)) {
            write_failed("the history entry of " + item.id + " is not kept yet and the queue cannot be written");
        }
        return false;
    }
    // The order matters: history, then queue, then memory. If drop() throws, m_delivered still has
    // the entry, and a later round offers it to the history again, which is why history_add has to
    // recognise a duplicate.
    drop(item);
    m_delivered.erase(item.id);
    return true;
}

void OutboxWorker::send_postprocess(const OutboxItem& item) {
    const Json payload = item.payload.is_object() ? item.payload : Json::object();
    const std::string transcription_id = trimmed_text(payload, "transcription_id");
    // Without an id the server cannot be told what to correct, on this attempt or a later one.
    if (transcription_id.empty()) {
        drop(item);
        return;
    }
    backend::PostprocessOptions options;
    options.style = text_or(payload, "style", "neutro");
    options.format_mode = text_or(payload, "format_mode", "balanced");
    options.domain_profile = text_or(payload, "domain_profile", "none");
    options.vocabulary = word_list(payload, "vocabulary");
    options.request_timeout_seconds = kPostprocessTimeoutSeconds;

    Json answer;
    const Delivery delivery =
        deliver(item, "Outbox postprocess still returned 401 after refresh; treating as transient backend auth issue",
                [&](const std::string& token) {
                    answer = m_options.edge_transcriber->postprocess_transcription(token, transcription_id, options);
                });

    const auto failed_event = [&](const char* message, std::optional<Json> code = std::nullopt) {
        Json details = {{"transcription_id", transcription_id}};
        // Failures without a server status pass no code, so the event lacks the member instead of
        // carrying an invented number.
        if (code) details["code"] = *code;
        record_event("postprocess_failed", "warning", message, details);
    };
    const auto status_json = [](std::optional<int> status) { return status ? Json(*status) : Json(); };

    if (delivery.result == Delivery::Result::settled) {
        // Only the two 401 outcomes are reported. An item settled for a missing session, a lost
        // connection before the first call or another user's token leaves no event.
        if (delivery.refresh_failed) failed_event("Postprocess 401", 401);
        if (delivery.still_401) failed_event("Postprocess 401 after refresh", 401);
        return;
    }
    if (delivery.result == Delivery::Result::failed) {
        const CallError& error = delivery.error;
        const std::string code = code_text(code_for(error, true), error.status);
        // A failure of the repeated call is rescheduled whatever its status; 426 and 404 are told
        // apart on the first call only.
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
        // Rescheduled before the event is recorded: if the queue write fails, this throws and the
        // round ends without reporting.
        retry_later(item, code);
        // There is no default branch, so a compiler that checks enum switches can point out a kind
        // added later.
        switch (error.kind) {
            case CallError::Kind::status: failed_event("Postprocess Supabase error", status_json(error.status)); break;
            case CallError::Kind::read_timeout: failed_event("Postprocess timeout"); break;
            case CallError::Kind::transport: failed_event("Postprocess offline"); break;
            case CallError::Kind::other: failed_event("Postprocess unexpected error"); break;
        }
        return;
    }

    // An answer without corrected text still counts as finished: the history keeps what it has and
    // the item is removed.
    const std::string corrected = answer.is_object() ? trimmed_text(answer, "corrected_text") : std::string();
    if (!corrected.empty() && m_options.history_update_corrected) {
        try {
            // Best effort: the item is dropped below even when this throws, so the server is not
            // asked for the same correction again.
            m_options.history_update_corrected(transcription_id, corrected);
        } catch (const std::exception& e) {
            log()->warn("Failed to update history with postprocess result: {}", e.what());
        } catch (...) {
            log()->warn("Failed to update history with postprocess result");
        }
    }
    drop(item);
    // Comes after drop(), so success is not reported for an item that is still queued.
    record_event("postprocess_success", "info", "Postprocess completed", Json{{"transcription_id", transcription_id}});
}

} // namespace murmo::outbox
