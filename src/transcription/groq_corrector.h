#pragma once

#include "transcription/groq_client.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::transcription {

// The texts sent to the language model, word for word. Unknown styles read
// as "neutro"; the "formal" one names the language (formal_instruction).
std::string correction_style_instruction(std::string_view style, std::string_view language = "pt");
// Empty when the mode asks for no layout.
std::string_view format_mode_instruction(std::string_view format_mode);

// Why `reply` cannot pass for a correction of `transcript` in that style and
// format mode, or nothing when it can. A correction keeps close to the
// transcript's length (white space aside, so the line breaks of the layout
// modes cost nothing; "formal" may shrink or grow more than "neutro"), is
// mostly made of the transcript's words (letter case, accents and
// punctuation aside; "formal" may bring in more new ones) and brings in none
// of the symbols a command or an address needs ("|", "$", "/", ...). An
// injected instruction obeyed, an answer to the text instead of its
// correction or a runaway reply fail these. An empty reply passes: the
// caller keeps the transcript then anyway. The user's `vocabulary` counts as
// words of the transcript: the correction is asked to bring them in.
std::optional<std::string> correction_refusal(std::string_view transcript, std::string_view reply,
                                              std::string_view style, std::string_view format_mode,
                                              const std::vector<std::string>& vocabulary = {});

// What a correction is told about the dictation besides its text.
struct CorrectionContext {
    std::string language = "pt";           // "auto": the language it was spoken in
    std::vector<std::string> vocabulary;  // the user's words, kept as written
};

// Punctuation, light clean-up or formal rewrite of a raw transcript by the
// provider's chat model. Holds no mutable state.
class GroqCorrector {
public:
    // Throws std::invalid_argument without a key, unless `base_url` is on
    // this machine (is_loopback_url).
    explicit GroqCorrector(std::string api_key, std::string model = "llama-3.3-70b-versatile",
                           std::shared_ptr<platform::HttpClient> http = nullptr,
                           std::string base_url = groq_base_url(), CorrectionContext context = {});

    // The corrected text without control characters
    // (base::strip_control_characters), or `text` itself when it is
    // blank, the call fails or the reply is not a plausible correction
    // (correction_refusal; logged as a warning). `domain_profile` does not
    // change the request.
    std::string correct(const std::string& text, std::string_view style = "neutro",
                        std::string_view format_mode = "balanced", std::string_view domain_profile = "none");

    // The request `correct` sends for these arguments.
    nlohmann::ordered_json build_request(const std::string& text, std::string_view style,
                                         std::string_view format_mode) const;

    const std::string& model() const noexcept { return m_model; }
    const CorrectionContext& context() const noexcept { return m_context; }

private:
    std::string m_model;
    CorrectionContext m_context;
    std::unique_ptr<GroqClient> m_client;
};

} // namespace murmo::transcription
