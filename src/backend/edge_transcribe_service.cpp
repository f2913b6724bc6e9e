#include "backend/edge_transcribe_service.h"

#include "backend/json_body.h"
#include "base/text.h"

namespace murmo::backend {
namespace {

std::string text_of(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string or_default(const std::string& value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

// An absent or null member reads as an empty object.
Json object_or_empty(const Json& answer, const char* name) {
    const auto it = answer.find(name);
    if (it == answer.end() || it->is_null()) return Json::object();
    return *it;
}

} // namespace

std::string EdgeTranscribeResult::text() const {
    if (std::string paste = base::trim(text_of(transcription, "text_to_paste")); !paste.empty()) return paste;
    std::string chosen = text_of(transcription, "corrected_text");
    if (chosen.empty()) chosen = text_of(transcription, "original_text");
    return base::trim(chosen);
}

bool EdgeTranscribeResult::correction_pending() const {
    if (!transcription.is_object()) return false;
    const auto it = transcription.find("correction_pending");
    if (it == transcription.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
}

std::string EdgeTranscribeResult::transcription_id() const {
    if (!transcription.is_object()) return {};
    const auto it = transcription.find("id");
    if (it == transcription.end() || it->is_null()) return {};
    if (it->is_string()) return base::trim(it->get<std::string>());
    return it->dump();
}

std::string build_transcribe_body(std::string_view wav_bytes, const TranscribeOptions& options) {
    JsonObjectWriter body(JsonObjectWriter::base64_length(wav_bytes.size()) + 512);
    body.begin_base64_member("audio_wav_base64");
    body.append_base64(wav_bytes);
    body.end_base64_member();
    body.member("language", options.language);
    if (!options.vocabulary.empty()) body.member("vocabulary", Json(options.vocabulary));
    body.member("model", options.model);
    body.member("format_mode", or_default(options.format_mode, "balanced"));
    body.member("domain_profile", or_default(options.domain_profile, "none"));
    if (options.correct) {
        body.member("correct", true);
        body.member("correction_style", options.correction_style);
        if (options.corrector_model && !options.corrector_model->empty()) {
            body.member("corrector_model", *options.corrector_model);
        }
    }
    if (options.device_id && !options.device_id->empty()) body.member("device_id", *options.device_id);
    if (options.metadata && options.metadata->is_object() && !options.metadata->empty()) {
        body.member("metadata", *options.metadata);
    }
    return body.finish();
}

EdgeTranscribeResult EdgeTranscribeService::transcribe_wav_bytes(std::string_view wav_bytes,
                                                                 const std::string& access_token,
                                                                 const TranscribeOptions& options) {
    if (base::trim(access_token).empty()) throw SupabaseError("Sessão ausente (access_token).");
    if (wav_bytes.empty()) throw SupabaseError("Áudio vazio.");

    HeaderList headers;
    if (options.idempotency_key && !options.idempotency_key->empty()) {
        headers.push_back({"Idempotency-Key", *options.idempotency_key});
    }
    const Json answer = m_client->function_call("transcribe", SerializedJson{build_transcribe_body(wav_bytes, options)},
                                                access_token, headers, options.request_timeout_seconds);
    if (answer.is_string()) throw TransportError("The backend's address answered with something that is not JSON");
    if (!answer.is_object()) throw SupabaseError("Resposta inesperada do backend.");

    EdgeTranscribeResult result;
    result.transcription = object_or_empty(answer, "transcription");
    if (!result.transcription.is_object()) throw SupabaseError("Resposta inválida do backend (campos ausentes).");
    result.processing = object_or_empty(answer, "processing");
    if (!result.processing.is_object()) result.processing = Json::object();
    if (result.processing.empty()) {
        result.processing = Json{{"correction_mode", "sync"}, {"latency_ms", Json::object()}};
    }
    return result;
}

Json EdgeTranscribeService::postprocess_transcription(const std::string& access_token,
                                                      const std::string& transcription_id,
                                                      const PostprocessOptions& options) {
    if (base::trim(access_token).empty()) throw SupabaseError("Sessão ausente (access_token).");
    const std::string id = base::trim(transcription_id);
    if (id.empty()) throw SupabaseError("transcription_id ausente.");

    Json body{{"transcription_id", id},
              {"style", or_default(options.style, "neutro")},
              {"format_mode", or_default(options.format_mode, "balanced")},
              {"domain_profile", or_default(options.domain_profile, "none")}};
    if (!options.vocabulary.empty()) body["vocabulary"] = options.vocabulary;
    Json answer = m_client->function_call("transcribe_postprocess", body, access_token, {},
                                          options.request_timeout_seconds);
    if (!answer.is_object()) throw SupabaseError("Resposta inesperada do backend (postprocess).");
    return answer;
}

} // namespace murmo::backend
