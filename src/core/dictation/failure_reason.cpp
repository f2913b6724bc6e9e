/*
 * Maps errors and refusals to a FailureReason: a kind the program goes by and a short Portuguese
 * text for the user. failure_reason finds out the exception's type and hands it to the mapper for
 * the speech service's statuses, its transport failures or the backend's statuses; the small
 * functions at the end build the dictation cycle's own refusals. Words quoted from a service pass
 * through service_words, which flattens, masks and shortens them. Nothing is kept between calls.
 */
#include "core/dictation/failure_reason.h"

#include "backend/backend_errors.h"
#include "backend/session_manager.h"
#include "base/text.h"
#include "platform/http_client.h"
#include "transcription/groq_client.h"

#include <cctype>
#include <exception>

namespace murmo::core {
namespace {

using Cause = platform::HttpError::Cause;
using HttpKind = platform::HttpError::Kind;

// The most characters of a service's own words a reason quotes.
constexpr std::size_t kMaxServiceWords = 120;

constexpr const char* kSpeechTimedOut = "O serviço de fala demorou demais para responder.";
constexpr const char* kServerTimedOut = "O servidor do MURMO demorou demais para responder.";
constexpr const char* kServerUnreachable = "Sem conexão com o servidor do MURMO.";
constexpr const char* kSessionExpired = "Sessão expirada: entre novamente.";

// Covers the characters of base64, base64url and JWTs, so that a credential stays in one piece
// when a text is split into words. The cast is needed because isalnum is undefined for negative
// char values, which UTF-8 bytes can be.
bool is_token_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' || c == '~' ||
           c == '+' || c == '/' || c == '=';
}

// A word that may be a credential: what follows "Bearer" or
// "Authorization", a provider's key, a JWT, or a long run of mixed-case
// letters and digits.
bool looks_secret(std::string_view word, std::string_view previous) {
    // `previous` is the last word before this one, whatever punctuation lies between.
    // "Authorization: Bearer abc" therefore becomes "Authorization: *** ***": the first word hides
    // the second, and the second hides the third.
    const std::string before = base::to_lower_ascii(previous);
    if (before == "bearer" || before == "authorization") return true;
    if (base::starts_with_ci(word, "gsk_") || base::starts_with_ci(word, "sk-")) return true;
    if (word.substr(0, 3) == "eyJ" && word.find('.') != std::string_view::npos) return true;
    // From 32 characters on, a word is masked when it mixes digits, upper and lower case. A
    // lower-case UUID, 36 characters without a capital, stays readable.
    if (word.size() < 32) return false;
    bool digit = false;
    bool upper = false;
    bool lower = false;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        digit = digit || std::isdigit(u) != 0;
        upper = upper || std::isupper(u) != 0;
        lower = lower || std::islower(u) != 0;
    }
    return digit && upper && lower;
}

// A service's words fit for a reason: on one line, printable, without
// anything that may be a credential, and short.
std::string service_words(std::string_view text) {
    const std::string clean = base::strip_control_characters(text);
    std::string line;
    for (const char c : clean) {
        const bool space = c == ' ' || c == '\t' || c == '\n';
        if (!space) {
            // A run of white space becomes one space and leading space is dropped: "a \n b" ends
            // as "a b". One space may remain at the end, which the trim below removes.
            line.push_back(c);
        } else if (!line.empty() && line.back() != ' ') {
            line.push_back(' ');
        }
    }
    std::string out;
    std::string previous;
    for (std::size_t i = 0; i < line.size();) {
        if (!is_token_character(line[i])) {
            out.push_back(line[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && is_token_character(line[end])) ++end;
        const std::string_view word(line.data() + i, end - i);
        out += looks_secret(word, previous) ? std::string_view("***") : word;
        // Keeps the real word, not the mask. A "Bearer" that was itself masked must still mark the
        // token after it.
        previous.assign(word);
        i = end;
    }
    out = base::trim(out);
    // The cut comes after the masking. Done earlier, it could shorten a long credential to fewer
    // characters than looks_secret needs to recognise it. The ellipsis is added when something was
    // really cut off.
    const std::string cut = base::utf8_prefix(out, kMaxServiceWords);
    return cut.size() < out.size() ? base::trim(cut) + "…" : cut;
}

// " (401: Invalid API Key)" or " (401)".
std::string status_detail(long status, std::string_view words) {
    const std::string quoted = service_words(words);
    std::string out = " (" + std::to_string(status);
    // An empty text and the placeholder "no details" tell the user nothing, so the number then
    // stands alone, as in " (500)".
    if (!quoted.empty() && quoted != "no details") out += ": " + quoted;
    return out + ")";
}

// Leaves `notified` false. A path that has shown its own notification sets the flag afterwards.
FailureReason reason(FailureKind kind, std::string text) {
    return FailureReason{kind, std::move(text), false};
}

// Single statuses are tested before the ranges, and what matches nothing falls to the last line: a
// 400 or 422 is a refused request. The texts for 429 and 408 leave out the service's words, since
// the advice to the user is the same whatever they say.
FailureReason speech_service_status(const transcription::GroqApiError& error) {
    const long status = error.status();
    const std::string detail = status_detail(status, error.provider_message());
    if (status == 401 || status == 403) {
        return reason(FailureKind::refused, "O serviço de fala recusou a chave da API" + detail + ".");
    }
    if (status == 429) {
        return reason(FailureKind::rate_limited,
                      "Limite de uso do serviço de fala atingido; tente de novo em instantes.");
    }
    if (status == 408) return reason(FailureKind::timed_out, kSpeechTimedOut);
    if (status == 404) {
        return reason(FailureKind::service_error, "O serviço de fala não encontrou o endereço pedido" + detail + ".");
    }
    if (status == 413) {
        return reason(FailureKind::service_error, "A gravação é grande demais para o serviço de fala" + detail + ".");
    }
    if (status >= 500) return reason(FailureKind::service_error, "O serviço de fala falhou" + detail + ".");
    return reason(FailureKind::service_error, "O serviço de fala recusou o pedido" + detail + ".");
}

std::string where(const platform::HttpError& error) {
    // The host is cleaned like other outside text before it goes into a sentence. An empty one is
    // replaced by the service's general name, so the sentence still reads well.
    const std::string host = service_words(error.host());
    return host.empty() ? std::string("o serviço de fala") : host;
}

// A transport failure of the speech service's connection (the backend's
// come wrapped in its own errors).
FailureReason transport(const platform::HttpError& error) {
    // Goes by the kind first. The kinds that settle the matter return here; `other` leaves the
    // switch, and the cause is then looked at in the second one.
    switch (error.kind()) {
    case HttpKind::connect:
        switch (error.cause()) {
        case Cause::refused:
            return reason(FailureKind::unreachable, "Sem conexão com " + where(error) + ": conexão recusada.");
        case Cause::no_route:
            return reason(FailureKind::unreachable, "Sem conexão com " + where(error) + ": sem rota de rede.");
        case Cause::name_not_found:
            return reason(FailureKind::unreachable,
                          "Sem conexão com " + where(error) + ": endereço não encontrado (DNS).");
        default:
            return reason(FailureKind::unreachable, "Sem conexão com " + where(error) + ".");
        }
    case HttpKind::connect_timeout:
        return reason(FailureKind::unreachable, "Sem conexão com " + where(error) + ": o servidor não respondeu.");
    case HttpKind::read_timeout:
        return reason(FailureKind::timed_out, kSpeechTimedOut);
    case HttpKind::cancelled:
        return reason(FailureKind::other, "A transcrição foi interrompida.");
    case HttpKind::too_large:
        return reason(FailureKind::service_error, "O serviço de fala mandou uma resposta grande demais.");
    case HttpKind::other:
        break;
    }
    // Reached for errors that are neither a connect failure, a time-out, a cancel nor an oversized
    // answer. TLS trouble and a dropped connection are told apart here, and the rest gets the
    // plain text for no connection.
    switch (error.cause()) {
    case Cause::tls:
        return reason(FailureKind::unreachable,
                      "Sem conexão segura com " + where(error) + ": o certificado ou o TLS foi recusado.");
    case Cause::dropped:
        return reason(FailureKind::unreachable, "A conexão com " + where(error) + " caiu antes da resposta.");
    default:
        return reason(FailureKind::unreachable, "Sem conexão com " + where(error) + ".");
    }
}

// The backend's own words in an error body: its "message", "error" or "msg".
std::string backend_words(const backend::Json& payload) {
    if (!payload.is_object()) return {};
    // The first name that holds a string wins, so the order matters: with both "error" and
    // "error_description" present, the description is quoted. A value that is an object or a
    // number is passed over.
    for (const char* name : {"message", "error_description", "error", "msg"}) {
        const auto it = payload.find(name);
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

FailureReason backend_status(const backend::SupabaseError& error) {
    // Without a status there is nothing to classify, so the error's own text is shown after
    // cleaning.
    if (!error.status_code()) return reason(FailureKind::other, service_words(error.what()));
    const int status = *error.status_code();
    const std::string detail = status_detail(status, backend_words(error.payload()));
    // The backend's words are left out here: what the user has to do is sign in again.
    if (status == 401) return reason(FailureKind::refused, kSessionExpired);
    if (status == 403) return reason(FailureKind::refused, "O servidor do MURMO recusou o acesso" + detail + ".");
    if (status == 429) {
        return reason(FailureKind::rate_limited,
                      "Limite de uso do servidor do MURMO atingido; tente de novo em instantes.");
    }
    if (status == 408) return reason(FailureKind::timed_out, kServerTimedOut);
    if (status == 426) {
        return reason(FailureKind::other, "Atualização obrigatória: instale a versão nova do MURMO.");
    }
    // Tested before the check for a text page, so a 502 with an HTML body counts as a failing
    // server and not as a portal or proxy.
    if (status >= 500) return reason(FailureKind::service_error, "O servidor do MURMO falhou" + detail + ".");
    // A page that is not JSON comes from something between the user and the
    // backend: a captive portal, a proxy.
    if (error.payload().is_string()) {
        return reason(FailureKind::unreachable,
                      "O servidor do MURMO não foi alcançado: a rede respondeu com outra página (portal ou proxy).");
    }
    return reason(FailureKind::service_error, "O servidor do MURMO recusou o pedido" + detail + ".");
}

} // namespace

// The switch has no default, which lets a compiler warn when a new kind is added without a name.
// The return after it serves values outside the enumeration.
std::string_view failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::no_speech: return "no_speech";
    case FailureKind::too_short: return "too_short";
    case FailureKind::microphone: return "microphone";
    case FailureKind::not_ready: return "not_ready";
    case FailureKind::unreachable: return "unreachable";
    case FailureKind::timed_out: return "timed_out";
    case FailureKind::refused: return "refused";
    case FailureKind::rate_limited: return "rate_limited";
    case FailureKind::service_error: return "service_error";
    case FailureKind::history_not_saved: return "history_not_saved";
    case FailureKind::other: return "other";
    }
    return "other";
}

FailureReason failure_reason(const std::exception& error) {
    // The casts run from top to bottom and the first match decides, so a derived type has to be
    // tested before its base. A DictationError comes first and is returned untouched, with the
    // text and the `notified` flag its thrower chose.
    if (const auto* own = dynamic_cast<const DictationError*>(&error)) return own->reason();
    if (const auto* api = dynamic_cast<const transcription::GroqApiError*>(&error)) return speech_service_status(*api);
    if (dynamic_cast<const transcription::GroqAnswerError*>(&error) != nullptr) {
        return reason(FailureKind::service_error, "O serviço de fala deu uma resposta inesperada.");
    }
    if (const auto* http = dynamic_cast<const platform::HttpError*>(&error)) return transport(*http);
    if (dynamic_cast<const backend::ReadTimeoutError*>(&error) != nullptr) {
        return reason(FailureKind::timed_out, kServerTimedOut);
    }
    if (dynamic_cast<const backend::TransportError*>(&error) != nullptr) {
        return reason(FailureKind::unreachable, kServerUnreachable);
    }
    if (const auto* status = dynamic_cast<const backend::SupabaseError*>(&error)) return backend_status(*status);
    if (dynamic_cast<const backend::OfflineError*>(&error) != nullptr) {
        return reason(FailureKind::unreachable, kServerUnreachable);
    }
    if (dynamic_cast<const backend::LoginRequiredError*>(&error) != nullptr) {
        return reason(FailureKind::refused, kSessionExpired);
    }
    // Types not named above end here. Their text may come from any library, hence the cleaning,
    // and an error without usable words still gets a full sentence.
    const std::string words = service_words(error.what());
    return reason(FailureKind::other, words.empty() ? std::string("O ditado falhou.") : "O ditado falhou: " + words);
}

FailureReason no_speech_reason() { return reason(FailureKind::no_speech, "Nenhuma fala detectada"); }

// Same words as no_speech_reason, but another kind: here the audio gate stopped the recording,
// there a transcript came back empty. Code that must tell them apart has to use the kind.
FailureReason gate_refusal_reason() { return reason(FailureKind::too_short, "Nenhuma fala detectada"); }

FailureReason no_audio_reason() { return reason(FailureKind::too_short, "Nenhum áudio captado"); }

FailureReason microphone_unavailable_reason() {
    return reason(FailureKind::microphone, "Microfone não disponível");
}

FailureReason microphone_failed_reason(const std::exception& error) {
    // The audio layer's message is treated like a service's: one line, masked and cut. When
    // nothing is left of it, the sentence ends without a colon.
    const std::string words = service_words(error.what());
    return reason(FailureKind::microphone, words.empty() ? std::string("O microfone não abriu.")
                                                         : "O microfone não abriu: " + words);
}

// The message is taken word for word, without service_words, so callers pass finished text for the
// user.
FailureReason not_ready_reason(std::string message) {
    return reason(FailureKind::not_ready, std::move(message));
}

FailureReason session_expired_reason() { return reason(FailureKind::refused, kSessionExpired); }

FailureReason history_not_saved_reason() {
    return reason(FailureKind::history_not_saved, "Histórico não foi salvo");
}

// Shares the kind of a service that did not answer in time; the text alone tells the two apart.
FailureReason watchdog_reason() { return reason(FailureKind::timed_out, "Tempo excedido"); }

} // namespace murmo::core
