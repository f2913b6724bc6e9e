#include "core/dictation/transcription_router.h"

#include "core/core_log.h"
#include "base/text.h"
#include "core/dictation/direct_transcriber.h"
#include "core/dictation/server_transcriber.h"
#include "murmo/version.h"
#include "storage/settings_keys.h"

namespace murmo::core {

std::string_view to_text(TranscriptionMode mode) {
    switch (mode) {
    case TranscriptionMode::direct: return "local_groq";
    case TranscriptionMode::server: return "edge";
    case TranscriptionMode::none: break;
    }
    return "none";
}

TranscriptionRouter::TranscriptionRouter(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http,
                                           bool allow_direct, BackendClients* clients)
    : m_settings(settings), m_http(std::move(http)), m_allow_direct(allow_direct), m_clients(clients) {}

bool TranscriptionRouter::security_ready() const {
    return m_settings.is_security_ready();
}

void TranscriptionRouter::refresh() {
    const TranscriptionMode before = m_mode;
    select();
    if (m_mode != before) log()->info("Transcription mode changed: {} -> {}", to_text(before), to_text(m_mode));
}

void TranscriptionRouter::select() {
    const bool ready = security_ready();
    if (ready && m_clients != nullptr && m_clients->client() && m_clients->edge_transcriber() &&
        !m_clients->access_token().empty()) {
        m_mode = TranscriptionMode::server;
        m_transcriber.reset();
        return;
    }
    const std::string api_key = ready && m_allow_direct ? m_settings.get_groq_api_key() : std::string();
    const TranscriptionMode previous = m_mode;
    if (!ready || api_key.empty()) {
        m_mode = TranscriptionMode::none;
        m_transcriber.reset();
        return;
    }
    m_mode = TranscriptionMode::direct;
    if (previous == TranscriptionMode::direct && m_transcriber) return;
    try {
        m_transcriber = std::make_shared<transcription::GroqTranscriber>(
            api_key, m_settings.get(storage::key::language), m_settings.get(storage::key::groq_stt_model),
            m_http);
    } catch (const std::exception& e) {
        log()->error("Could not initialize the Groq transcriber\n{}", e.what());
        m_transcriber.reset();
    }
}

void TranscriptionRouter::refresh_corrector() {
    std::shared_ptr<transcription::GroqCorrector> corrector;
    const std::string api_key = m_settings.get_groq_api_key();
    if (m_settings.get(storage::key::gpt_correction) && m_mode == TranscriptionMode::direct && !api_key.empty()) {
        const std::string model = m_settings.get(storage::key::groq_corrector_model);
        try {
            corrector = std::make_shared<transcription::GroqCorrector>(api_key, model, m_http);
            log()->info("Corrector enabled (Groq: {})", model);
        } catch (const std::exception& e) {
            log()->warn("Could not initialize corrector; disabling\n{}", e.what());
            corrector.reset();
        }
    }
    m_corrector = std::move(corrector);
}

std::shared_ptr<Transcriber> TranscriptionRouter::current(std::shared_ptr<backend::StreamingUploader> uploader) const {
    if (m_mode == TranscriptionMode::direct) return std::make_shared<DirectTranscriber>(m_transcriber, m_corrector);
    if (m_mode == TranscriptionMode::server && m_clients != nullptr) {
        ServerRequestSettings request;
        request.language = m_settings.get(storage::key::language);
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
    if (uploader) uploader->cleanup();
    return nullptr;
}

std::shared_ptr<backend::StreamingUploader> TranscriptionRouter::make_streaming_uploader(int sample_rate) const {
    if (m_mode != TranscriptionMode::server || m_clients == nullptr) return nullptr;
    if (!m_settings.get(storage::key::streaming_enabled)) return nullptr;
    const auto client = m_clients->client();
    if (!client) return nullptr;
    const std::string token = m_clients->access_token();
    if (token.empty()) {
        log()->info("Streaming disabled for this recording: no access token");
        return nullptr;
    }
    try {
        backend::StreamingOptions options;
        options.language = m_settings.get(storage::key::language);
        options.model = m_settings.get(storage::key::groq_stt_model);
        options.correct = m_settings.get(storage::key::gpt_correction);
        options.correction_style = std::string(storage::to_text(m_settings.get(storage::key::correction_style)));
        options.format_mode =
            std::string(storage::to_text(options.correct ? m_settings.get(storage::key::message_format_mode)
                                                         : storage::MessageFormatMode::balanced));
        options.domain_profile = m_settings.get(storage::key::domain_lexicon_profile);
        const std::string device = base::trim(m_settings.get(storage::key::device_id));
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
    if (m_clients != nullptr && m_clients->configured()) return "Faça login para transcrever";
    return "Supabase não configurado (.env)";
}

} // namespace murmo::core
