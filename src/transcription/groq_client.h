#pragma once

#include "platform/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace murmo::transcription {

// Where the provider's OpenAI-compatible API lives: GROQ_BASE_URL when set
// (trailing slashes dropped), else the public service.
inline constexpr const char* kDefaultGroqBaseUrl = "https://api.groq.com/openai/v1";
std::string groq_base_url();

// The provider answered with an error status. The text carries the status
// and the provider's own message, never the key.
class GroqApiError : public std::runtime_error {
public:
    GroqApiError(long status, const std::string& provider_message);
    long status() const noexcept { return m_status; }
    const std::string& provider_message() const noexcept { return m_provider_message; }

private:
    long m_status;
    std::string m_provider_message;
};

// The provider answered with a success status but not with what was asked
// for: another content type (a portal's HTML page, a JSON error), a body that
// is not UTF-8 text, an error message in place of the result. The text says
// what was wrong, never the key.
class GroqAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest answer body read from the provider. A transcript or a
// correction is a few kilobytes at most.
inline constexpr std::size_t kMaxGroqAnswerBytes = std::size_t{1} << 20;  // 1 MiB

struct GroqTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds transcription{60000};  // whole request
    std::chrono::milliseconds chat{30000};           // whole request
};

// One client per key, reused for every request; calls block the caller's
// thread and are never retried. Transport failures come out as
// platform::HttpError (Kind::too_large past kMaxGroqAnswerBytes), a status
// other than 2xx as GroqApiError.
class GroqClient {
public:
    // Without `http` the client makes its own connection pool. An empty key
    // sends no Authorization header (a local server that needs none).
    GroqClient(std::string api_key, std::shared_ptr<platform::HttpClient> http = nullptr,
               std::string base_url = groq_base_url(), GroqTimeouts timeouts = {});

    // POST {base}/audio/transcriptions with the WAV as "audio.wav", the
    // language unless it is empty or "auto" (the service detects it then),
    // and the prompt when there is one. Returns
    // the body as the provider sent it, once it is sure to be what
    // `response_format` asks for: UTF-8 text/plain for "text", else JSON.
    // Throws GroqAnswerError otherwise.
    std::string create_transcription(std::string wav_bytes, const std::string& model, const std::string& language,
                                     const std::string& response_format, const std::string& prompt = {});

    // POST {base}/chat/completions with `body` as JSON. Returns the decoded
    // answer; throws GroqAnswerError when it is not a JSON answer.
    nlohmann::json create_chat_completion(const nlohmann::ordered_json& body);

    const std::string& base_url() const noexcept { return m_base_url; }

private:
    platform::HttpResponse send(platform::HttpRequest request);

    std::string m_api_key;
    std::shared_ptr<platform::HttpClient> m_http;
    std::string m_base_url;
    GroqTimeouts m_timeouts;
};

// "GroqApiError", "HttpError", ...: the kind of a failure, for log lines.
std::string error_type_name(const std::exception& error);

} // namespace murmo::transcription
