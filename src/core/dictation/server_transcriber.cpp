#include "core/dictation/server_transcriber.h"

#include "audio/wav.h"
#include "base/text.h"
#include "core/core_log.h"

#include <algorithm>
#include <stdexcept>

namespace murmo::core {
namespace {

std::string trimmed_member(const backend::Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return base::strip_control_characters(base::trim(it->get<std::string>()));
}

} // namespace

double server_request_timeout(double duration_seconds) {
    return std::max(45.0, std::min(240.0, 20.0 + 3.0 * duration_seconds));
}

ServerTranscriber::ServerTranscriber(std::shared_ptr<backend::EdgeTranscribeService> edge,
                                     std::shared_ptr<backend::SessionManager> session, std::string access_token,
                                     ServerRequestSettings settings)
    : m_edge(std::move(edge)),
      m_session(std::move(session)),
      m_access_token(std::move(access_token)),
      m_settings(std::move(settings)) {}

std::string ServerTranscriber::fresh_token() {
    if (!m_session) return m_access_token;
    try {
        return m_session->ensure_fresh_access_token(60);
    } catch (const backend::OfflineError&) {
        return m_access_token;
    } catch (const backend::LoginRequiredError& e) {
        log()->warn("Token refresh failed during transcription; using current token ({})", e.what());
        return m_access_token;
    }
}

Transcript ServerTranscriber::transcribe(const audio::Recording& audio, int sample_rate,
                                         const CorrectionRequest& correction) {
    if (!m_edge) throw std::runtime_error("Supabase não configurado.");
    if (base::trim(m_access_token).empty()) throw std::runtime_error("Sessão ausente. Faça login.");
    const std::string wav = audio::encode_wav(audio, sample_rate);
    if (wav.empty()) throw std::runtime_error("Audio vazio");

    const double duration = sample_rate > 0 ? static_cast<double>(audio.frames()) / sample_rate : 0.0;
    backend::TranscribeOptions options;
    options.language = m_settings.language;
    options.model = m_settings.model;
    options.correct = correction.enabled;
    options.correction_style = std::string(storage::to_text(correction.style));
    options.format_mode = std::string(storage::to_text(correction.format_mode));
    options.domain_profile = correction.lexicon_profile;
    options.corrector_model = m_settings.corrector_model;
    if (!m_settings.device_id.empty()) options.device_id = m_settings.device_id;
    options.metadata = backend::Json{{"app_version", m_settings.app_version.empty()
                                                         ? backend::Json(nullptr)
                                                         : backend::Json(m_settings.app_version)}};
    options.request_timeout_seconds = server_request_timeout(duration);

    backend::EdgeTranscribeResult result;
    try {
        result = m_edge->transcribe_wav_bytes(wav, fresh_token(), options);
    } catch (const backend::ReadTimeoutError& e) {
        log()->warn("Timeout during transcribe: {}", e.what());
        throw std::runtime_error("Servidor lento");
    } catch (const backend::TransportError& e) {
        log()->warn("Network error during transcribe: {}", e.what());
        throw std::runtime_error("Sem internet");
    } catch (const backend::SupabaseError& e) {
        log()->warn("Transcribe SupabaseError: status={} payload_type={}",
                    e.status_code() ? std::to_string(*e.status_code()) : std::string("None"), e.payload().type_name());
        if (e.status_code() == 426) throw std::runtime_error("Atualizacao obrigatoria");
        throw;
    }

    Transcript transcript;
    const std::string original = trimmed_member(result.transcription, "original_text");
    const std::string corrected = trimmed_member(result.transcription, "corrected_text");
    transcript.original = original.empty() ? base::strip_control_characters(result.text()) : original;
    if (!corrected.empty()) transcript.corrected = corrected;
    if (const std::string id = result.transcription_id(); !id.empty()) transcript.transcription_id = id;
    const auto duration_member = result.transcription.find("audio_duration_seconds");
    if (duration_member != result.transcription.end() && duration_member->is_number()) {
        transcript.duration_seconds = duration_member->get<double>();
    }
    return transcript;
}

} // namespace murmo::core
