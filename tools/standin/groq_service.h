#pragma once

// The speech-to-text provider's OpenAI-compatible API under /openai/v1 (and,
// without keys, as a server on the user's machine would, under /local/v1):
// audio transcriptions and chat completions, answered from the speech
// fixtures (shared with the backend's functions) that the tests fill through
// /_standin/groq/...

#include <string>

#include "server.h"

namespace murmo::standin {

class GroqService : public Service {
public:
    GroqService(State& state, std::string api_key);

    void install(httplib::Server& http) override;
    void reset_locked() override;

private:
    // `local`: the keyless server of the user's own machine.
    void transcriptions(const httplib::Request& req, httplib::Response& res, bool local = false);
    void chat(const httplib::Request& req, httplib::Response& res, bool local = false);
    void unknown(const httplib::Request& req, httplib::Response& res);

    void set_transcripts(const httplib::Request& req, httplib::Response& res);
    void set_corrections(const httplib::Request& req, httplib::Response& res);
    void add_fault(const httplib::Request& req, httplib::Response& res);

    bool authorized(const httplib::Request& req) const;
    Json log_entry(const httplib::Request& req, const char* endpoint) const;
    // Applies a planned fault; true when it answered the request.
    bool apply_fault(const char* endpoint, httplib::Response& res);

    State& m_state;
    const std::string m_api_key;
};

}  // namespace murmo::standin
