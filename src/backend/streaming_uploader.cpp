#include "backend/streaming_uploader.h"

#include "backend/json_body.h"
#include "base/logging.h"
#include "platform/crypto.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace murmo::backend {
namespace {

// One second of 16 kHz mono per piece of the buffer.
constexpr std::size_t kPieceSamples = 16000;
// Samples converted and encoded at a time; a multiple of three bytes of PCM.
constexpr std::size_t kEncodeSamples = 3 * 2048;

constexpr auto log = &base::component_logger<"backend.streaming">;

} // namespace

std::int16_t pcm16_from_float(float sample) {
    if (std::isnan(sample)) return 0;
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

StreamingUploader::StreamingUploader(std::shared_ptr<SupabaseClient> client, std::string access_token,
                                     StreamingOptions options)
    : m_client(std::move(client)),
      m_access_token(std::move(access_token)),
      m_options(std::move(options)),
      m_session_id(platform::new_uuid4()) {}

bool StreamingUploader::start_session() {
    if (m_finished.load()) return false;
    m_started.store(true);
    log()->info("Streaming session armed locally: {}", m_session_id);
    return true;
}

void StreamingUploader::feed_audio(const float* samples, std::size_t frames, int channels) {
    if (!m_started.load() || m_finished.load()) return;
    std::size_t count = frames * static_cast<std::size_t>(std::max(channels, 1));
    std::lock_guard lock(m_lock);
    while (count > 0) {
        if (m_buffer.empty() || m_buffer.back().size() == m_buffer.back().capacity()) {
            m_buffer.emplace_back().reserve(kPieceSamples);
        }
        auto& piece = m_buffer.back();
        const std::size_t room = piece.capacity() - piece.size();
        const std::size_t take = std::min(room, count);
        piece.insert(piece.end(), samples, samples + take);
        samples += take;
        count -= take;
        m_samples += take;
    }
    ++m_blocks;
}

std::size_t StreamingUploader::chunks_sent() const {
    std::lock_guard lock(m_lock);
    return m_blocks;
}

void StreamingUploader::cleanup() {
    {
        std::lock_guard lock(m_lock);
        Buffer().swap(m_buffer);
        m_samples = 0;
    }
    m_finished.store(true);
}

std::string StreamingUploader::build_body(const Buffer& buffer, std::size_t samples) const {
    JsonObjectWriter body(JsonObjectWriter::base64_length(samples * 2) + 512);
    body.member("action", "transcribe");
    body.member("session_id", m_session_id);
    body.begin_base64_member("audio_pcm_base64");
    std::array<char, kEncodeSamples * 2> pcm{};
    std::size_t filled = 0;
    for (const auto& piece : buffer) {
        for (const float sample : piece) {
            const auto value = static_cast<std::uint16_t>(pcm16_from_float(sample));
            pcm[filled++] = static_cast<char>(value & 0xff);
            pcm[filled++] = static_cast<char>(value >> 8);
            if (filled == pcm.size()) {
                body.append_base64(std::string_view(pcm.data(), filled));
                filled = 0;
            }
        }
    }
    body.append_base64(std::string_view(pcm.data(), filled));
    body.end_base64_member();
    body.member("language", m_options.language);
    if (!m_options.vocabulary.empty()) body.member("vocabulary", Json(m_options.vocabulary));
    body.member("model", m_options.model);
    body.member("correct", m_options.correct);
    body.member("correction_style", m_options.correction_style);
    body.member("format_mode", m_options.format_mode);
    body.member("domain_profile", m_options.domain_profile);
    body.member("sample_rate", m_options.sample_rate);
    body.member("channels", 1);
    if (m_options.device_id && !m_options.device_id->empty()) body.member("device_id", *m_options.device_id);
    return body.finish();
}

std::optional<EdgeTranscribeResult> StreamingUploader::finish(double timeout_seconds) {
    if (!m_started.load() || m_finished.exchange(true)) return std::nullopt;
    Buffer buffer;
    std::size_t samples = 0;
    {
        std::lock_guard lock(m_lock);
        buffer.swap(m_buffer);
        samples = std::exchange(m_samples, 0);
    }
    if (samples == 0) {
        log()->warn("Streaming finish: no audio accumulated");
        return std::nullopt;
    }

    std::string body = build_body(buffer, samples);
    Buffer().swap(buffer);
    const double seconds =
        m_options.sample_rate > 0 ? static_cast<double>(samples) / m_options.sample_rate : 0.0;
    log()->info("Streaming finish: sending {:.1f}s audio ({} bytes PCM, {} bytes b64)", seconds, samples * 2,
                JsonObjectWriter::base64_length(samples * 2));

    Json answer;
    try {
        // The session id is the request key: a resend is answered, not transcribed twice.
        answer = m_client->function_call("transcribe_stream", SerializedJson{std::move(body)}, m_access_token,
                                         {{"Idempotency-Key", m_session_id}}, timeout_seconds);
    } catch (const std::exception& e) {
        log()->error("Streaming transcribe request failed: {}", e.what());
        std::throw_with_nested(StreamingUploadError(std::string("Transcribe request failed: ") + e.what()));
    }
    if (!answer.is_object()) {
        throw StreamingUploadError("Unexpected response: " +
                                   (answer.is_string() ? answer.get<std::string>() : dump_json(answer)));
    }

    EdgeTranscribeResult result;
    const auto transcription = answer.find("transcription");
    result.transcription = transcription == answer.end() || transcription->is_null() ? Json::object() : *transcription;
    const auto processing = answer.find("processing");
    if (processing == answer.end() || processing->is_null()) {
        result.processing = Json::object();
    } else if (!processing->is_object()) {
        result.processing = Json{{"correction_mode", "background"}, {"source", "stream"}};
    } else {
        result.processing = *processing;
    }
    return result;
}

} // namespace murmo::backend
