/*
 * Turns a language code and the user's words into prompt text, and decides whether a URL names
 * this machine. Codes are trimmed and lower-cased before comparison and then fall into three
 * cases: Portuguese or empty, a language in the table, or anything else including "auto", which
 * gets wording that names no language. The vocabulary instruction wraps the list from
 * vocabulary_prompt, so both share its length limit. Nothing here keeps state between calls.
 */
#include "transcription/speech_options.h"

#include "base/text.h"
#include "base/unicode.h"

#include <array>
#include <utility>

namespace murmo::transcription {
namespace {

// Portuguese is left out on purpose, since callers handle it before the lookup. A row added here
// changes both the language and the formal instruction.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLanguageNames{{
    {"en", "inglês"},
    {"es", "espanhol"},
    {"fr", "francês"},
    {"de", "alemão"},
    {"it", "italiano"},
}};

// The texts the backend's functions use too, word for word (its tests read
// them from here).
constexpr std::string_view kFormal =
    "Reescreva o texto em português formal e profissional. Corrija gramática, concordância, regência e pontuação. "
    "Substitua gírias e expressões informais por equivalentes formais. Mantenha o significado exato. NÃO adicione "
    "informação nova.";
// The formal instruction's first sentence, which names the language.
constexpr std::string_view kFormalOpening = "Reescreva o texto em português formal e profissional.";
constexpr std::string_view kFormalSpokenOpening =
    "Reescreva o texto em registro formal e profissional, no idioma em que foi falado.";
constexpr std::string_view kVocabularyLead = "Escreva exatamente assim estas palavras e nomes, quando aparecerem: ";
constexpr std::string_view kSpokenLanguage =
    "Corrija o texto no idioma em que foi falado, sem traduzir para outro idioma.";

// Must be tested before language_name, whose empty result cannot tell Portuguese from an unknown
// code.
bool is_portuguese(std::string_view code) {
    const std::string folded = base::to_lower_ascii(base::trim(code));
    return folded.empty() || folded == "pt";
}

// "127.0.0.1" and the other addresses of 127.0.0.0/8.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    // The `<=` gives a trailing dot one more, empty part, so "127.0.0." is rejected, as is an
    // empty host.
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        // The check above leaves one to three digits, so std::stoi sees at most 999 and cannot
        // throw.
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Short forms such as "127.1" end with two parts and are refused.
    return parts == 4;
}

} // namespace

std::string vocabulary_prompt(const std::vector<std::string>& words) {
    std::string prompt;
    std::size_t length = 0;  // code points
    for (const std::string& word : words) {
        const std::string clean = base::trim(word);
        if (clean.empty()) continue;
        // Counts code points plus two for the separator: "Ana" then "São Paulo" gives 3 + (2 + 9)
        // = 14, though the text takes 15 bytes.
        const std::size_t added = (prompt.empty() ? 0 : 2) + base::utf8_to_code_points(clean).size();
        // Stops rather than skips, so the result is always a leading run of the list and earlier
        // words take precedence.
        if (length + added > kMaxPromptLength) break;
        if (!prompt.empty()) prompt += ", ";
        prompt += clean;
        length += added;
    }
    return prompt;
}

std::string_view language_name(std::string_view code) {
    const std::string folded = base::to_lower_ascii(base::trim(code));
    for (const auto& [known, name] : kLanguageNames) {
        if (folded == known) return name;
    }
    return {};
}

std::string language_instruction(std::string_view code) {
    if (is_portuguese(code)) return {};
    const std::string_view name = language_name(code);
    if (name.empty()) return std::string(kSpokenLanguage);
    return "O texto está em " + std::string(name) + ". Corrija-o em " + std::string(name) +
           ", sem traduzir para outro idioma.";
}

std::string vocabulary_instruction(const std::vector<std::string>& words) {
    const std::string list = vocabulary_prompt(words);
    if (list.empty()) return {};
    return std::string(kVocabularyLead) + list + ".";
}

std::string formal_instruction(std::string_view code) {
    static_assert(kFormal.starts_with(kFormalOpening));
    // Starts with the space before "Corrija", so the replacement openings below need none at their
    // end.
    const std::string_view rest = kFormal.substr(kFormalOpening.size());
    if (is_portuguese(code)) return std::string(kFormal);
    const std::string_view name = language_name(code);
    if (name.empty()) return std::string(kFormalSpokenOpening) + std::string(rest);
    return "Reescreva o texto em " + std::string(name) + " formal e profissional." + std::string(rest);
}

bool is_loopback_url(std::string_view url) {
    const std::string text = base::to_lower_ascii(base::trim(url));
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return false;
    std::string_view rest = std::string_view(text).substr(scheme_end + 3);
    // Cut before looking for '@', otherwise a path such as "/@localhost" would pass for the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host;
    // A bracketed IPv6 host holds colons itself, so it must be taken out before the port is cut at
    // the first colon.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(1, close - 1);
        return host == "::1" || host == "0:0:0:0:0:0:0:1";
    }
    host = rest.substr(0, rest.find(':'));
    return host == "localhost" || is_loopback_ipv4(host);
}

} // namespace murmo::transcription
