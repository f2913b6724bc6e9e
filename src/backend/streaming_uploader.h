#pragma once

#include "audio/audio_recorder.h"
#include "backend/edge_transcribe_service.h"
#include "backend/supabase_client.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::backend {

// finish() could not get an answer; the cause is nested.
class StreamingUploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StreamingOptions {
    std::string language = "pt";
    // The user's own words; sent only when there are some.
    std::vector<std::string> vocabulary;
    std::string model = "whisper-large-v3-turbo";
    bool correct = true;
    std::string correction_style = "neutro";
    std::string format_mode = "balanced";
    std::string domain_profile = "none";
    std::optional<std::string> device_id;
    int sample_rate = 16000;
};

// Collects the samples of one recording while it is being made, so that at
// its end they go to the backend at once as raw 16-bit PCM, without a WAV
// file. Nothing is sent before finish(). One uploader per recording:
// created, armed (start_session), finished or cleaned up, then dropped.
class StreamingUploader final : public audio::AudioBlockSink {
public:
    StreamingUploader(std::shared_ptr<SupabaseClient> client, std::string access_token, StreamingOptions options = {});

    StreamingUploader(const StreamingUploader&) = delete;
    StreamingUploader& operator=(const StreamingUploader&) = delete;

    // False once finished; otherwise arms the uploader (no request is made).
    bool start_session();
    // On the audio thread: appends the block while armed and not finished.
    void feed_audio(const float* samples, std::size_t frames, int channels) override;
    // Sends what was collected and returns the answer; nothing when not armed,
    // already finished, or no audio came. Throws StreamingUploadError.
    std::optional<EdgeTranscribeResult> finish(double timeout_seconds = 30.0);
    // Frees the samples and finishes the uploader, from any state.
    void cleanup();

    bool is_active() const { return m_started.load() && !m_finished.load(); }
    bool session_started() const { return m_started.load(); }
    std::size_t chunks_sent() const;
    std::optional<std::string> start_error() const { return std::nullopt; }
    const std::string& session_id() const noexcept { return m_session_id; }
    const StreamingOptions& options() const noexcept { return m_options; }

private:
    // Samples in pieces of bounded size, so that a long recording never makes
    // the audio thread copy everything it has collected.
    using Buffer = std::vector<std::vector<float>>;

    std::string build_body(const Buffer& buffer, std::size_t samples) const;

    std::shared_ptr<SupabaseClient> m_client;
    std::string m_access_token;
    StreamingOptions m_options;
    std::string m_session_id;

    mutable std::mutex m_lock;
    Buffer m_buffer;
    std::size_t m_samples = 0;
    std::size_t m_blocks = 0;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
};

// One sample as 16-bit PCM: clamped to [-1, 1], times 32767, cut toward zero.
// Not-a-number gives 0.
std::int16_t pcm16_from_float(float sample);

} // namespace murmo::backend
