#include "groq_service.h"

#include <array>
#include <cctype>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "wav.h"

namespace murmo::standin {

namespace {

constexpr const char* kService = "groq";
constexpr const char* kRequestError = "invalid_request_error";

constexpr std::array kSpeechModels = {"whisper-large-v3-turbo", "whisper-large-v3",
                                      "distil-whisper-large-v3-en"};
constexpr std::array kChatModels = {"llama-3.3-70b-versatile", "llama-3.1-8b-instant",
                                    "openai/gpt-oss-20b"};
constexpr std::array kResponseFormats = {"json", "text", "verbose_json"};

// What the corrector puts in front of the transcript in its user message.
constexpr std::string_view kTranscriptMarker = "Texto: ";

template <std::size_t N>
bool one_of(const std::array<const char*, N>& names, std::string_view value) {
    for (const char* name : names) {
        if (value == name) return true;
    }
    return false;
}

Json model_not_found(std::string_view model) {
    return service_error("The model `" + std::string(model) + "` does not exist or you do not have access to it.",
                         kRequestError, "model_not_found");
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// What lies between "<transcricao>" and "</transcricao>" when the text is
// just that (white space around it aside), trimmed.
std::optional<std::string> between_marks(std::string_view text) {
    constexpr std::string_view open = "<transcricao>";
    constexpr std::string_view close = "</transcricao>";
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.size() < open.size() + close.size() || text.substr(0, open.size()) != open ||
        text.substr(text.size() - close.size()) != close) {
        return std::nullopt;
    }
    text = text.substr(open.size(), text.size() - open.size() - close.size());
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : text) {
        if (is_space(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

// The first text part of that name, if the form has one.
const httplib::MultipartFormData* form_part(const httplib::Request& req, const std::string& name, bool file) {
    const auto [first, last] = req.files.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second.filename.empty() != file) return &it->second;
    }
    return nullptr;
}

Json describe(const WavInfo& wav) {
    if (!wav.valid) return Json{{"valid", false}, {"error", wav.error}};
    return Json{{"valid", true},
                {"riff_size", wav.riff_size},
                {"format", wav.format},
                {"channels", wav.channels},
                {"sample_rate", wav.sample_rate},
                {"bits", wav.bits},
                {"block_align", wav.block_align},
                {"data_bytes", wav.data_bytes},
                {"frames", wav.frames},
                {"duration_s", wav.duration_s},
                {"sha256", sha256_hex(wav.data)}};
}

// Empty when the chat body is acceptable, else what is wrong with it.
std::string chat_problem(const Json& body) {
    if (!body.is_object()) return "the request body must be a JSON object";
    if (!body.contains("model")) return "`model` is required";
    if (!body["model"].is_string()) return "`model` must be a string";
    if (!body.contains("messages")) return "`messages` is required";
    const auto& messages = body["messages"];
    if (!messages.is_array() || messages.empty()) return "`messages` must be a non-empty array";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& message = messages[i];
        if (!message.is_object() || !message.contains("role") || !message["role"].is_string() ||
            !message.contains("content") || !message["content"].is_string()) {
            return "`messages[" + std::to_string(i) + "]` must be an object with a string `role` and `content`";
        }
    }
    if (body.contains("temperature") && !body["temperature"].is_null()) {
        const auto& temperature = body["temperature"];
        if (!temperature.is_number() || temperature.get<double>() < 0.0 || temperature.get<double>() > 2.0) {
            return "`temperature` must be a number between 0 and 2";
        }
    }
    if (body.contains("max_tokens") && !body["max_tokens"].is_null()) {
        const auto& max_tokens = body["max_tokens"];
        const bool positive = (max_tokens.is_number_unsigned() && max_tokens.get<std::uint64_t>() > 0) ||
                              (max_tokens.is_number_integer() && max_tokens.get<std::int64_t>() > 0);
        if (!positive) return "`max_tokens` must be a positive integer";
    }
    return {};
}

// A control request body as a JSON object, or an explanation of why not.
std::optional<Json> control_body(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_json(res, 400, service_error("the body must be a JSON object", kRequestError));
        return std::nullopt;
    }
    return body;
}

// A JSON object whose values are all strings, copied into a map.
std::map<std::string, std::string> string_table(const Json& value, const char* member) {
    if (!value.is_object()) throw std::invalid_argument(std::string("`") + member + "` must be an object");
    std::map<std::string, std::string> out;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) {
            throw std::invalid_argument(std::string("every value of `") + member + "` must be a string");
        }
        out.emplace(key, text.get<std::string>());
    }
    return out;
}

bool optional_reset(const Json& body) {
    if (!body.contains("reset")) return false;
    if (!body["reset"].is_boolean()) throw std::invalid_argument("`reset` must be true or false");
    return body["reset"].get<bool>();
}

}  // namespace

GroqService::GroqService(State& state, std::string api_key) : m_state(state), m_api_key(std::move(api_key)) {}

void GroqService::install(httplib::Server& http) {
    using httplib::Request;
    using httplib::Response;
    http.Post("/openai/v1/audio/transcriptions",
              [this](const Request& req, Response& res) { transcriptions(req, res); });
    http.Post("/openai/v1/chat/completions", [this](const Request& req, Response& res) { chat(req, res); });
    // A speech server on the user's own machine (a whisper server and the
    // like) under /local/v1: the same API, no key asked for, any model name.
    http.Post("/local/v1/audio/transcriptions",
              [this](const Request& req, Response& res) { transcriptions(req, res, true); });
    http.Post("/local/v1/chat/completions", [this](const Request& req, Response& res) { chat(req, res, true); });

    // Everything else under the API prefix, for every method; registered
    // after the real endpoints so that those match first.
    static const std::string any_api_path = R"(/openai/v1(/.*)?)";
    const auto unknown_handler = [this](const Request& req, Response& res) { unknown(req, res); };
    http.Get(any_api_path, unknown_handler);
    http.Post(any_api_path, unknown_handler);
    http.Put(any_api_path, unknown_handler);
    http.Patch(any_api_path, unknown_handler);
    http.Delete(any_api_path, unknown_handler);
    http.Options(any_api_path, unknown_handler);

    http.Post("/_standin/groq/transcripts", [this](const Request& req, Response& res) { set_transcripts(req, res); });
    http.Post("/_standin/groq/corrections", [this](const Request& req, Response& res) { set_corrections(req, res); });
    http.Post("/_standin/groq/fault", [this](const Request& req, Response& res) { add_fault(req, res); });
    http.Delete("/_standin/groq/fault", [this](const Request&, Response& res) {
        m_state.clear_faults(kService);
        reply_json(res, 200, Json{{"ok", true}});
    });
}

void GroqService::reset_locked() {
    // The speech fixtures belong to the shared state, which resets them.
}

bool GroqService::authorized(const httplib::Request& req) const {
    return req.get_header_value("Authorization") == "Bearer " + m_api_key;
}

Json GroqService::log_entry(const httplib::Request& req, const char* endpoint) const {
    return Json{{"service", kService},
                {"endpoint", endpoint},
                {"method", req.method},
                {"path", req.path},
                {"content_type", req.get_header_value("Content-Type")},
                {"authorized", authorized(req)},
                {"sent_authorization", req.has_header("Authorization")},
                {"received_at", epoch_seconds()}};
}

bool GroqService::apply_fault(const char* endpoint, httplib::Response& res) {
    const auto fault = m_state.take_fault(kService, endpoint);
    if (!fault) return false;
    return perform_fault(m_state, *fault, res,
                         [](int, std::string_view message) { return service_error(message, "server_error"); });
}

void GroqService::transcriptions(const httplib::Request& req, httplib::Response& res, bool local) {
    Json entry = log_entry(req, "transcriptions");
    Json fields = Json::object();
    for (const auto& [name, part] : req.files) {
        if (part.filename.empty() && !fields.contains(name)) fields[name] = part.content;
    }
    entry["fields"] = fields;

    const auto* file = form_part(req, "file", true);
    WavInfo wav;
    if (file != nullptr) {
        wav = parse_wav(file->content);
        entry["file"] = Json{{"name", file->filename},
                             {"content_type", file->content_type},
                             {"bytes", file->content.size()},
                             {"wav", describe(wav)}};
    }
    const auto id = m_state.log_open(std::move(entry));

    const auto field = [&](const char* name) -> std::optional<std::string> {
        if (!fields.contains(name)) return std::nullopt;
        return fields[name].get<std::string>();
    };
    const auto model = field("model");
    const auto format = field("response_format").value_or("json");

    if (apply_fault("transcriptions", res)) {
        // answered by the planned fault
    } else if (!local && !authorized(req)) {
        reply_json(res, 401, service_error("Invalid API Key", kRequestError, "invalid_api_key"));
    } else if (!req.is_multipart_form_data()) {
        reply_json(res, 400, service_error("request Content-Type isn't multipart/form-data", kRequestError));
    } else if (file == nullptr) {
        reply_json(res, 400, service_error("`file` is required: send the audio as a file part named `file`",
                                           kRequestError));
    } else if (!model) {
        reply_json(res, 400, service_error("`model` is required", kRequestError));
    } else if (!one_of(kResponseFormats, format)) {
        reply_json(res, 400, service_error("`response_format` must be one of json, text, verbose_json",
                                           kRequestError));
    } else if (!local && !one_of(kSpeechModels, *model)) {
        reply_json(res, 404, model_not_found(*model));
    } else if (!wav.valid) {
        reply_json(res, 400, service_error("could not process file - is it a valid media file?", kRequestError));
    } else {
        const auto digest = sha256_hex(wav.data);
        const auto text = [&] {
            std::lock_guard lock(m_state.mutex());
            return m_state.fixtures().transcript_for(digest);
        }();
        const Json x_groq = {{"id", "req_" + random_hex(12)}};
        if (format == "text") {
            res.status = 200;
            res.set_content(text + "\n", "text/plain; charset=utf-8");
        } else if (format == "json") {
            reply_json(res, 200, Json{{"text", text}, {"x_groq", x_groq}});
        } else {
            reply_json(res, 200,
                       Json{{"task", "transcribe"},
                            {"language", field("language").value_or("english")},
                            {"duration", wav.duration_s},
                            {"text", text},
                            {"segments", Json::array()},
                            {"x_groq", x_groq}});
        }
    }
    m_state.log_close(id, res.status);
}

void GroqService::chat(const httplib::Request& req, httplib::Response& res, bool local) {
    Json entry = log_entry(req, "chat");
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        entry["raw_body"] = req.body;
    } else {
        entry["body"] = body;
    }
    const auto id = m_state.log_open(std::move(entry));

    std::string problem;
    if (apply_fault("chat", res)) {
        // answered by the planned fault
    } else if (!local && !authorized(req)) {
        reply_json(res, 401, service_error("Invalid API Key", kRequestError, "invalid_api_key"));
    } else if (body.is_discarded()) {
        reply_json(res, 400, service_error("the request body is not valid JSON", kRequestError));
    } else if (problem = chat_problem(body); !problem.empty()) {
        reply_json(res, 400, service_error(problem, kRequestError));
    } else if (const auto model = body["model"].get<std::string>(); !local && !one_of(kChatModels, model)) {
        reply_json(res, 404, model_not_found(model));
    } else {
        std::string user_content;
        std::size_t prompt_words = 0;
        for (const auto& message : body["messages"]) {
            const auto& content = message["content"].get_ref<const std::string&>();
            prompt_words += count_words(content);
            if (message["role"] == "user") user_content = content;
        }
        const auto marker = user_content.rfind(kTranscriptMarker);
        auto transcript =
            marker == std::string::npos ? user_content : user_content.substr(marker + kTranscriptMarker.size());
        // A transcript handed over between marks, as data: a model that
        // follows the instructions corrects what is inside and leaves the
        // marks out.
        if (const auto inside = between_marks(transcript)) transcript = *inside;
        const auto reply = [&] {
            std::lock_guard lock(m_state.mutex());
            return m_state.fixtures().correction_for(transcript);
        }();
        const auto completion_words = count_words(reply);

        reply_json(res, 200,
                   Json{{"id", "chatcmpl-" + random_hex(12)},
                        {"object", "chat.completion"},
                        {"created", static_cast<std::int64_t>(epoch_seconds())},
                        {"model", model},
                        {"choices", Json::array({Json{{"index", 0},
                                                      {"message", {{"role", "assistant"}, {"content", reply}}},
                                                      {"finish_reason", "stop"}}})},
                        {"usage",
                         {{"prompt_tokens", prompt_words},
                          {"completion_tokens", completion_words},
                          {"total_tokens", prompt_words + completion_words}}}});
    }
    m_state.log_close(id, res.status);
}

void GroqService::unknown(const httplib::Request& req, httplib::Response& res) {
    const auto id = m_state.log_open(log_entry(req, "unknown"));
    reply_json(res, 404,
               service_error("Unknown request URL: " + req.method + " " + req.path, kRequestError, "unknown_url"));
    m_state.log_close(id, res.status);
}

void GroqService::set_transcripts(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        const bool reset = optional_reset(*body);
        std::optional<std::string> fallback;
        if (body->contains("default")) {
            if (!(*body)["default"].is_string()) throw std::invalid_argument("`default` must be a string");
            fallback = (*body)["default"].get<std::string>();
        }
        std::map<std::string, std::string> by_digest;
        if (body->contains("by_digest")) {
            by_digest = string_table((*body)["by_digest"], "by_digest");
        }
        std::lock_guard lock(m_state.mutex());
        auto& fixtures = m_state.fixtures();
        if (reset) fixtures.clear_transcripts();
        if (fallback) fixtures.set_default_transcript(*fallback);
        for (auto& [digest, text] : by_digest) fixtures.set_transcript(digest, std::move(text));
        reply_json(res, 200,
                   Json{{"ok", true},
                        {"default", fixtures.default_transcript()},
                        {"by_digest", fixtures.transcript_count()}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, service_error(e.what(), kRequestError));
    }
}

void GroqService::set_corrections(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        const bool reset = optional_reset(*body);
        using Mode = SpeechFixtures::CorrectionMode;
        std::optional<Mode> mode;
        if (body->contains("default_mode")) {
            const auto& value = (*body)["default_mode"];
            if (value == "capitalize") {
                mode = Mode::capitalize;
            } else if (value == "echo") {
                mode = Mode::echo;
            } else {
                throw std::invalid_argument("`default_mode` must be \"capitalize\" or \"echo\"");
            }
        }
        std::map<std::string, std::string> by_text;
        if (body->contains("by_text")) by_text = string_table((*body)["by_text"], "by_text");

        std::lock_guard lock(m_state.mutex());
        auto& fixtures = m_state.fixtures();
        if (reset) fixtures.clear_corrections();
        if (mode) fixtures.set_correction_mode(*mode);
        for (auto& [text, corrected] : by_text) fixtures.set_correction(text, std::move(corrected));
        reply_json(res, 200,
                   Json{{"ok", true},
                        {"default_mode", fixtures.correction_mode() == Mode::echo ? "echo" : "capitalize"},
                        {"by_text", fixtures.correction_count()}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, service_error(e.what(), kRequestError));
    }
}

void GroqService::add_fault(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        m_state.add_fault(kService, parse_fault(*body, {"transcriptions", "chat"}));
        reply_json(res, 200, Json{{"ok", true}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, service_error(e.what(), kRequestError));
    }
}

}  // namespace murmo::standin
