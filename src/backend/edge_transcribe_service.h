#pragma once

#include "backend/supabase_client.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace murmo::backend {

// The server's answer to a transcription: "transcription" (id,
// original_text, corrected_text, text_to_paste, correction_pending,
// audio_duration_seconds) and "processing" (correction_mode, latency_ms).
struct EdgeTranscribeResult {
    Json transcription = Json::object();
    Json processing = Json::object();

    // What to deliver: text_to_paste when it is not blank, else the first
    // non-empty of corrected_text and original_text, trimmed.
    std::string text() const;
    bool correction_pending() const;
    // The server's transcription id; "" when it gave none.
    std::string transcription_id() const;
};

struct TranscribeOptions {
    std::string language = "pt";
    // The user's own words; sent only when there are some.
    std::vector<std::string> vocabulary;
    std::string model = "whisper-large-v3-turbo";
    bool correct = false;
    std::string correction_style = "neutro";
    std::string format_mode = "balanced";
    std::string domain_profile = "none";
    std::optional<std::string> corrector_model;
    std::optional<std::string> device_id;
    std::optional<Json> metadata;  // sent only when it is a non-empty object
    std::optional<double> request_timeout_seconds;  // the client's own when absent
    // Sent as Idempotency-Key: the server answers a repeated request with
    // what it stored for the first, so a resend never transcribes twice.
    std::optional<std::string> idempotency_key;
};

struct PostprocessOptions {
    std::string style = "neutro";
    // The user's own words; sent only when there are some.
    std::vector<std::string> vocabulary;
    std::string format_mode = "balanced";
    std::string domain_profile = "none";
    std::optional<double> request_timeout_seconds;
};

// The body of a "transcribe" call, members in the order the server reads
// them, with the WAV in base64 written straight into it.
std::string build_transcribe_body(std::string_view wav_bytes, const TranscribeOptions& options);

// The client of the backend's transcription functions. Nothing is retried
// here; failures of the call reach the caller as SupabaseError (with the
// status), TransportError or ReadTimeoutError. An answer that is not the
// backend's JSON at all (the page of a captive portal or a proxy) is a
// TransportError: the backend was not reached.
class EdgeTranscribeService {
public:
    explicit EdgeTranscribeService(std::shared_ptr<SupabaseClient> client) : m_client(std::move(client)) {}

    // `wav_bytes` is a complete 16-bit mono WAV file.
    EdgeTranscribeResult transcribe_wav_bytes(std::string_view wav_bytes, const std::string& access_token,
                                              const TranscribeOptions& options = {});
    // The server's answer object; its "corrected_text" is the correction.
    Json postprocess_transcription(const std::string& access_token, const std::string& transcription_id,
                                   const PostprocessOptions& options = {});

    const std::shared_ptr<SupabaseClient>& client() const noexcept { return m_client; }

private:
    std::shared_ptr<SupabaseClient> m_client;
};

} // namespace murmo::backend
