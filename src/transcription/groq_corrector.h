#pragma once

#include "transcription/groq_client.h"

#include <memory>
#include <string>
#include <string_view>

namespace murmo::transcription {

// The texts sent to the language model, word for word.
std::string_view correction_style_instruction(std::string_view style);  // unknown styles read as "neutro"
// Empty when the mode asks for no layout.
std::string_view format_mode_instruction(std::string_view format_mode);

// Punctuation, light clean-up or formal rewrite of a raw transcript by the
// provider's chat model. Holds no mutable state.
class GroqCorrector {
public:
    // Throws std::invalid_argument without a key.
    explicit GroqCorrector(std::string api_key, std::string model = "llama-3.3-70b-versatile",
                           std::shared_ptr<platform::HttpClient> http = nullptr,
                           std::string base_url = groq_base_url());

    // The corrected text, or `text` itself when it is blank or the call
    // fails (logged). `domain_profile` does not change the request.
    std::string correct(const std::string& text, std::string_view style = "neutro",
                        std::string_view format_mode = "balanced", std::string_view domain_profile = "none");

    // The request `correct` sends for these arguments.
    nlohmann::ordered_json build_request(const std::string& text, std::string_view style,
                                         std::string_view format_mode) const;

    const std::string& model() const noexcept { return _model; }

private:
    std::string _model;
    std::unique_ptr<GroqClient> _client;
};

} // namespace murmo::transcription
