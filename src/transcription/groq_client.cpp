#include "transcription/groq_client.h"

#include "platform/env.h"
#include "storage/text.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <typeinfo>

namespace murmo::transcription {
namespace {

constexpr std::size_t kMaxProviderMessage = 300;

std::string trimmed_base(std::string base) {
    base = storage::trim(base);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// The provider's own words for an error: the "error.message" of its JSON
// answer, else the start of the body, else the reason phrase of the status.
std::string provider_message(const platform::HttpResponse& response) {
    std::string message;
    try {
        const auto body = nlohmann::json::parse(response.body);
        if (body.is_object() && body.contains("error")) {
            const auto& error = body["error"];
            if (error.is_object() && error.contains("message") && error["message"].is_string()) {
                message = error["message"].get<std::string>();
            } else if (error.is_string()) {
                message = error.get<std::string>();
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    if (message.empty()) message = storage::trim(response.body);
    if (message.size() > kMaxProviderMessage) message = message.substr(0, kMaxProviderMessage) + "...";
    if (message.empty()) message = "no details";
    return message;
}

// A provider that echoes the request back must not carry the key into logs.
std::string without_secret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
        text.replace(pos, secret.size(), "***");
    }
    return text;
}

} // namespace

std::string groq_base_url() {
    const std::string configured = trimmed_base(platform::env_or_empty("GROQ_BASE_URL"));
    return configured.empty() ? std::string(kDefaultGroqBaseUrl) : configured;
}

GroqApiError::GroqApiError(long status, const std::string& message)
    : std::runtime_error("Groq API error " + std::to_string(status) + ": " + message),
      _status(status),
      _provider_message(message) {}

GroqClient::GroqClient(std::string api_key, std::shared_ptr<platform::HttpClient> http, std::string base_url,
                       GroqTimeouts timeouts)
    : _api_key(std::move(api_key)),
      _http(http ? std::move(http) : std::shared_ptr<platform::HttpClient>(platform::make_http_client())),
      _base_url(trimmed_base(std::move(base_url))),
      _timeouts(timeouts) {}

platform::HttpResponse GroqClient::_send(platform::HttpRequest request) {
    request.method = "POST";
    request.headers.push_back({"Authorization", "Bearer " + _api_key});
    request.headers.push_back({"Accept", "application/json"});
    request.connect_timeout = _timeouts.connect;
    platform::HttpResponse response = _http->send(request);
    if (response.status >= 400 || response.status < 200) {
        throw GroqApiError(response.status, without_secret(provider_message(response), _api_key));
    }
    return response;
}

std::string GroqClient::create_transcription(std::string wav_bytes, const std::string& model,
                                             const std::string& language, const std::string& response_format) {
    platform::HttpRequest request;
    request.url = _base_url + "/audio/transcriptions";
    request.timeout = _timeouts.transcription;
    request.multipart.push_back({"file", std::move(wav_bytes), std::string("audio.wav"), std::string("audio/wav")});
    request.multipart.push_back({"model", model, std::nullopt, std::nullopt});
    request.multipart.push_back({"language", language, std::nullopt, std::nullopt});
    request.multipart.push_back({"response_format", response_format, std::nullopt, std::nullopt});
    return _send(std::move(request)).body;
}

nlohmann::json GroqClient::create_chat_completion(const nlohmann::ordered_json& body) {
    platform::HttpRequest request;
    request.url = _base_url + "/chat/completions";
    request.timeout = _timeouts.chat;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
    const platform::HttpResponse response = _send(std::move(request));
    try {
        return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("Groq answered with a body that is not JSON");
    }
}

std::string error_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUC__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
#else
    std::string name = mangled;  // "class murmo::...::X"
    if (const auto space = name.rfind(' '); space != std::string::npos) name = name.substr(space + 1);
#endif
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

} // namespace murmo::transcription
