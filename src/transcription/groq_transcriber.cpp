/*
 * Turns a recording into text through the provider's transcription endpoint. The constructor
 * settles the key and builds the client; transcribe() encodes the samples as WAV, posts them and
 * cleans the returned body. Unlike a failed correction, a failure here is logged and thrown on.
 */
#include "transcription/groq_transcriber.h"

#include "audio/wav.h"
#include "platform/env.h"
#include "transcription/speech_options.h"
#include "base/logging.h"
#include "base/text.h"

#include <stdexcept>

namespace murmo::transcription {
namespace {

constexpr auto log = &base::component_logger<"transcription.groq">;

// A missing key and an empty one are alike: both fall back to GROQ_API_KEY, and a key still empty
// passes only for a loopback base_url.
std::string resolve_key(const std::optional<std::string>& given, const std::string& base_url) {
    std::string key = given.value_or(std::string{});
    if (key.empty()) key = platform::env_or_empty("GROQ_API_KEY");
    if (key.empty() && !is_loopback_url(base_url)) {
        throw std::invalid_argument("Groq API key is required. Set GROQ_API_KEY environment variable.");
    }
    return key;
}

} // namespace

GroqTranscriber::GroqTranscriber(std::optional<std::string> api_key, std::string language, std::string model,
                                 std::shared_ptr<platform::HttpClient> http, std::string base_url, std::string prompt)
    : m_language(std::move(language)), m_model(std::move(model)), m_prompt(std::move(prompt)) {
    // Has to read base_url before the next statement moves it away.
    std::string key = resolve_key(api_key, base_url);
    m_client = std::make_unique<GroqClient>(std::move(key), std::move(http), std::move(base_url));
}

std::string GroqTranscriber::transcribe(const audio::Recording& audio_data, int sample_rate) {
    // No samples means no request and an empty result, not an error.
    if (audio_data.empty()) return {};
    try {
        std::string wav = audio::encode_wav(audio_data, sample_rate);
        log()->info("Sending audio to Groq API ({})", m_model);
        // With "text" the body is the transcript itself, so no JSON is parsed.
        const std::string body = m_client->create_transcription(std::move(wav), m_model, m_language, "text", m_prompt);
        // Whatever the provider sends, no control character goes on to the
        // clipboard, the history or a terminal.
        std::string text = base::trim(base::strip_control_characters(body));
        log()->info("Groq transcription received");
        log()->debug("Groq transcription preview: {}...", base::utf8_prefix(text, 50));
        return text;
    } catch (const std::exception& e) {
        log()->error("Error transcribing with Groq: {}: {}", error_type_name(e), e.what());
        // Rethrows the original exception, so its type stays available to the caller.
        throw;
    }
}

} // namespace murmo::transcription
