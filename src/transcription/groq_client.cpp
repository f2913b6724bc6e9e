/*
 * Sends recorded audio and chat requests to a Groq-style HTTP API and checks the answers before
 * anyone uses them. Both public calls build a request and pass it to send(), which adds the key
 * and limits and turns a status outside 200-299 into GroqApiError. A 2xx answer is then tested for
 * content type, charset, valid UTF-8 and a hidden error message, and a mismatch throws
 * GroqAnswerError. Server text quoted in an error has the key masked first and is then shortened
 * to one line.
 */
#include "transcription/groq_client.h"

#include "transcription/speech_options.h"

#include "platform/env.h"
#include "base/text.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <optional>
#include <typeinfo>

namespace murmo::transcription {
namespace {

constexpr std::size_t kMaxProviderMessage = 300;

std::string trimmed_base(std::string base) {
    base = base::trim(base);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// A provider that echoes the request back must not carry the key into logs.
std::string without_secret(std::string text, const std::string& secret) {
    // An empty search text matches at every position, so without this return the loop would insert
    // "***" forever.
    if (secret.empty()) return text;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
        text.replace(pos, secret.size(), "***");
    }
    return text;
}

// Short, on one line and printable: fit for an error text and a log line.
std::string printable_excerpt(std::string_view text, std::size_t max_chars = kMaxProviderMessage) {
    const std::string clean = base::strip_control_characters(text);
    std::string out;
    out.reserve(clean.size());
    for (const char c : clean) {
        const bool space = c == ' ' || c == '\t' || c == '\n';
        if (!space) {
            out.push_back(c);
        } else if (!out.empty() && out.back() != ' ') {
            // Runs of blanks shrink to one space and leading ones vanish: "  a \n b " becomes "a
            // b" once the last space is popped below.
            out.push_back(' ');
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    const std::string cut = base::utf8_prefix(out, max_chars);
    // The dots come on top of max_chars: a text cut at 300 characters ends up 303 long.
    return cut.size() < out.size() ? cut + "..." : cut;
}

// The "error.message" (or a string "error") of a JSON error answer.
std::optional<std::string> json_error_message(std::string_view body) {
    // With exceptions off, a body that is not JSON gives a discarded value instead of a throw, so
    // any body may be passed in.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("error")) return std::nullopt;
    const auto& error = parsed["error"];
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
        return error["message"].get<std::string>();
    }
    if (error.is_string()) return error.get<std::string>();
    // Empty but present: the answer has an "error" member without usable text, such as {"error":
    // null}. create_transcription treats that as an error, unlike nullopt.
    return std::string();
}

// The provider's own words for an error: the "error.message" of its JSON
// answer, else the start of the body, else the reason phrase of the status.
std::string provider_message(const platform::HttpResponse& response, const std::string& secret) {
    // The key is masked before the excerpt is cut; the other way round, a cut through the key
    // would leave a part the search no longer matches.
    std::string message =
        printable_excerpt(without_secret(json_error_message(response.body).value_or(std::string()), secret));
    if (message.empty()) message = printable_excerpt(without_secret(response.body, secret));
    if (message.empty()) message = "no details";
    return message;
}

struct ContentType {
    std::string media;    // "text/plain", lower case; empty when not given
    std::string charset;  // lower case; empty when not given
};

ContentType content_type_of(const platform::HttpResponse& response) {
    ContentType type;
    const std::string header = response.header("Content-Type").value_or(std::string());
    const auto semicolon = header.find(';');
    // Without a semicolon, substr(0, npos) takes the whole header and the loop below does not run.
    // 'Text/Plain; charset="UTF-8"' gives media "text/plain" and charset "utf-8".
    type.media = base::to_lower_ascii(base::trim(std::string_view(header).substr(0, semicolon)));
    for (auto pos = semicolon; pos != std::string::npos;) {
        const auto next = header.find(';', pos + 1);
        // For the last parameter next is npos; the count is then larger than what is left, and
        // substr stops at the end.
        const std::string parameter = base::trim(std::string_view(header).substr(pos + 1, next - pos - 1));
        const auto equals = parameter.find('=');
        if (equals != std::string::npos &&
            base::to_lower_ascii(base::trim(std::string_view(parameter).substr(0, equals))) == "charset") {
            std::string value = base::trim(std::string_view(parameter).substr(equals + 1));
            // The size test keeps a lone quote, which is both front and back, from passing as a
            // pair.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            type.charset = base::to_lower_ascii(value);
        }
        pos = next;
    }
    return type;
}

// A missing charset is accepted as UTF-8, and US-ASCII is a subset of it. The callers still check
// the bytes themselves.
bool is_utf8_charset(const std::string& charset) {
    return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii";
}

std::string described(const ContentType& type) {
    return type.media.empty() ? std::string("no content type") : "content type " + printable_excerpt(type.media, 60);
}

// A page a portal or a proxy answers with instead of the provider.
bool looks_like_html(std::string_view body) {
    const std::string start = base::trim(body.substr(0, 512));
    // The tags are left open so that attributes do not matter: "<HTML lang=..." matches "<html".
    for (const std::string_view tag : {"<!doctype", "<html", "<head", "<body", "<?xml"}) {
        if (base::starts_with_ci(start, tag)) return true;
    }
    return false;
}

[[noreturn]] void unexpected(const char* service, const std::string& what) {
    throw GroqAnswerError(std::string("Unexpected answer from the ") + service + " service: " + what);
}

} // namespace

// Reads the environment at each call. A value of blanks or slashes trims to nothing and gives the
// default.
std::string groq_base_url() {
    const std::string configured = trimmed_base(platform::env_or_empty("GROQ_BASE_URL"));
    return configured.empty() ? std::string(kDefaultGroqBaseUrl) : configured;
}

// what() carries the status and the message together; the bare message is kept apart for callers
// that word their own text.
GroqApiError::GroqApiError(long status, const std::string& message)
    : std::runtime_error("Groq API error " + std::to_string(status) + ": " + message),
      m_status(status),
      m_provider_message(message) {}

// A null http makes the client create its own; otherwise the given one is shared.
GroqClient::GroqClient(std::string api_key, std::shared_ptr<platform::HttpClient> http, std::string base_url,
                       GroqTimeouts timeouts)
    : m_api_key(std::move(api_key)),
      m_http(http ? std::move(http) : std::shared_ptr<platform::HttpClient>(platform::make_http_client())),
      m_base_url(trimmed_base(std::move(base_url))),
      m_timeouts(timeouts) {}

// The caller sets the URL, the body and the overall timeout; the rest is filled in here. A
// redirect status that reaches this point counts as a failure too.
platform::HttpResponse GroqClient::send(platform::HttpRequest request) {
    request.method = "POST";
    // A server on this machine may take requests without a key.
    if (!m_api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + m_api_key});
    request.headers.push_back({"Accept", "application/json"});
    request.connect_timeout = m_timeouts.connect;
    request.max_response_bytes = kMaxGroqAnswerBytes;
    platform::HttpResponse response = m_http->send(request);
    if (response.status < 200 || response.status >= 300) {
        throw GroqApiError(response.status, provider_message(response, m_api_key));
    }
    return response;
}

std::string GroqClient::create_transcription(std::string wav_bytes, const std::string& model,
                                             const std::string& language, const std::string& response_format,
                                             const std::string& prompt) {
    platform::HttpRequest request;
    request.url = m_base_url + "/audio/transcriptions";
    request.timeout = m_timeouts.transcription;
    request.multipart.push_back({"file", std::move(wav_bytes), std::string("audio.wav"), std::string("audio/wav")});
    request.multipart.push_back({"model", model, std::nullopt, std::nullopt});
    // For no language or kAutoLanguage the field is left out altogether rather than sent empty.
    if (!language.empty() && language != kAutoLanguage) {
        request.multipart.push_back({"language", language, std::nullopt, std::nullopt});
    }
    request.multipart.push_back({"response_format", response_format, std::nullopt, std::nullopt});
    if (!prompt.empty()) request.multipart.push_back({"prompt", prompt, std::nullopt, std::nullopt});
    platform::HttpResponse response = send(std::move(request));

    constexpr const char* service = "transcription";
    const ContentType type = content_type_of(response);
    const bool wants_text = response_format == "text";
    // Every format other than "text" is expected to arrive as JSON, whose body is returned
    // unparsed.
    const char* expected = wants_text ? "text/plain" : "application/json";
    if (type.media != expected) {
        std::string what = described(type) + " instead of " + expected;
        if (const auto message = json_error_message(response.body); message && !message->empty()) {
            what += " (" + printable_excerpt(without_secret(*message, m_api_key)) + ")";
        }
        unexpected(service, what);
    }
    if (!is_utf8_charset(type.charset)) {
        unexpected(service, "text in " + printable_excerpt(type.charset, 40) + " instead of UTF-8");
    }
    if (!base::is_valid_utf8(response.body)) unexpected(service, "the text is not valid UTF-8");
    if (wants_text) {
        // The right content type does not prove a transcript: a page or a JSON error can be
        // labelled text/plain, so the body itself is examined.
        if (looks_like_html(response.body)) unexpected(service, "an HTML page instead of text");
        if (const auto message = json_error_message(response.body)) {
            unexpected(service, "an error message instead of text (" +
                                    printable_excerpt(without_secret(*message, m_api_key)) + ")");
        }
    }
    // A member of a local is not moved implicitly on return; the explicit move avoids a copy.
    return std::move(response.body);
}

nlohmann::json GroqClient::create_chat_completion(const nlohmann::ordered_json& body) {
    platform::HttpRequest request;
    request.url = m_base_url + "/chat/completions";
    request.timeout = m_timeouts.chat;
    request.headers.push_back({"Content-Type", "application/json"});
    // dump() throws when a string in the body is not valid UTF-8, so callers must pass clean text.
    request.body = body.dump();
    const platform::HttpResponse response = send(std::move(request));

    constexpr const char* service = "correction";
    const ContentType type = content_type_of(response);
    if (type.media != "application/json") unexpected(service, described(type) + " instead of application/json");
    if (!is_utf8_charset(type.charset)) {
        unexpected(service, "JSON in " + printable_excerpt(type.charset, 40) + " instead of UTF-8");
    }
    if (!base::is_valid_utf8(response.body)) unexpected(service, "the body is not valid UTF-8");
    nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) unexpected(service, "the body is not JSON");
    if (!answer.is_object()) unexpected(service, "the JSON is not an object");
    // The member's presence is enough to refuse the answer, even as {"error": null}; the message
    // is added when there is one.
    if (answer.contains("error")) {
        const std::string message =
            printable_excerpt(without_secret(json_error_message(response.body).value_or(std::string()), m_api_key));
        unexpected(service, "an error message instead of a completion" +
                                (message.empty() ? std::string() : " (" + message + ")"));
    }
    return answer;
}

std::string error_type_name(const std::exception& error) {
    // Through a reference to a polymorphic type, typeid gives the thrown object's own class, not
    // std::exception.
    const char* mangled = typeid(error).name();
#if defined(__GNUC__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    // The demangler allocates its result with malloc, so it is freed here after the copy into
    // name; free accepts the null of a failed call.
    std::free(demangled);
#else
    std::string name = mangled;  // "class murmo::...::X"
    if (const auto space = name.rfind(' '); space != std::string::npos) name = name.substr(space + 1);
#endif
    // Drops the namespaces: "murmo::transcription::GroqApiError" becomes "GroqApiError".
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

} // namespace murmo::transcription
