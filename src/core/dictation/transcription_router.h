#pragma once

#include "backend/streaming_uploader.h"
#include "core/dictation/server_transcriber.h"
#include "core/dictation/transcriber.h"
#include "core/services/backend_clients.h"
#include "core/services/speech_service.h"
#include "platform/http_client.h"
#include "storage/settings.h"
#include "transcription/groq_corrector.h"
#include "transcription/groq_transcriber.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::core {

// Which path turns recordings into text.
enum class TranscriptionMode {
    none,        // nothing can transcribe (protected storage not ready, not configured)
    direct,      // the speech provider directly, with a key of our own
    server,      // the hosted backend
};

// The mode's name in log lines and in the settings' vocabulary.
std::string_view to_text(TranscriptionMode mode);

// What the direct path talks to: the service, its key and models, and what
// every request carries besides the audio.
struct DirectSetup {
    std::string api_key;  // may be empty for a server on this machine
    std::string base_url;
    std::string stt_model;
    std::string corrector_model;  // empty: no correction
    std::string language;
    std::vector<std::string> vocabulary;
    bool from_environment = false;  // GROQ_API_KEY of a development setup
    bool operator==(const DirectSetup&) const = default;
};

// Picks the transcription path: the hosted backend once someone is signed
// in, unless the user chose their own speech service; else the provider
// directly, with the development switch's key (which comes first) or the
// user's own service. Keeps the clients it made while what they talk to
// stays the same. Main thread only.
class TranscriptionRouter {
public:
    // `allow_direct` is the development switch that permits the direct path
    // with GROQ_API_KEY. `backend` null: there is no hosted backend.
    // `own_service` null: the user cannot bring a service of their own.
    TranscriptionRouter(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http, bool allow_direct,
                         BackendClients* backend = nullptr, const SpeechService* own_service = nullptr);

    // Looks at the settings again; keeps the current clients when the mode
    // stays the same.
    void refresh();
    // The corrector follows the settings and the mode picked by refresh().
    void refresh_corrector();

    TranscriptionMode mode() const { return m_mode; }
    // In mode direct: whether GROQ_API_KEY of a development setup is used.
    bool direct_from_environment() const { return m_setup && m_setup->from_environment; }
    // What the server path reaches besides the backend clients.
    void set_server_hooks(ServerPathHooks hooks) { m_hooks = std::move(hooks); }
    // What transcribes the next recording, or null in mode none. In mode
    // edge the recording's streaming session, when there is one, goes with it.
    std::shared_ptr<Transcriber> current(std::shared_ptr<backend::StreamingUploader> uploader = nullptr) const;
    // An armed streaming session for a recording about to start, or null:
    // only in mode server, when the settings ask for it and someone is signed in.
    std::shared_ptr<backend::StreamingUploader> make_streaming_uploader(int sample_rate) const;
    // Why nothing can transcribe, in the words the user sees.
    std::string not_ready_message() const;

    // The direct path's clients, or null.
    const std::shared_ptr<transcription::GroqTranscriber>& provider_transcriber() const { return m_transcriber; }
    const std::shared_ptr<transcription::GroqCorrector>& corrector() const { return m_corrector; }

private:
    bool security_ready() const;
    void select();
    // The direct path's setup as the environment or the own service give
    // it, or nothing.
    std::optional<DirectSetup> direct_setup() const;

    storage::Settings& m_settings;
    std::shared_ptr<platform::HttpClient> m_http;
    bool m_allow_direct = false;
    BackendClients* m_clients = nullptr;
    const SpeechService* m_own_service = nullptr;
    ServerPathHooks m_hooks;
    std::optional<DirectSetup> m_setup;  // what m_transcriber was made for
    TranscriptionMode m_mode = TranscriptionMode::none;
    std::shared_ptr<transcription::GroqTranscriber> m_transcriber;
    std::shared_ptr<transcription::GroqCorrector> m_corrector;
    std::optional<DirectSetup> m_corrector_setup;  // what m_corrector was made for
};

} // namespace murmo::core
