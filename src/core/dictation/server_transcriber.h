#pragma once

#include "backend/edge_transcribe_service.h"
#include "backend/session_manager.h"
#include "core/dictation/transcriber.h"

#include <memory>
#include <string>

namespace murmo::core {

// Request settings of one server transcription, read on the main thread.
struct ServerRequestSettings {
    std::string language = "pt";
    std::string model = "whisper-large-v3-turbo";
    std::string corrector_model = "llama-3.3-70b-versatile";
    std::string device_id;
    std::string app_version;
};

// Seconds a server transcription of that much audio may take: 20 + 3 per
// second of audio, between 45 and 240.
double server_request_timeout(double duration_seconds);

// The hosted backend's transcription: the recording goes as WAV to the
// "transcribe" function with a token kept fresh by the session manager.
// The server corrects (and shapes) the text itself.
class ServerTranscriber final : public Transcriber {
public:
    ServerTranscriber(std::shared_ptr<backend::EdgeTranscribeService> edge,
                      std::shared_ptr<backend::SessionManager> session, std::string access_token,
                      ServerRequestSettings settings);

    Transcript transcribe(const audio::Recording& audio, int sample_rate, const CorrectionRequest& correction) override;

private:
    std::string fresh_token();

    std::shared_ptr<backend::EdgeTranscribeService> m_edge;
    std::shared_ptr<backend::SessionManager> m_session;
    std::string m_access_token;
    ServerRequestSettings m_settings;
};

} // namespace murmo::core
