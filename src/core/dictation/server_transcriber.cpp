/*
 * Transcribes one recording through the backend and tries to keep it in the outbox when the server
 * cannot take it now. transcribe first asks the streaming session fed during the recording;
 * without a usable result it encodes a WAV and uploads it. A 401 goes to recover_from_401, which
 * refreshes the token and retries once, other statuses go to fail_with_status, and time-outs and
 * network errors are handled in transcribe. These paths share queue_recording, one idempotency key
 * and m_notified, which records that the user was already notified, and they report failure by
 * throwing a DictationError.
 */
#include "core/dictation/server_transcriber.h"

#include "audio/wav.h"
#include "backend/jwt.h"
#include "base/text.h"
#include "core/core_log.h"
#include "core/dictation/failure_reason.h"
#include "outbox/outbox_worker.h"
#include "platform/crypto.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmo::core {
namespace {

using backend::Json;

constexpr const char* kQueuedSoonTitle = "Erro temporário";
constexpr const char* kQueuedSoonText = "Salvamos sua gravação e vamos enviar automaticamente em instantes.";
// Becomes the what() of the thrown error, while the title and text above make up the notification.
constexpr const char* kQueuedSoonUi = "Reenviando em breve";
constexpr const char* kNotKeptTitle = "Gravação não salva";
constexpr const char* kQueueFullText =
    "A fila offline está cheia, então esta gravação não pôde ser guardada. As gravações já guardadas "
    "serão enviadas quando a conexão voltar.";
constexpr const char* kNotKeptText = "Não foi possível guardar esta gravação para enviar depois.";
// Starts with a space because it is appended to a reason that is already a complete sentence.
constexpr const char* kKeptForLater = " A gravação foi guardada e será enviada depois.";

// The reason the user reads of a recording that failed now: with the note
// that it waits in the outbox when it does (`queued`), and whether a
// notification of this path has said so already.
FailureReason failure_now(FailureReason reason, bool queued, bool notified) {
    // `queued` must mean that the outbox really returned an id, since the text promises a later
    // delivery. A 429 first loses its "tente de novo em instantes" and then gains the note that
    // the recording is kept.
    if (queued) {
        // The outbox tries again by itself: no "try again" for the user.
        if (reason.kind == FailureKind::rate_limited) reason.text = "Limite de uso do servidor do MURMO atingido.";
        reason.text += kKeptForLater;
    }
    // Callers pass m_notified after their notification was attempted, so this flag tells the main
    // thread whether the user still has to be told.
    reason.notified = notified;
    return reason;
}

// Why a recording answered with this status waits for a later try; nothing
// when no try will change the answer. A page that is not JSON comes from
// something between the user and the backend (a captive portal, a proxy).
const char* queued_reason_for(const backend::SupabaseError& e) {
    const auto status = e.status_code();
    if (!status) return nullptr;
    if (*status == 429) return "rate_limited";
    if (*status == 413) return "too_large";
    if (*status == 408 || *status >= 500) return "server_error";
    // Comes after the status checks: an HTML 503 is a "server_error", while an HTML 404 is
    // "network". A 400 with a JSON body matches nothing and is not queued.
    if (e.payload().is_string()) return "network";
    return nullptr;
}

// A missing member, a value that is not a string and a parent that is not an object all give an
// empty string, so callers have one test for "not there".
std::string trimmed_member(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return base::strip_control_characters(base::trim(it->get<std::string>()));
}

std::string status_text(const backend::SupabaseError& e) {
    return e.status_code() ? std::to_string(*e.status_code()) : std::string("None");
}

// A latency figure as the server gave it, "?" when absent.
std::string figure(const Json& object, const char* name) {
    if (!object.is_object()) return "?";
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return "?";
    if (it->is_string()) return it->get<std::string>();
    // Integers are tested before the general number check, which would match them too. Fractions
    // are rounded: 412.6 becomes "413". Arrays and objects fall through to their JSON text.
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_number()) return std::to_string(static_cast<long long>(std::llround(it->get<double>())));
    return it->dump();
}

Transcript transcript_from(const backend::EdgeTranscribeResult& result, bool streamed) {
    Transcript transcript;
    const std::string original = trimmed_member(result.transcription, "original_text");
    const std::string corrected = trimmed_member(result.transcription, "corrected_text");
    // The transcription's own "original_text" is preferred; the result's general text steps in
    // when that member is missing or blank.
    transcript.original = original.empty() ? base::strip_control_characters(base::trim(result.text())) : original;
    // An empty correction is left unset rather than stored as "", because run_dictation would
    // otherwise deliver the empty string instead of the original.
    if (!corrected.empty()) transcript.corrected = corrected;
    if (const std::string id = base::trim(result.transcription_id()); !id.empty()) transcript.transcription_id = id;
    if (result.transcription.is_object()) {
        const auto duration = result.transcription.find("audio_duration_seconds");
        if (duration != result.transcription.end() && duration->is_number()) {
            transcript.duration_seconds = duration->get<double>();
        }
    }
    ServerDetails details;
    details.correction_pending = result.correction_pending();
    // A streamed result skips this block, so its latency figures and correction mode keep their
    // defaults.
    if (!streamed && result.processing.is_object()) {
        const auto latency = result.processing.find("latency_ms");
        if (latency != result.processing.end()) {
            details.stt_ms = figure(*latency, "stt");
            details.correction_ms = figure(*latency, "correction");
            details.total_ms = figure(*latency, "total");
        }
        details.correction_mode = figure(result.processing, "correction_mode");
    }
    // Set on every call, even with few details. streamed_result reads `server` without a check and
    // relies on this.
    transcript.server = details;
    return transcript;
}

} // namespace

double server_request_timeout(double duration_seconds) {
    // 20 seconds plus three per second of audio, held between 45 and 240. A 5-second recording
    // gives 35 and is raised to 45, 30 seconds give 110, and ten minutes give 1820, lowered to
    // 240.
    return std::max(45.0, std::min(240.0, 20.0 + 3.0 * duration_seconds));
}

// Looks for the phrase in "message", or in "error" when there is no message, and then for the
// exact code "invalid_jwt". A body that is plain text is searched as a whole. The result picks the
// event that recover_from_401 records; the refresh follows either way.
bool is_invalid_jwt_payload(const Json& payload) {
    if (payload.is_object()) {
        std::string message = trimmed_member(payload, "message");
        if (message.empty()) message = trimmed_member(payload, "error");
        if (base::utf8_to_lower(message).find("invalid jwt") != std::string::npos) return true;
        return base::to_lower_ascii(trimmed_member(payload, "code")) == "invalid_jwt";
    }
    if (payload.is_string()) {
        return base::utf8_to_lower(payload.get<std::string>()).find("invalid jwt") != std::string::npos;
    }
    return false;
}

void log_access_token_diagnostics(const std::string& stage, const std::string& token) {
    try {
        // The log gets the token's length, dot count and remaining life, not the token. A signed
        // JWT has two dots. An expiry 60 seconds ago shows as -60, and exp_ttl stays empty when no
        // expiry can be read.
        const std::string bare = backend::strip_bearer(token);
        const auto dots = std::count(bare.begin(), bare.end(), '.');
        std::string ttl;
        if (const auto exp = backend::decode_jwt_exp(bare)) ttl = std::to_string(*exp - backend::epoch_seconds_now());
        log()->warn("Auth diagnostics[{}]: len={} dots={} exp_ttl={}", stage, bare.size(), dots, ttl);
    } catch (...) {
        // Everything is caught because this runs in the middle of the 401 recovery, which a failed
        // diagnosis must not interrupt.
        log()->warn("Auth diagnostics[{}] unavailable: {}", stage, base::current_exception_text());
    }
}

// The idempotency key is drawn once here, so the first upload, the retry after a 401 and the copy
// in the outbox carry the same one. An instance therefore belongs to a single recording; another
// recording needs a new one.
ServerTranscriber::ServerTranscriber(std::shared_ptr<backend::SupabaseClient> client,
                                     std::shared_ptr<backend::EdgeTranscribeService> edge,
                                     std::shared_ptr<backend::SessionManager> session, std::string access_token,
                                     ServerRequestSettings settings, ServerPathHooks hooks,
                                     std::shared_ptr<backend::StreamingUploader> uploader)
    : m_client(std::move(client)),
      m_edge(std::move(edge)),
      m_session(std::move(session)),
      m_access_token(std::move(access_token)),
      m_settings(std::move(settings)),
      m_hooks(std::move(hooks)),
      m_uploader(std::move(uploader)),
      m_idempotency_key(platform::new_uuid4()) {}

void ServerTranscriber::record(const std::string& type, const std::string& severity, const std::string& message,
                               Json details) {
    // Telemetry is optional, and its exceptions stop here: many calls come from catch blocks,
    // where a second exception would replace the error being reported.
    if (!m_hooks.record_event) return;
    try {
        m_hooks.record_event(type, severity, message, details);
    } catch (...) {
        log()->debug("Event {} not recorded: {}", type, base::current_exception_text());
    }
}

void ServerTranscriber::notify(const std::string& title, const std::string& message) {
    // Without a hook m_notified stays false, and the failure reason then leaves it to the main
    // thread to tell the user.
    if (!m_hooks.notify) return;
    m_notified = true;
    try {
        m_hooks.notify(title, message);
    } catch (...) {
        log()->debug("Notification not shown: {}", base::current_exception_text());
    }
}

void ServerTranscriber::set_recovery_needed() {
    // The flag is shared with the dictation cycle, which looks at the session before the next
    // recording when it is set. It is null when nobody listens.
    if (m_hooks.auth_recovery_needed) m_hooks.auth_recovery_needed->store(true);
}

bool ServerTranscriber::can_queue() const {
    return m_settings.offline_queue_enabled && m_hooks.outbox != nullptr;
}

std::string ServerTranscriber::queue_recording(const std::string& wav, double duration,
                                               const CorrectionRequest& correction, const char* reason) {
    // An empty return means that the recording was not kept, whether queueing is off or the outbox
    // failed. Callers must test the id before they promise a later delivery.
    if (!can_queue()) return {};
    // Carries the same choices as the direct upload, so that a later try asks for the same
    // transcription. The settings are copied now because they may have changed by the time the
    // worker sends it.
    Json payload = Json::object();
    payload["language"] = m_settings.language;
    if (!m_settings.vocabulary.empty()) payload["vocabulary"] = m_settings.vocabulary;
    payload["model"] = m_settings.model;
    payload["correct"] = correction.enabled;
    payload["correction_style"] = std::string(storage::to_text(correction.style));
    payload["format_mode"] = std::string(storage::to_text(correction.format_mode));
    payload["domain_profile"] = correction.lexicon_profile;
    payload["corrector_model"] = m_settings.corrector_model;
    payload["duration_seconds"] = duration;
    payload["queued_reason"] = reason;
    // The key of the live request. After a time-out the server may already have done the work, and
    // the shared key lets it recognise the second delivery as the same recording.
    payload["idempotency_key"] = m_idempotency_key;
    try {
        return m_hooks.outbox->add_edge_transcribe(wav, payload, m_settings.account);
    } catch (const outbox::OutboxFullError& e) {
        log()->error("The outbox is full; the recording is not kept\n{}", e.what());
        // A full outbox gets its own event and text, apart from the general failure below. Both
        // notify here, so a caller that gets an empty id can still find m_notified set.
        record("transcribe_offline_refused", "warning", "Outbox full; recording not kept",
               Json{{"reason", reason}, {"duration_seconds", duration}});
        notify(kNotKeptTitle, kQueueFullText);
    } catch (const std::exception& e) {
        log()->error("Could not keep the recording in the outbox\n{}", e.what());
        notify(kNotKeptTitle, kNotKeptText);
    }
    return {};
}

void ServerTranscriber::queue_postprocess(const Transcript& transcript, const CorrectionRequest& correction) {
    // Needs a correction the server left pending, an id to refer to and an outbox. The offline
    // queue setting is not asked: this sends no audio, just a request about a transcription the
    // server already has.
    if (!transcript.server || !transcript.server->correction_pending || !transcript.transcription_id ||
        m_hooks.outbox == nullptr) {
        return;
    }
    const std::string& id = *transcript.transcription_id;
    try {
        Json payload{{"transcription_id", id},
                     {"style", std::string(storage::to_text(correction.style))},
                     {"format_mode", std::string(storage::to_text(correction.format_mode))},
                     {"domain_profile", correction.lexicon_profile}};
        if (!m_settings.vocabulary.empty()) payload["vocabulary"] = m_settings.vocabulary;
        const std::string outbox_id = m_hooks.outbox->add_edge_postprocess(payload);
        record("postprocess_queued", "info", "Queued async postprocess",
               Json{{"outbox_id", outbox_id}, {"transcription_id", id}});
    } catch (const std::exception& e) {
        // Recorded but not thrown. The transcript exists and can be delivered; what is lost is the
        // later correction.
        record("postprocess_failed", "warning", "Failed to queue async postprocess",
               Json{{"error", backend::failure_kind(e)}, {"transcription_id", id}});
    }
}

std::optional<Transcript> ServerTranscriber::streamed_result(double duration) {
    // An empty return from this function means "use the batch upload", not "the dictation failed".
    if (!m_uploader) return std::nullopt;
    // Moved out of the member, so the session is used once and released when this function
    // returns.
    const auto uploader = std::move(m_uploader);
    // Swallows cleanup errors, so that they neither cost a finished result nor escape from the
    // catch block below.
    const auto clean = [&uploader] {
        try {
            uploader->cleanup();
        } catch (const std::exception& e) {
            log()->debug("Failed to cleanup streaming uploader\n{}", e.what());
        }
    };
    // A session that is not active has nothing to finish, but it is still cleaned up before the
    // batch upload takes over.
    if (!uploader->is_active()) {
        clean();
        return std::nullopt;
    }
    log()->info("Streaming finish: {} chunks fed during recording", uploader->chunks_sent());
    try {
        const auto result = uploader->finish(30.0);
        const std::size_t chunks = uploader->chunks_sent();
        clean();
        // An empty streamed text is not taken as silence. The batch upload gets to judge the whole
        // recording first.
        if (!result || base::trim(result->text()).empty()) {
            log()->warn("Streaming returned empty result, falling back to batch");
            return std::nullopt;
        }
        Transcript transcript = transcript_from(*result, true);
        if (!transcript.duration_seconds) transcript.duration_seconds = duration;
        record("streaming_transcription_complete", "info", "Streaming transcription completed",
               Json{{"correction_pending", transcript.server->correction_pending},
                    {"chunks_sent", chunks},
                    {"source", "stream"}});
        log()->info("Streaming result ready, skipping batch upload");
        return transcript;
    } catch (const std::exception& e) {
        // No reason for the user is built here, since the full recording is still at hand and can
        // be uploaded from the start.
        log()->warn("Streaming finish failed, falling back to batch: {}", e.what());
        clean();
        return std::nullopt;
    }
}

Transcript ServerTranscriber::transcribe(const audio::Recording& audio, int sample_rate,
                                         const CorrectionRequest& correction) {
    // Cleared first, because failure_now would otherwise report a notification from an earlier
    // call.
    m_notified = false;
    // The check keeps a zero sample rate from dividing. The value sizes the request time-out and
    // fills in a duration the server did not report.
    const double duration = sample_rate > 0 ? static_cast<double>(audio.frames()) / sample_rate : 0.0;
    std::optional<Transcript> streamed = streamed_result(duration);

    std::string wav;
    // Client, token and WAV matter to the batch upload alone. A streamed transcript is complete
    // without them, so their absence must not discard it.
    if (!streamed) {
        if (!m_edge || !m_client) {
            throw DictationError("Supabase não configurado.", not_ready_reason("Supabase não configurado (.env)"));
        }
        if (base::trim(m_access_token).empty()) {
            throw DictationError("Sessão ausente. Faça login.", not_ready_reason("Faça login para transcrever"));
        }
        wav = audio::encode_wav(audio, sample_rate);
        if (wav.empty()) throw DictationError("Áudio vazio", no_audio_reason());
    }

    std::string token = m_access_token;
    // A failed refresh does not end the dictation: the upload goes ahead with the token at hand.
    // If the server rejects that one, the 401 recovery takes over.
    if (m_session) {
        try {
            token = m_session->ensure_fresh_access_token(60);
        } catch (const backend::OfflineError& e) {
            // The current token may still do.
            log()->debug("Token not refreshed before the transcription (offline): {}", e.what());
        } catch (const backend::LoginRequiredError&) {
            // The session may be gone, but that is settled before the next recording, through the
            // flag set below, and not in the middle of this one.
            record("refresh_transient_in_transcribe", "warning",
                   "Token refresh failed during transcription; using current token", Json{{"stage", "ensure_fresh"}});
            set_recovery_needed();
        }
    }
    // The text is already here; what may remain is a correction the server left pending.
    if (streamed) {
        queue_postprocess(*streamed, correction);
        return *streamed;
    }

    backend::TranscribeOptions options;
    options.language = m_settings.language;
    options.vocabulary = m_settings.vocabulary;
    options.model = m_settings.model;
    options.correct = correction.enabled;
    options.correction_style = std::string(storage::to_text(correction.style));
    options.format_mode = std::string(storage::to_text(correction.format_mode));
    options.domain_profile = correction.lexicon_profile;
    // Left unset when empty, so the request does not name a blank model. The device id below
    // follows the same rule.
    if (!m_settings.corrector_model.empty()) options.corrector_model = m_settings.corrector_model;
    if (!m_settings.device_id.empty()) options.device_id = m_settings.device_id;
    options.metadata =
        Json{{"app_version", m_settings.app_version.empty() ? Json(nullptr) : Json(m_settings.app_version)}};
    // A time-out given through the hooks wins; otherwise it grows with the recording's length.
    options.request_timeout_seconds = m_hooks.request_timeout_seconds.value_or(server_request_timeout(duration));
    options.idempotency_key = m_idempotency_key;

    backend::EdgeTranscribeResult result;
    // The two levels are needed because an exception thrown inside a handler does not reach the
    // other handlers of the same try. recover_from_401 runs in the inner handler, and a time-out
    // or network error of its retry has to land in the outer ones, where the recording is queued.
    try {
        try {
            result = m_edge->transcribe_wav_bytes(wav, token, options);
        } catch (const backend::SupabaseError& e) {
            log()->warn("Transcribe SupabaseError: status={} payload_type={}", status_text(e), e.payload().type_name());
            const auto status = e.status_code();
            // Recovery needs a session to refresh. Without one, a 401 is treated like other
            // statuses.
            if (status == 401 && m_session) {
                result = recover_from_401(e, wav, options, token, duration, correction);
            } else {
                // Throws on every path, so `result` is not read after it. The DictationError
                // matches neither outer handler and goes straight to the caller.
                fail_with_status(e, wav, duration, correction);
            }
        }
    } catch (const backend::ReadTimeoutError& e) {
        record("transcribe_timeout", "warning", "Timeout during transcribe",
               Json{{"exception", backend::failure_kind(e)}});
        // A time-out does not tell whether the server finished the work, so the recording is kept
        // and later sent with the same idempotency key.
        const std::string id = queue_recording(wav, duration, correction, "timeout");
        if (!id.empty()) {
            record("transcribe_offline_queued", "info", "Queued offline transcription", Json{{"outbox_id", id}});
            notify("Servidor demorou",
                   "A transcrição demorou mais que o esperado. Salvamos sua gravação e vamos concluir automaticamente.");
        }
        // Built last: queue_recording and notify may both have set m_notified, and the reason has
        // to carry its final value.
        throw DictationError("Servidor lento", failure_now(failure_reason(e), !id.empty(), m_notified));
    } catch (const backend::TransportError& e) {
        record("transcribe_network_error", "warning", "Network error during transcribe",
               Json{{"exception", backend::failure_kind(e)}});
        const std::string id = queue_recording(wav, duration, correction, "network");
        if (!id.empty()) {
            record("transcribe_offline_queued", "info", "Queued offline transcription", Json{{"outbox_id", id}});
            notify("Sem internet", "Salvamos sua gravação e vamos enviar automaticamente quando a conexão voltar.");
        }
        throw DictationError("Sem internet", failure_now(failure_reason(e), !id.empty(), m_notified));
    }

    // Reached after a successful first upload or a successful retry with a fresh token.
    Transcript transcript = transcript_from(result, false);
    if (!transcript.duration_seconds) transcript.duration_seconds = duration;
    queue_postprocess(transcript, correction);
    return transcript;
}

backend::EdgeTranscribeResult ServerTranscriber::recover_from_401(const backend::SupabaseError& first,
                                                                  const std::string& wav,
                                                                  const backend::TranscribeOptions& options,
                                                                  const std::string& used_token, double duration,
                                                                  const CorrectionRequest& correction) {
    // Works in three steps: log and record the rejection, force a refresh, upload once more. It
    // either returns the retry's result or throws; a failed refresh is handled here, and a failed
    // retry by its status.
    const bool invalid_jwt = is_invalid_jwt_payload(first.payload());
    log_access_token_diagnostics("transcribe_401_initial", used_token);
    record(invalid_jwt ? "transcribe_401_invalid_jwt" : "transcribe_401_user_session_invalid", "error",
           invalid_jwt ? "Edge returned 401 (invalid JWT)" : "Edge returned 401",
           Json{{"stage", "call"}, {"invalid_jwt", invalid_jwt}});

    std::string fresh;
    try {
        fresh = m_session->force_refresh_access_token(true);
    } catch (const backend::OfflineError& e) {
        record("refresh_failed_after_401", "warning", "Refresh failed after 401 (offline)",
               Json{{"stage", "force_refresh"}, {"reason", "offline"}});
        // With queueing off there is nothing to save, so the error leaves at once with its own
        // short text and without a note about later delivery.
        if (!can_queue()) throw DictationError("Conexão instável", failure_now(failure_reason(e), false, m_notified));
        const std::string id = queue_recording(wav, duration, correction, "offline_refresh");
        if (!id.empty()) {
            record("transcribe_offline_queued", "info", "Queued after refresh offline", Json{{"outbox_id", id}});
            notify("Sem internet", "Salvamos sua gravação e vamos enviar automaticamente quando a conexão voltar.");
        }
        throw DictationError("Sem internet", failure_now(failure_reason(e), !id.empty(), m_notified));
    } catch (const backend::LoginRequiredError& e) {
        record("refresh_failed_after_401", "warning", "Refresh failed after 401; queuing audio for retry",
               Json{{"stage", "force_refresh"}});
        // The recording is kept even though the refresh asks for a sign-in, so it can still go out
        // once the session works again.
        const bool queued = !queue_recording(wav, duration, correction, "refresh_failed_transient").empty();
        if (queued) notify(kQueuedSoonTitle, kQueuedSoonText);
        // Makes the next recording look at the session first instead of running into the same 401.
        set_recovery_needed();
        throw DictationError(kQueuedSoonUi, failure_now(failure_reason(e), queued, m_notified));
    }
    record("refresh_success_after_401", "info", "Refresh succeeded after 401", Json{{"stage", "force_refresh"}});

    try {
        // The same WAV and options, and so the same idempotency key; only the token differs.
        return m_edge->transcribe_wav_bytes(wav, fresh, options);
    } catch (const backend::SupabaseError& e) {
        log()->warn("Transcribe retry SupabaseError: status={} payload_type={}", status_text(e),
                    e.payload().type_name());
        // A second 401 does not lead to another refresh, which rules out a loop. The comparison is
        // false when the error has no status.
        if (e.status_code() == 401) {
            log_access_token_diagnostics("transcribe_401_retry", fresh);
            record("transcribe_backend_invalid_jwt", "error",
                   "Backend rejected freshly refreshed JWT — transient server issue", Json{{"stage", "retry"}});
            const std::string id = queue_recording(wav, duration, correction, "server_auth_transient");
            if (!id.empty()) {
                record("transcribe_queued_after_server_401", "info", "Queued transcription after transient server 401",
                       Json{{"outbox_id", id}});
                notify(kQueuedSoonTitle, kQueuedSoonText);
            }
            // The reason is written out here because failure_reason would turn a 401 into "Sessão
            // expirada: entre novamente.", and signing in again is not the answer when a token
            // just renewed was refused.
            throw DictationError(kQueuedSoonUi,
                                 failure_now({FailureKind::refused, "O servidor do MURMO recusou a sessão renovada."},
                                             !id.empty(), m_notified));
        }
        // Other statuses end as they do for the first upload. The call throws on every path, so no
        // return value is needed after it.
        fail_with_status(e, wav, duration, correction);
    }
    // A transport failure of the retry reaches the caller's time-out and
    // network handling, which keeps the recording.
}

void ServerTranscriber::fail_with_status(const backend::SupabaseError& e, const std::string& wav, double duration,
                                         const CorrectionRequest& correction) {
    const auto status = e.status_code();
    // An outdated client is refused until it is updated, so the recording is not queued. This also
    // has to come before queued_reason_for, which has no entry for 426.
    if (status == 426) {
        record("force_update_required", "warning", "Backend requires client update", Json{{"stage", "transcribe"}});
        if (m_hooks.upgrade_required) {
            try {
                m_hooks.upgrade_required(e.payload());
            } catch (...) {
                // A failing notice must not hide the DictationError thrown next.
                log()->warn("Upgrade notice not shown: {}", base::current_exception_text());
            }
        }
        // The upgrade notice tells the user.
        throw DictationError("Atualização obrigatória",
                             failure_now(failure_reason(e), false, m_notified || m_hooks.upgrade_required));
    }
    const char* reason = queued_reason_for(e);
    // Another try would get the same answer, as for a 400 with a JSON body, so the user gets the
    // backend's reason right away.
    if (reason == nullptr) throw DictationError(e.what(), failure_now(failure_reason(e), false, m_notified));
    // The server could not take it now, not the recording: it waits for the worker.
    const std::string id = queue_recording(wav, duration, correction, reason);
    // Queueing is off or has failed. In the second case queue_recording has already notified, and
    // m_notified passes that on.
    if (id.empty()) throw DictationError(e.what(), failure_now(failure_reason(e), false, m_notified));
    // `status` holds a value here, because queued_reason_for gives no reason without one.
    record("transcribe_offline_queued", "info", "Queued after server error",
           Json{{"outbox_id", id}, {"status", *status}});
    // Compared as a string_view because `==` on two char pointers would compare addresses, not
    // text.
    if (std::string_view(reason) == "too_large") {
        notify(outbox::kRecordingTooLargeTitle, outbox::kRecordingTooLargeMessage);
        // Replaces the general text for a 413. failure_now then adds that the recording is kept,
        // which fits the "por enquanto" at its end.
        const FailureReason too_large{FailureKind::service_error,
                                      "O servidor do MURMO recusou o tamanho desta gravação por enquanto."};
        throw DictationError(outbox::kRecordingTooLargeTitle, failure_now(too_large, true, m_notified));
    }
    notify(kQueuedSoonTitle, kQueuedSoonText);
    // Reached for a queued 429, 408, 5xx or non-JSON page. For a 429, failure_now also drops the
    // advice to try again.
    throw DictationError(kQueuedSoonUi, failure_now(failure_reason(e), true, m_notified));
}

} // namespace murmo::core
