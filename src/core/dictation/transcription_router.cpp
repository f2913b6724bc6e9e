/*
 * Chooses how the next recording becomes text and builds the object that does it. refresh()
 * settles the mode and the direct transcriber from the settings, the sign-in state and the user's
 * own service; refresh_corrector() builds on that result, so it has to run after it. current() and
 * make_streaming_uploader() act on the mode left by the last refresh() but read settings and
 * backend clients afresh. not_ready_message() repeats the checks in order to name the first one
 * that stands in the way.
 */
#include "core/dictation/transcription_router.h"

#include "core/core_log.h"
#include "base/text.h"
#include "core/dictation/direct_transcriber.h"
#include "core/dictation/server_transcriber.h"
#include "murmo/version.h"
#include "storage/settings_keys.h"
#include "transcription/speech_options.h"

namespace murmo::core {

// Two words differ from the enumerator names: direct gives "local_groq" and server gives "edge".
// The return after the switch serves none and any value outside the enum.
std::string_view to_text(TranscriptionMode mode) {
    switch (mode) {
    case TranscriptionMode::direct: return "local_groq";
    case TranscriptionMode::server: return "edge";
    case TranscriptionMode::none: break;
    }
    return "none";
}

TranscriptionRouter::TranscriptionRouter(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http,
                                           bool allow_direct, BackendClients* clients, const SpeechService* own_service)
    : m_settings(settings),
      m_http(std::move(http)),
      m_allow_direct(allow_direct),
      m_clients(clients),
      m_own_service(own_service) {}

bool TranscriptionRouter::security_ready() const {
    return m_settings.is_security_ready();
}

// Only a change of mode is logged here. A new key or model within mode direct rebuilds the
// transcriber in select() without this line.
void TranscriptionRouter::refresh() {
    const TranscriptionMode before = m_mode;
    select();
    if (m_mode != before) log()->info("Transcription mode changed: {} -> {}", to_text(before), to_text(m_mode));
}

// Fills language and vocabulary first because both sources share them, then takes the environment
// key or, failing that, the own service. The result is also what select() compares with m_setup,
// so a change in any field, even one vocabulary word, leads to a new transcriber.
std::optional<DirectSetup> TranscriptionRouter::direct_setup() const {
    DirectSetup setup;
    setup.language = base::trim(m_settings.get(storage::key::language));
    // A language of blanks only is empty after the trim and becomes "pt" too.
    if (setup.language.empty()) setup.language = "pt";
    setup.vocabulary = m_settings.get(storage::key::vocabulary);
    // With the switch off the key is not even asked for, and the empty string sends control on to
    // the own service.
    const std::string env_key = m_allow_direct ? m_settings.get_groq_api_key() : std::string();
    if (!env_key.empty()) {
        setup.api_key = env_key;
        setup.base_url = transcription::groq_base_url();
        setup.stt_model = m_settings.get(storage::key::groq_stt_model);
        setup.corrector_model = m_settings.get(storage::key::groq_corrector_model);
        setup.from_environment = true;
        return setup;
    }
    if (m_own_service == nullptr || !m_own_service->enabled()) return std::nullopt;
    const SpeechServiceConfig config = m_own_service->config();
    setup.api_key = m_own_service->key();
    // The check learns only whether a key exists, not the key itself. An empty key is therefore
    // not refused here by itself; the configuration decides whether one is needed.
    if (speech_service_problem(config, !setup.api_key.empty())) return std::nullopt;
    setup.base_url = config.base_url;
    setup.stt_model = config.stt_model;
    setup.corrector_model = config.corrector_model;
    return setup;
}

// Tries the server path, then the direct one, and ends in none. Server and none drop the direct
// transcriber and its setup together, so m_setup does not describe a client that is gone.
void TranscriptionRouter::select() {
    const bool ready = security_ready();
    // Being enabled is enough to rule out the server path, even if the service turns out unusable.
    // Signed in, with an own service that has a problem and no environment key, the mode becomes
    // none rather than server.
    const bool own_chosen = m_own_service != nullptr && m_own_service->enabled();
    // The client, the edge transcriber and the token are all required because current() hands all
    // three to the ServerTranscriber.
    if (ready && !own_chosen && m_clients != nullptr && m_clients->client() && m_clients->edge_transcriber() &&
        !m_clients->access_token().empty()) {
        m_mode = TranscriptionMode::server;
        m_transcriber.reset();
        m_setup.reset();
        return;
    }
    // While protected storage is not ready no key is read, and the mode falls to none.
    std::optional<DirectSetup> setup = ready ? direct_setup() : std::nullopt;
    if (!setup) {
        m_mode = TranscriptionMode::none;
        m_transcriber.reset();
        m_setup.reset();
        return;
    }
    m_mode = TranscriptionMode::direct;
    // Equal setups keep the existing transcriber. The first half of the test matters after a
    // failed construction: there is no transcriber then, so the next refresh() tries again.
    if (m_transcriber && m_setup == setup) return;
    try {
        m_transcriber = std::make_shared<transcription::GroqTranscriber>(
            setup->api_key, setup->language, setup->stt_model, m_http, setup->base_url,
            transcription::vocabulary_prompt(setup->vocabulary));
        if (!setup->from_environment) log()->info("Transcribing with the own speech service ({})", setup->base_url);
        // The move comes last because the constructor call and the log line still read from setup.
        // It is also reached only after success, so m_setup describes a transcriber that exists.
        m_setup = std::move(setup);
    } catch (const std::exception& e) {
        log()->error("Could not initialize the Groq transcriber\n{}", e.what());
        m_transcriber.reset();
        m_setup.reset();
    }
}

// The local corrector starts out null and is filled only if every condition holds. Correction
// switched off, another mode, an empty corrector model or a failed constructor all reach the end
// with null, which removes the old corrector.
void TranscriptionRouter::refresh_corrector() {
    std::shared_ptr<transcription::GroqCorrector> corrector;
    if (m_settings.get(storage::key::gpt_correction) && m_mode == TranscriptionMode::direct && m_setup &&
        !m_setup->corrector_model.empty()) {
        const std::string& model = m_setup->corrector_model;
        // The whole setup is compared, not just the corrector model, so a new speech model or
        // language also replaces the corrector.
        if (m_corrector && m_corrector_setup == m_setup) return;
        try {
            corrector = std::make_shared<transcription::GroqCorrector>(
                m_setup->api_key, model, m_http, m_setup->base_url,
                transcription::CorrectionContext{m_setup->language, m_setup->vocabulary});
            log()->info("Corrector enabled (Groq: {})", model);
        } catch (const std::exception& e) {
            log()->warn("Could not initialize corrector; disabling\n{}", e.what());
            corrector.reset();
        }
    }
    m_corrector = std::move(corrector);
    // The setup is remembered only beside a live corrector; after a failure both are empty and the
    // next call tries again.
    m_corrector_setup = m_corrector ? m_setup : std::nullopt;
}

// Makes a new object on each call in modes direct and server. The server request is filled from
// the settings as they stand at this call, not as they were at the last refresh().
std::shared_ptr<Transcriber> TranscriptionRouter::current(std::shared_ptr<backend::StreamingUploader> uploader) const {
    if (m_mode == TranscriptionMode::direct) return std::make_shared<DirectTranscriber>(m_transcriber, m_corrector);
    if (m_mode == TranscriptionMode::server && m_clients != nullptr) {
        ServerRequestSettings request;
        request.language = m_settings.get(storage::key::language);
        request.vocabulary = m_settings.get(storage::key::vocabulary);
        request.model = m_settings.get(storage::key::groq_stt_model);
        request.corrector_model = m_settings.get(storage::key::groq_corrector_model);
        request.device_id = base::trim(m_settings.get(storage::key::device_id));
        request.app_version = base::trim(APP_VERSION);
        request.offline_queue_enabled = m_settings.get(storage::key::offline_queue_enabled);
        request.account = m_clients->signed_in_account();
        return std::make_shared<ServerTranscriber>(m_clients->client(), m_clients->edge_transcriber(),
                                                   m_clients->session_manager(), m_clients->access_token(),
                                                   std::move(request), m_hooks, std::move(uploader));
    }
    // Reached in mode none, or in mode server without backend clients. No transcriber takes the
    // uploader over here, so it is cleaned up before null is returned.
    if (uploader) uploader->cleanup();
    return nullptr;
}

// Null is an ordinary answer: the recording then goes without streaming. Exceptions from the setup
// are caught here, so a streaming problem does not stop the recording itself.
std::shared_ptr<backend::StreamingUploader> TranscriptionRouter::make_streaming_uploader(int sample_rate) const {
    if (m_mode != TranscriptionMode::server || m_clients == nullptr) return nullptr;
    if (!m_settings.get(storage::key::streaming_enabled)) return nullptr;
    const auto client = m_clients->client();
    if (!client) return nullptr;
    const std::string token = m_clients->access_token();
    // The mode dates from the last refresh(), and the token may have become empty since, so it is
    // tested again.
    if (token.empty()) {
        log()->info("Streaming disabled for this recording: no access token");
        return nullptr;
    }
    try {
        backend::StreamingOptions options;
        options.language = m_settings.get(storage::key::language);
        options.vocabulary = m_settings.get(storage::key::vocabulary);
        options.model = m_settings.get(storage::key::groq_stt_model);
        options.correct = m_settings.get(storage::key::gpt_correction);
        options.correction_style = std::string(storage::to_text(m_settings.get(storage::key::correction_style)));
        // With correction off the saved format mode is ignored and balanced is sent in its place.
        options.format_mode =
            std::string(storage::to_text(options.correct ? m_settings.get(storage::key::message_format_mode)
                                                         : storage::MessageFormatMode::balanced));
        options.domain_profile = m_settings.get(storage::key::domain_lexicon_profile);
        const std::string device = base::trim(m_settings.get(storage::key::device_id));
        // A blank device id leaves the option at its default instead of sending an empty one.
        if (!device.empty()) options.device_id = device;
        options.sample_rate = sample_rate;
        auto uploader = std::make_shared<backend::StreamingUploader>(client, token, std::move(options));
        if (!uploader->start_session()) return nullptr;
        return uploader;
    } catch (const std::exception& e) {
        log()->warn("Streaming uploader init failed, batch fallback\n{}", e.what());
        return nullptr;
    }
}

// The order of the checks decides which reason the user reads: protected storage, then the own
// service, then sign-in, then missing configuration.
std::string TranscriptionRouter::not_ready_message() const {
    try {
        if (!m_settings.is_security_ready()) {
            const std::string error = m_settings.get_security_migration_error();
            if (!error.empty()) return "Migração de segurança pendente: " + error;
            return "Migração de segurança pendente. Entre novamente para concluir.";
        }
    } catch (const std::exception&) {
        return "Migração de segurança pendente.";
    }
    if (m_own_service != nullptr && m_own_service->enabled()) {
        const SpeechServiceConfig config = m_own_service->config();
        // A key still loading or unreadable is no obstacle for a loopback address, which may do
        // without one, so both key messages are skipped for it and speech_service_problem() judges
        // the rest.
        if (m_own_service->key_state() == SpeechService::KeyState::loading &&
            !transcription::is_loopback_url(config.base_url)) {
            return "Lendo a chave do serviço de fala...";
        }
        if (m_own_service->key_state() == SpeechService::KeyState::unreadable &&
            !transcription::is_loopback_url(config.base_url)) {
            return "Não foi possível ler a chave do serviço de fala no chaveiro do sistema.";
        }
        if (const auto problem = speech_service_problem(config, !m_own_service->key().empty())) {
            return *problem;
        }
    }
    if (m_clients != nullptr && m_clients->configured()) return "Faça login para transcrever";
    return "Configure o serviço de fala";
}

} // namespace murmo::core
