#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace murmo::core {

// Why a dictation did not end in pasted text. The views, the notifications
// and their rate limit go by the kind, never by the words.
enum class FailureKind {
    no_speech,          // the service heard no speech (an empty or trivial transcript)
    too_short,          // the audio gate refused the recording: too short, silent, nothing captured
    microphone,         // no microphone, or it would not open
    not_ready,          // not signed in, nothing configured, protected storage pending
    unreachable,        // no connection: refused, no route, name not found, TLS, offline
    timed_out,          // no answer in time
    refused,            // the key or the session was refused (401, 403)
    rate_limited,       // too many requests (429)
    service_error,      // the service failed (5xx) or answered with something unusable
    history_not_saved,  // the text was delivered but the history could not keep it
    other,
};

// The kind's name in log lines: "no_speech", "too_short", ...
std::string_view failure_kind_name(FailureKind kind);

// A failure in words the user reads: short Brazilian Portuguese that names
// what failed and, where it helps, the service's own words and its host.
// Never a key, a token or a header.
struct FailureReason {
    FailureKind kind = FailureKind::other;
    std::string text;
    // The path that failed has already told the user in a notification of
    // its own (a recording kept for later, a required update).
    bool notified = false;
};

// The reason of an error of a transcription path: the speech service's
// (transcription::GroqApiError, GroqAnswerError, and platform::HttpError of
// its connection), the backend's (SupabaseError, TransportError,
// ReadTimeoutError, the session's OfflineError and LoginRequiredError), or
// a DictationError's own. Anything else is FailureKind::other, with its
// text cleaned.
FailureReason failure_reason(const std::exception& error);

// The dictation cycle's own refusals and failures.
FailureReason no_speech_reason();               // "Nenhuma fala detectada"
FailureReason gate_refusal_reason();            // the audio gate: "Nenhuma fala detectada"
FailureReason no_audio_reason();                // "Nenhum áudio captado"
FailureReason microphone_unavailable_reason();  // "Microfone não disponível"
// The microphone would not start recording, in the audio layer's words.
FailureReason microphone_failed_reason(const std::exception& error);
// Why nothing can transcribe (TranscriptionRouter::not_ready_message()).
FailureReason not_ready_reason(std::string message);
FailureReason session_expired_reason();         // "Sessão expirada: entre novamente."
FailureReason history_not_saved_reason();       // "Histórico não foi salvo"
// The processing took longer than the watchdog allows.
FailureReason watchdog_reason();                // "Tempo excedido"

// An error whose reason is known where it is thrown: a transcription path
// throws it once it has sorted out what went wrong. what() is the short text
// the log shows.
class DictationError : public std::runtime_error {
public:
    DictationError(const std::string& what, FailureReason reason)
        : std::runtime_error(what), m_reason(std::move(reason)) {}

    const FailureReason& reason() const noexcept { return m_reason; }

private:
    FailureReason m_reason;
};

} // namespace murmo::core
