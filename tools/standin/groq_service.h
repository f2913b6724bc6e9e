#pragma once

// The speech-to-text provider's OpenAI-compatible API under /openai/v1:
// audio transcriptions and chat completions, answered from tables the tests
// fill through /m_standin/groq/...

#include <map>
#include <string>

#include "server.h"

namespace murmo::standin {

class GroqService : public Service {
public:
    static constexpr const char* kDefaultTranscript = "isto e um teste do murmo";

    GroqService(State& state, std::string api_key);

    void install(httplib::Server& http) override;
    void reset_locked() override;

private:
    enum class CorrectionMode { capitalize, echo };

    void transcriptions(const httplib::Request& req, httplib::Response& res);
    void chat(const httplib::Request& req, httplib::Response& res);
    void unknown(const httplib::Request& req, httplib::Response& res);

    void set_transcripts(const httplib::Request& req, httplib::Response& res);
    void set_corrections(const httplib::Request& req, httplib::Response& res);
    void add_fault(const httplib::Request& req, httplib::Response& res);

    bool authorized(const httplib::Request& req) const;
    Json log_entry(const httplib::Request& req, const char* endpoint) const;
    // Applies a planned fault; true when it answered the request.
    bool apply_fault(const char* endpoint, httplib::Response& res);

    std::string transcript_for(const std::string& digest);
    std::string correction_for(const std::string& transcript);

    State& m_state;
    const std::string m_api_key;

    // Guarded by the state's mutex.
    std::string m_default_transcript = kDefaultTranscript;
    std::map<std::string, std::string> m_transcripts_by_digest;
    std::map<std::string, std::string> m_corrections_by_text;
    CorrectionMode m_correction_mode = CorrectionMode::capitalize;
};

// The default correction: trimmed, first letter in capitals (ASCII and the
// accented Latin-1 letters), and a full stop unless it already ends a sentence.
std::string capitalize_sentence(std::string_view text);

}  // namespace murmo::standin
