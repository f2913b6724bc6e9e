#pragma once

#include "audio/audio_input.h"
#include "transcription/groq_client.h"

#include <memory>
#include <optional>
#include <string>

namespace murmo::transcription {

// Speech to text straight from the provider, for the development mode: one
// finished recording in, its raw transcript out. Holds no mutable state.
class GroqTranscriber {
public:
    // The key is `api_key`, else GROQ_API_KEY; with neither this throws
    // std::invalid_argument, unless `base_url` is on this machine
    // (is_loopback_url), whose servers may need no key. `prompt` (the
    // user's words, vocabulary_prompt) goes with every request when given;
    // the language "auto" lets the service detect it.
    explicit GroqTranscriber(std::optional<std::string> api_key = std::nullopt, std::string language = "pt",
                             std::string model = "whisper-large-v3-turbo",
                             std::shared_ptr<platform::HttpClient> http = nullptr,
                             std::string base_url = groq_base_url(), std::string prompt = {});

    // The transcript without surrounding white space and without control
    // characters (base::strip_control_characters); "" for an empty
    // recording, which makes no request. An answer that is not a transcript
    // throws GroqAnswerError. Blocks; any failure is logged and passed on as
    // it came.
    std::string transcribe(const audio::Recording& audio_data, int sample_rate = 16000);

    const std::string& language() const noexcept { return m_language; }
    const std::string& model() const noexcept { return m_model; }
    const std::string& prompt() const noexcept { return m_prompt; }

private:
    std::string m_language;
    std::string m_model;
    std::string m_prompt;
    std::unique_ptr<GroqClient> m_client;
};

} // namespace murmo::transcription
