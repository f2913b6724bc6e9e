#include "core/dictation/transcription_backend.h"

#include "core/core_log.h"
#include "core/dictation/direct_transcriber.h"
#include "storage/settings_keys.h"

namespace murmo::core {

std::string_view to_text(TranscriptionMode mode) {
    switch (mode) {
    case TranscriptionMode::local_groq: return "local_groq";
    case TranscriptionMode::edge: return "edge";
    case TranscriptionMode::none: break;
    }
    // Reached for none and for a value outside the enumerators, so the caller gets a printable
    // name either way.
    return "none";
}

TranscriptionBackend::TranscriptionBackend(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http,
                                           bool allow_direct)
    : m_settings(settings), m_http(std::move(http)), m_allow_direct(allow_direct) {}

// A storage error counts as not ready, so select() falls to mode none instead of throwing.
bool TranscriptionBackend::security_ready() const {
    try {
        return m_settings.is_security_ready();
    } catch (const std::exception&) {
        return false;
    }
}

void TranscriptionBackend::refresh() {
    const bool ready = security_ready();
    const std::string api_key = ready && m_allow_direct ? m_settings.get_groq_api_key() : std::string();
    const TranscriptionMode previous = m_mode;
    // The server path comes first once the backend clients exist; until then
    // a signed-in session is never found here.
    if (!ready || api_key.empty()) {
        m_mode = TranscriptionMode::none;
        m_transcriber.reset();
        return;
    }
    m_mode = TranscriptionMode::local_groq;
    if (previous == TranscriptionMode::local_groq && m_transcriber) return;
    try {
        m_transcriber = std::make_shared<transcription::GroqTranscriber>(
            api_key, m_settings.get_string(storage::key::language), m_settings.get_string(storage::key::groq_stt_model),
            m_http);
    } catch (const std::exception& e) {
        log()->error("Could not initialize the Groq transcriber\n{}", e.what());
        m_transcriber.reset();
    }
}

void TranscriptionBackend::refresh_corrector() {
    std::shared_ptr<transcription::GroqCorrector> corrector;
    const std::string api_key = m_settings.get_groq_api_key();
    if (m_settings.get_bool(storage::key::gpt_correction) && m_mode == TranscriptionMode::local_groq && !api_key.empty()) {
        const std::string model = m_settings.get_string(storage::key::groq_corrector_model);
        try {
            corrector = std::make_shared<transcription::GroqCorrector>(api_key, model, m_http);
            log()->info("Corrector enabled (Groq: {})", model);
        } catch (const std::exception& e) {
            log()->warn("Could not initialize corrector; disabling\n{}", e.what());
            corrector.reset();
        }
    }
    // Assigned on each path, so a corrector from an earlier call is dropped when correction is
    // off, the mode has changed, the key is empty or construction failed.
    m_corrector = std::move(corrector);
}

std::shared_ptr<Transcriber> TranscriptionBackend::current() const {
    if (m_mode == TranscriptionMode::local_groq) return std::make_shared<DirectTranscriber>(m_transcriber, m_corrector);
    return nullptr;
}

std::string TranscriptionBackend::not_ready_message() const {
    try {
        if (!m_settings.is_security_ready()) {
            const std::string error = m_settings.get_security_migration_error();
            if (!error.empty()) return "Migracao de seguranca pendente: " + error;
            return "Migracao de seguranca pendente. Entre novamente para concluir.";
        }
    } catch (const std::exception&) {
        return "Migracao de seguranca pendente.";
    }
    return "Supabase não configurado (.env)";
}

} // namespace murmo::core
