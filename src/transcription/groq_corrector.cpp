#include "transcription/groq_corrector.h"

#include "storage/logging.h"
#include "storage/text.h"

#include <stdexcept>

namespace murmo::transcription {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("transcription.corrector");
    return logger;
}

constexpr std::string_view kSystemMessage =
    "Você corrige textos transcritos de áudio. Retorne SOMENTE o texto corrigido. Sem aspas. Sem explicação. "
    "Sem comentários.";

constexpr std::string_view kNeutro =
    "Adicione APENAS pontuação (pontos, vírgulas, interrogações, exclamações) e letras maiúsculas no início de "
    "frases e nomes próprios. NÃO mude nenhuma palavra. NÃO corrija gramática. NÃO reescreva. NÃO adicione nem "
    "remova palavras. Mantenha tudo exatamente como está.";
constexpr std::string_view kCasual =
    "Corrija pontuação, espaçamento e capitalização. Mantenha gírias, expressões informais e o tom original do "
    "falante. Corrija apenas erros claros de ortografia. NÃO formalize. NÃO reescreva frases. NÃO mude o conteúdo.";
constexpr std::string_view kFormal =
    "Reescreva o texto em português formal e profissional. Corrija gramática, concordância, regência e pontuação. "
    "Substitua gírias e expressões informais por equivalentes formais. Mantenha o significado exato. NÃO adicione "
    "informação nova.";

constexpr std::string_view kPreserveTerms =
    "Preserve exatamente palavras em inglês, nomes de marcas, produtos, plataformas, siglas e nomes próprios. "
    "Nunca traduza ou substitua termos como Facebook, Instagram, WhatsApp, Meta, Google Ads, CRM, lead, briefing, "
    "call, dashboard, direct, story, feed e reels.";

constexpr std::string_view kMessageFormat =
    "Formate como mensagens curtas de chat. Quebre em blocos pequenos usando linha em branco entre eles. Crie uma "
    "nova quebra quando houver pausa natural, mudança de ideia ou frase longa demais. Cada bloco deve ter 1-2 "
    "frases curtas. Evite um bloco único grande.";
constexpr std::string_view kBalancedFormat =
    "Formate em parágrafos curtos e legíveis (1-3 frases por parágrafo). Quebre linha quando houver mudança clara "
    "de assunto. Evite excesso de quebras.";

constexpr std::string_view kTextPrefix = "Texto: ";

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

bool wrapped_in(const std::string& text, char quote) {
    return text.size() >= 1 && text.front() == quote && text.back() == quote;
}

// The first and last characters of a text wrapped in `quote`; a lone quote
// character becomes empty.
void unwrap(std::string& text, char quote) {
    if (!wrapped_in(text, quote)) return;
    text = text.size() <= 2 ? std::string() : text.substr(1, text.size() - 2);
}

} // namespace

std::string_view correction_style_instruction(std::string_view style) {
    if (style == "casual") return kCasual;
    if (style == "formal") return kFormal;
    return kNeutro;
}

std::string_view format_mode_instruction(std::string_view format_mode) {
    const std::string mode = storage::to_lower_ascii(storage::trim(format_mode));
    if (mode == "message") return kMessageFormat;
    if (mode == "balanced") return kBalancedFormat;
    return {};
}

GroqCorrector::GroqCorrector(std::string api_key, std::string model, std::shared_ptr<platform::HttpClient> http,
                             std::string base_url)
    : _model(std::move(model)) {
    if (api_key.empty()) throw std::invalid_argument("Groq API key is required for correction.");
    _client = std::make_unique<GroqClient>(std::move(api_key), std::move(http), std::move(base_url));
}

nlohmann::ordered_json GroqCorrector::build_request(const std::string& text, std::string_view style,
                                                    std::string_view format_mode) const {
    std::string user(correction_style_instruction(style));
    user += "\n\n";
    user += kPreserveTerms;
    if (const std::string_view format = format_mode_instruction(format_mode); !format.empty()) {
        user += "\n\n";
        user += format;
    }
    user += "\n\n";
    user += kTextPrefix;
    user += text;

    nlohmann::ordered_json body;
    body["model"] = _model;
    body["messages"] = nlohmann::ordered_json::array({
        nlohmann::ordered_json{{"role", "system"}, {"content", std::string(kSystemMessage)}},
        nlohmann::ordered_json{{"role", "user"}, {"content", std::move(user)}},
    });
    body["temperature"] = 0.1;
    body["max_tokens"] = 420;
    return body;
}

std::string GroqCorrector::correct(const std::string& text, std::string_view style, std::string_view format_mode,
                                   std::string_view /*domain_profile*/) {
    if (is_blank(text)) return text;
    try {
        const nlohmann::json answer = _client->create_chat_completion(build_request(text, style, format_mode));
        const auto& choices = answer.at("choices");
        if (!choices.is_array() || choices.empty()) throw std::runtime_error("Groq answer has no choices");
        const auto& content = choices.at(0).at("message").at("content");
        if (!content.is_string()) throw std::runtime_error("Groq answer has no text content");
        std::string result = storage::trim(content.get<std::string>());
        unwrap(result, '"');
        unwrap(result, '\'');
        return result;
    } catch (const std::exception& e) {
        log()->error("Groq correction error: {}: {}", error_type_name(e), e.what());
        return text;
    }
}

} // namespace murmo::transcription
