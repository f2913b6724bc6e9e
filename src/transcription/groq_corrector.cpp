/*
 * Sends a dictated transcript to a chat model for correction and decides whether the reply may
 * take its place. correct() builds the request, posts it through its GroqClient, cleans the reply
 * and hands it to correction_refusal, which holds both texts against limits picked by style. A
 * refusal or a failed call gives the transcript back, so the caller loses no text. The style
 * steers both the prompt and the limits, so a new style needs a branch in
 * correction_style_instruction and in bounds_for.
 */
#include "transcription/groq_corrector.h"

#include "base/unicode.h"
#include "transcription/speech_options.h"
#include "base/logging.h"
#include "base/text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace murmo::transcription {
namespace {

constexpr auto log = &base::component_logger<"transcription.corrector">;

// Sent as the system role in every request. It asks for no quotes, yet correct() still strips a
// wrapping pair from the reply.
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

// Goes into the user message for every style, right after the style's own instruction.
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

// Marks where the instructions end and the dictated text begins; build_request puts it last,
// directly before the text.
constexpr std::string_view kTextPrefix = "Texto: ";

// True for empty text too, since nothing is found there either. Only ASCII white space counts, so
// a lone no-break space is not blank.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

bool wrapped_in(const std::string& text, char quote) {
    // The size test must come first: front() and back() are undefined on an empty string. A single
    // quote character is both front and back, so it matches.
    return text.size() >= 1 && text.front() == quote && text.back() == quote;
}

// The first and last characters of a text wrapped in `quote`; a lone quote
// character becomes empty.
void unwrap(std::string& text, char quote) {
    if (!wrapped_in(text, quote)) return;
    // Lengths 1 and 2 hold nothing between the quotes and are settled first, because size() - 2
    // would wrap around at length 1.
    text = text.size() <= 2 ? std::string() : text.substr(1, text.size() - 2);
}

// How far a reply may stray from the transcript in one style. Tuned on
// punctuation-only, casual and formal corrections of Portuguese dictations:
// "neutro" keeps every word and adds a few signs, "casual" fixes spelling
// too, "formal" swaps slang and fillers for other words and may shrink a
// rambling text a lot. Short texts get absolute slack: "ok" -> "Ok!", or
// "oi" -> "Olá." in the formal style.
struct ReplyBounds {
    double shortest;             // times the transcript's length, less kShorterSlack
    double longest;              // times the transcript's length, plus `longer_slack`
    std::size_t longer_slack;    // characters
    double new_word_share;       // of the reply's words that may be new...
    std::size_t free_new_words;  // ...or this many, whichever is more
};

// With 100 visible characters and no layout mode, "neutro" accepts replies of 70 (100 * 0.8 - 10)
// to 137 (100 * 1.25 + 12) visible characters.
constexpr ReplyBounds kNeutroBounds{0.8, 1.25, 12, 0.3, 1};
constexpr ReplyBounds kCasualBounds{0.7, 1.4, 16, 0.4, 2};
constexpr ReplyBounds kFormalBounds{0.4, 1.8, 24, 0.55, 3};
constexpr std::size_t kShorterSlack = 10;
// The layout modes may add list marks or a colon at a block's start.
constexpr double kLayoutAllowance = 0.1;

// Two words are taken for one when they share a stem this long, as in
// "pode"/"poderia" or "cansadão"/"cansado".
constexpr std::size_t kStemLength = 4;

// Signs no correction of speech brings in: they make commands, pipes,
// addresses and markup.
constexpr std::string_view kCommandSymbols = "|&$`\\<>{}[]~^*=#@/";

// Styles are compared exactly, so "Casual" gets the "neutro" limits. correction_style_instruction
// falls back the same way, which keeps the limits in line with the prompt.
const ReplyBounds& bounds_for(std::string_view style) {
    if (style == "casual") return kCasualBounds;
    if (style == "formal") return kFormalBounds;
    return kNeutroBounds;
}

// Beyond ASCII this covers the no-break space, the Unicode space characters, the line and
// paragraph separators and the zero-width space U+200B, so none of them adds to a text's visible
// length.
bool is_space_char(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Letters and digits of any script; punctuation, symbols and emoji are not.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The ordinal signs ª (U+00AA) and º (U+00BA) lie below U+00C0 as well, so "1º" reads as the
    // word "1".
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;  // Latin-1 signs
    if (c >= 0x2000 && c <= 0x2BFF) return false;          // punctuation, arrows, math, shapes
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE0F)) return false;
    if (c == base::kReplacementCharacter || c >= 0x1F000) return false;  // emoji and pictographs
    return true;
}

// Lower case without the accents of Latin-1, so "Não" and "nao" compare equal.
char32_t fold(char32_t c) {
    // Lowering comes first so that capital accented letters reach the range of the table below,
    // which holds lower case only.
    c = base::to_lower_char(c);
    if (c < 0xE0 || c > 0xFF) return c;
    static constexpr char32_t kBase[] = {
        'a', 'a', 'a', 'a', 'a', 'a', 0xE6, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0..EF
        0xF0, 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 'o', 'u', 'u', 'u', 'u', 'y', 0xFE, 'y'};  // F0..FF
    // The table has 32 entries for U+00E0 to U+00FF. For example, "ã" is U+00E3, index 3, which
    // gives "a".
    return kBase[c - 0xE0];
}

struct TextShape {
    std::size_t visible = 0;  // characters other than white space
    std::vector<std::u32string> words;
};

// Splits at every character that is not a letter or digit, so a hyphenated "guarda-chuva" gives
// two words. Words keep their order and their repeats, and repeats count in the share of new
// words.
TextShape shape_of(std::string_view text) {
    TextShape shape;
    std::u32string word;
    for (const char32_t c : base::utf8_to_code_points(text)) {
        if (!is_space_char(c)) ++shape.visible;
        if (is_word_char(c)) {
            word.push_back(fold(c));
        } else if (!word.empty()) {
            shape.words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // starts.
            word.clear();
        }
    }
    // A text that ends in a letter or digit has no separator to flush its last word.
    if (!word.empty()) shape.words.push_back(std::move(word));
    return shape;
}

bool share_a_stem(const std::u32string& a, const std::u32string& b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (shorter < kStemLength) return false;
    // Stopping at the shorter length keeps the walk inside both words; the distance covered is the
    // length of their common prefix.
    const auto mismatch = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shorter), b.begin());
    const auto common = static_cast<std::size_t>(mismatch.first - a.begin());
    // Integer form of common / shorter >= 0.6. "cansadao" and "cansado" share 6 of 7 letters: 30
    // >= 21 passes. Sharing 4 of 7 gives 20 >= 21 and fails.
    return common >= kStemLength && common * 5 >= shorter * 3;  // at least 60% of the shorter word
}

} // namespace

// The checks run from length to words to symbols, and the first that fails supplies the reason.
// The text returned is meant for a log line, and apart from the symbols it quotes nothing of the
// reply.
std::optional<std::string> correction_refusal(std::string_view transcript, std::string_view reply,
                                              std::string_view style, std::string_view format_mode,
                                              const std::vector<std::string>& vocabulary) {
    if (reply.empty()) return std::nullopt;
    const ReplyBounds& bounds = bounds_for(style);
    const TextShape original = shape_of(transcript);
    const TextShape corrected = shape_of(reply);

    // Asks the same function that fills the prompt, so the extra length is granted exactly when a
    // layout was requested.
    const double layout = format_mode_instruction(format_mode).empty() ? 0.0 : kLayoutAllowance;
    const auto visible = static_cast<double>(original.visible);
    const double longest = visible * (bounds.longest + layout) + static_cast<double>(bounds.longer_slack);
    // Negative for short transcripts, which switches the lower limit off: "ok" gives 2 * 0.8 - 10
    // = -8.4 in "neutro".
    const double shortest = visible * bounds.shortest - static_cast<double>(kShorterSlack);
    const std::string lengths =
        " (" + std::to_string(corrected.visible) + " characters for " + std::to_string(original.visible) + ")";
    if (static_cast<double>(corrected.visible) > longest) {
        return "the reply is much longer than the transcript" + lengths;
    }
    if (static_cast<double>(corrected.visible) < shortest) {
        return "the reply is much shorter than the transcript" + lengths;
    }

    // A reply of signs alone, such as "..." for "oi", can pass the length limits and has no words
    // for the count below to object to.
    if (corrected.words.empty() && !original.words.empty()) return std::string("the reply has no words");
    std::unordered_set<std::u32string> known(original.words.begin(), original.words.end());
    for (const std::string& entry : vocabulary) {
        // Entries go through the same splitting and folding as the texts, so an entry of several
        // words makes each of them known.
        for (std::u32string& word : shape_of(entry).words) known.insert(std::move(word));
    }
    std::size_t new_words = 0;
    for (const std::u32string& word : corrected.words) {
        if (known.contains(word)) continue;
        // Stems are compared with the transcript's words only; a vocabulary word has to match
        // whole, after folding.
        const bool related = std::any_of(original.words.begin(), original.words.end(),
                                         [&](const std::u32string& w) { return share_a_stem(word, w); });
        if (!related) ++new_words;
    }
    // In "neutro", a reply of 10 words may hold 3 new ones (10 * 0.3), while one of 2 words gets
    // the fixed allowance of 1, as 2 * 0.3 is less.
    const double allowed_new = std::max(static_cast<double>(bounds.free_new_words),
                                        bounds.new_word_share * static_cast<double>(corrected.words.size()));
    if (static_cast<double>(new_words) > allowed_new) {
        return std::to_string(new_words) + " of the reply's " + std::to_string(corrected.words.size()) +
               " words are not in the transcript";
    }

    std::string brought_in;
    for (const char symbol : kCommandSymbols) {
        // Only presence matters: a symbol found once in the transcript may occur any number of
        // times in the reply. The symbols are ASCII, so a byte search cannot hit the middle of a
        // UTF-8 character.
        if (reply.find(symbol) != std::string_view::npos && transcript.find(symbol) == std::string_view::npos) {
            if (!brought_in.empty()) brought_in += ' ';
            brought_in += symbol;
        }
    }
    if (!brought_in.empty()) return "the reply brings in symbols the transcript does not have: " + brought_in;
    return std::nullopt;
}

std::string correction_style_instruction(std::string_view style, std::string_view language) {
    if (style == "casual") return std::string(kCasual);
    if (style == "formal") return formal_instruction(language);
    return std::string(kNeutro);
}

std::string_view format_mode_instruction(std::string_view format_mode) {
    // Unlike styles, modes are matched after trimming and lowering, so " Message " works too.
    const std::string mode = base::to_lower_ascii(base::trim(format_mode));
    if (mode == "message") return kMessageFormat;
    if (mode == "balanced") return kBalancedFormat;
    return {};
}

GroqCorrector::GroqCorrector(std::string api_key, std::string model, std::shared_ptr<platform::HttpClient> http,
                             std::string base_url, CorrectionContext context)
    : m_model(std::move(model)), m_context(std::move(context)) {
    // Both tests need the arguments intact, so they come before the moves into the client.
    if (api_key.empty() && !is_loopback_url(base_url)) {
        throw std::invalid_argument("Groq API key is required for correction.");
    }
    m_client = std::make_unique<GroqClient>(std::move(api_key), std::move(http), std::move(base_url));
}

// The user message runs from style, preserved terms, vocabulary, language and layout to the text,
// separated by blank lines. Being const and free of network access, it can be called on its own to
// inspect a request.
nlohmann::ordered_json GroqCorrector::build_request(const std::string& text, std::string_view style,
                                                    std::string_view format_mode) const {
    std::string user = correction_style_instruction(style, m_context.language);
    user += "\n\n";
    user += kPreserveTerms;
    for (const std::string& paragraph :
         {vocabulary_instruction(m_context.vocabulary), language_instruction(m_context.language)}) {
        // An empty paragraph is skipped together with its separator, so no stray blank lines pile
        // up.
        if (paragraph.empty()) continue;
        user += "\n\n";
        user += paragraph;
    }
    if (const std::string_view format = format_mode_instruction(format_mode); !format.empty()) {
        user += "\n\n";
        user += format;
    }
    user += "\n\n";
    user += kTextPrefix;
    user += text;

    nlohmann::ordered_json body;
    body["model"] = m_model;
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
        // The at() calls below throw on a missing key, so an answer of another shape ends in the
        // catch block like a failed request.
        const nlohmann::json answer = m_client->create_chat_completion(build_request(text, style, format_mode));
        const auto& choices = answer.at("choices");
        if (!choices.is_array() || choices.empty()) throw std::runtime_error("Groq answer has no choices");
        const auto& content = choices.at(0).at("message").at("content");
        if (!content.is_string()) throw std::runtime_error("Groq answer has no text content");
        // Trimming has to precede unwrapping, which looks only at the very first and last
        // characters. Double quotes go before single ones, so "'Oi'" loses both pairs.
        std::string result = base::trim(base::strip_control_characters(content.get<std::string>()));
        unwrap(result, '"');
        unwrap(result, '\'');
        // Compares against the untouched transcript. A reply left empty by the clean-up is not
        // refused and is returned empty.
        if (const auto refusal = correction_refusal(text, result, style, format_mode, m_context.vocabulary)) {
            log()->warn("Correction refused, keeping the transcript: {}", *refusal);
            // The reply's own wording appears only at debug level; the warning above carries just
            // the reason.
            log()->debug("Refused correction: {}", result);
            return text;
        }
        return result;
    } catch (const std::exception& e) {
        log()->error("Groq correction error: {}: {}", error_type_name(e), e.what());
        // No std::exception leaves this function: network, status and JSON errors alike end with
        // the raw transcript.
        return text;
    }
}

} // namespace murmo::transcription
