#pragma once

#include "backend/backend_errors.h"
#include "backend/edge_transcribe_service.h"
#include "backend/session_manager.h"
#include "backend/streaming_uploader.h"
#include "backend/supabase_client.h"
#include "core/dictation/transcriber.h"
#include "outbox/outbox_repo.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::core {

// Request settings of one server transcription, read on the main thread.
struct ServerRequestSettings {
    std::string language = "pt";
    std::vector<std::string> vocabulary;
    std::string model = "whisper-large-v3-turbo";
    std::string corrector_model = "llama-3.3-70b-versatile";
    std::string device_id;
    std::string app_version;
    // Whether a recording that could not be delivered waits in the outbox.
    bool offline_queue_enabled = true;
    // The signed-in user, whom a queued recording waits for.
    std::string account;
};

// What the server path reaches beyond the backend clients. Every member may
// be empty; all are called on the transcription thread.
struct ServerPathHooks {
    outbox::OutboxRepo* outbox = nullptr;
    // Telemetry: event type, severity, message, details. Must not block.
    std::function<void(const std::string&, const std::string&, const std::string&, const backend::Json&)> record_event;
    std::function<void(const std::string& title, const std::string& message)> notify;
    // Set when the refresh token was refused: the next recording checks the
    // session first.
    std::shared_ptr<std::atomic<bool>> auth_recovery_needed;
    // The server refused this version of the client (the error's payload).
    std::function<void(const backend::Json& payload)> upgrade_required;
    // Replaces the time-out that grows with the recording; tests shorten it.
    std::optional<double> request_timeout_seconds;
};

// Seconds a server transcription of that much audio may take: 20 + 3 per
// second of audio, between 45 and 240.
double server_request_timeout(double duration_seconds);

// Whether a 401 answer says the token itself was bad.
bool is_invalid_jwt_payload(const backend::Json& payload);
// Logs what can be told about a token without showing it.
void log_access_token_diagnostics(const std::string& stage, const std::string& token);

// The hosted backend's transcription: the result of the recording's
// streaming session when there is one, else the recording as WAV to the
// "transcribe" function with a token kept fresh, one recovery from a
// refused token, and the recording kept in the outbox when the network, the
// server or the session fails. Each failure throws a DictationError with the
// reason the user reads.
class ServerTranscriber final : public Transcriber {
public:
    ServerTranscriber(std::shared_ptr<backend::SupabaseClient> client,
                      std::shared_ptr<backend::EdgeTranscribeService> edge,
                      std::shared_ptr<backend::SessionManager> session, std::string access_token,
                      ServerRequestSettings settings, ServerPathHooks hooks,
                      std::shared_ptr<backend::StreamingUploader> uploader = nullptr);

    Transcript transcribe(const audio::Recording& audio, int sample_rate, const CorrectionRequest& correction) override;

private:
    std::optional<Transcript> streamed_result(double duration);
    backend::EdgeTranscribeResult recover_from_401(const backend::SupabaseError& first, const std::string& wav,
                                                   const backend::TranscribeOptions& options,
                                                   const std::string& used_token, double duration,
                                                   const CorrectionRequest& correction);
    // An error status other than 401 (or a second one after the refresh):
    // the forced update, or the recording kept when a later try may pass.
    [[noreturn]] void fail_with_status(const backend::SupabaseError& e, const std::string& wav, double duration,
                                       const CorrectionRequest& correction);
    // Keeps the recording for the outbox worker; the new item's id, or ""
    // when queueing is off or failed (the user is then told it was not kept).
    std::string queue_recording(const std::string& wav, double duration, const CorrectionRequest& correction,
                                const char* reason);
    bool can_queue() const;
    void queue_postprocess(const Transcript& transcript, const CorrectionRequest& correction);
    void record(const std::string& type, const std::string& severity, const std::string& message,
                backend::Json details = backend::Json::object());
    void notify(const std::string& title, const std::string& message);
    void set_recovery_needed();

    std::shared_ptr<backend::SupabaseClient> m_client;
    std::shared_ptr<backend::EdgeTranscribeService> m_edge;
    std::shared_ptr<backend::SessionManager> m_session;
    std::string m_access_token;
    ServerRequestSettings m_settings;
    ServerPathHooks m_hooks;
    std::shared_ptr<backend::StreamingUploader> m_uploader;
    // One per dictation, kept with a queued recording: every attempt of the
    // same recording is the same request to the server.
    std::string m_idempotency_key;
    // A notification of this transcription has told the user what happened.
    bool m_notified = false;
};

} // namespace murmo::core
