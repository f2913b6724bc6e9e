// What the user reads of a failed dictation: every error of the
// transcription paths and every refusal of the cycle in words and a kind,
// never with a key or a token; and the words of real connections that fail.
#include "core/dictation/failure_reason.h"

#include "audio/wav.h"
#include "backend/backend_errors.h"
#include "backend/session_manager.h"
#include "platform/http_client.h"
#include "support/standin.h"
#include "transcription/groq_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmo::core {
namespace {

using platform::HttpError;
using Cause = HttpError::Cause;
using HttpKind = HttpError::Kind;

// Credentials a service might echo back; none may reach a reason.
constexpr const char* kKey = "gsk_live_4f9KqZ1xY7";
constexpr const char* kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2lnbmF0dXJl";
constexpr const char* kOpaque = "AbCdEfGh1234567890IjKlMnOp0987654321";

void expect_no_secret(const std::string& text) {
    for (const std::string secret : {kKey, kJwt, kOpaque, test::Standin::kGroqKey, "gsk_", "eyJ"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
    }
}

struct Case {
    const char* label;
    std::function<FailureReason()> reason;
    FailureKind kind;
    std::string text;
};

FailureReason of(const std::exception& error) { return failure_reason(error); }

TEST(FailureReason, EveryFailureHasItsKindAndWordsWithoutSecrets) {
    const std::string host = "api.groq.com";
    const auto http = [&](HttpKind kind, Cause cause = Cause::unknown) {
        return [=] {
            const std::string message = "POST https://api.groq.com/openai/v1 (" + std::string(kKey) + ")";
            return of(HttpError(kind, message, host, cause));
        };
    };
    const auto groq = [](long status, std::string message) {
        return [=] { return of(transcription::GroqApiError(status, message)); };
    };
    const auto backend = [](int status, backend::Json payload) {
        return [=] { return of(backend::SupabaseError("Supabase request falhou", status, payload)); };
    };
    const std::vector<Case> cases = {
        // The speech service's connection.
        {"refused", http(HttpKind::connect, Cause::refused), FailureKind::unreachable,
         "Sem conexão com api.groq.com: conexão recusada."},
        {"no route", http(HttpKind::connect, Cause::no_route), FailureKind::unreachable,
         "Sem conexão com api.groq.com: sem rota de rede."},
        {"name not found", http(HttpKind::connect, Cause::name_not_found), FailureKind::unreachable,
         "Sem conexão com api.groq.com: endereço não encontrado (DNS)."},
        {"connect, cause unknown", http(HttpKind::connect), FailureKind::unreachable, "Sem conexão com api.groq.com."},
        {"connect time-out", http(HttpKind::connect_timeout), FailureKind::unreachable,
         "Sem conexão com api.groq.com: o servidor não respondeu."},
        {"read time-out", http(HttpKind::read_timeout), FailureKind::timed_out,
         "O serviço de fala demorou demais para responder."},
        {"cancelled", http(HttpKind::cancelled), FailureKind::other, "A transcrição foi interrompida."},
        {"too large", http(HttpKind::too_large), FailureKind::service_error,
         "O serviço de fala mandou uma resposta grande demais."},
        {"TLS", http(HttpKind::other, Cause::tls), FailureKind::unreachable,
         "Sem conexão segura com api.groq.com: o certificado ou o TLS foi recusado."},
        {"dropped", http(HttpKind::other, Cause::dropped), FailureKind::unreachable,
         "A conexão com api.groq.com caiu antes da resposta."},
        {"other, no host", [] { return of(HttpError(HttpKind::other, "libcurl could not create a handle")); },
         FailureKind::unreachable, "Sem conexão com o serviço de fala."},
        // The speech service's answers.
        {"401", groq(401, "Invalid API Key"), FailureKind::refused,
         "O serviço de fala recusou a chave da API (401: Invalid API Key)."},
        {"403 echoing the key", groq(403, std::string("Forbidden for key ") + kKey + " (Bearer " + kOpaque + ")"),
         FailureKind::refused, "O serviço de fala recusou a chave da API (403: Forbidden for key *** (Bearer ***))."},
        {"404", groq(404, "no details"), FailureKind::service_error,
         "O serviço de fala não encontrou o endereço pedido (404)."},
        {"408", groq(408, "Request Timeout"), FailureKind::timed_out,
         "O serviço de fala demorou demais para responder."},
        {"429", groq(429, "Rate limit reached for model whisper-large-v3-turbo"), FailureKind::rate_limited,
         "Limite de uso do serviço de fala atingido; tente de novo em instantes."},
        {"500", groq(500, "upstream\nexploded\t "), FailureKind::service_error,
         "O serviço de fala falhou (500: upstream exploded)."},
        {"400 with a token", groq(400, std::string("bad request, token ") + kJwt), FailureKind::service_error,
         "O serviço de fala recusou o pedido (400: bad request, token ***)."},
        {"an answer that is no transcript",
         [] { return of(transcription::GroqAnswerError("Unexpected answer from the transcription service")); },
         FailureKind::service_error, "O serviço de fala deu uma resposta inesperada."},
        // The backend.
        {"backend 401", backend(401, {{"message", "Invalid JWT"}}), FailureKind::refused,
         "Sessão expirada: entre novamente."},
        {"backend 403", backend(403, {{"message", std::string("denied for Authorization ") + kJwt}}),
         FailureKind::refused, "O servidor do MURMO recusou o acesso (403: denied for Authorization ***)."},
        {"backend 429", backend(429, nullptr), FailureKind::rate_limited,
         "Limite de uso do servidor do MURMO atingido; tente de novo em instantes."},
        {"backend 503", backend(503, {{"error", "busy"}}), FailureKind::service_error,
         "O servidor do MURMO falhou (503: busy)."},
        {"backend 400", backend(400, {{"msg", "bad audio"}}), FailureKind::service_error,
         "O servidor do MURMO recusou o pedido (400: bad audio)."},
        {"backend 426", backend(426, {{"message", "Atualize"}}), FailureKind::other,
         "Atualização obrigatória: instale a versão nova do MURMO."},
        {"a portal's page", backend(404, "<html>Entre na rede do hotel</html>"), FailureKind::unreachable,
         "O servidor do MURMO não foi alcançado: a rede respondeu com outra página (portal ou proxy)."},
        {"no status", [] { return of(backend::SupabaseError("Resposta inesperada do backend.")); },
         FailureKind::other, "Resposta inesperada do backend."},
        {"transport", [] { return of(backend::TransportError("POST https://x.supabase.co: reset")); },
         FailureKind::unreachable, "Sem conexão com o servidor do MURMO."},
        {"backend read time-out", [] { return of(backend::ReadTimeoutError("no answer in time")); },
         FailureKind::timed_out, "O servidor do MURMO demorou demais para responder."},
        {"offline refresh", [] { return of(backend::OfflineError("network")); }, FailureKind::unreachable,
         "Sem conexão com o servidor do MURMO."},
        {"session gone", [] { return of(backend::LoginRequiredError("invalid_grant")); }, FailureKind::refused,
         "Sessão expirada: entre novamente."},
        // A reason already sorted out, and anything else.
        {"own reason",
         [] { return of(DictationError("Sem internet", {FailureKind::unreachable, "Sem conexão com o servidor."})); },
         FailureKind::unreachable, "Sem conexão com o servidor."},
        {"anything else", [] { return of(std::runtime_error(std::string("disk full; Bearer ") + kOpaque)); },
         FailureKind::other, "O ditado falhou: disk full; Bearer ***"},
        // The cycle's own.
        {"no speech", no_speech_reason, FailureKind::no_speech, "Nenhuma fala detectada"},
        {"gate", gate_refusal_reason, FailureKind::too_short, "Nenhuma fala detectada"},
        {"nothing captured", no_audio_reason, FailureKind::too_short, "Nenhum áudio captado"},
        {"no microphone", microphone_unavailable_reason, FailureKind::microphone, "Microfone não disponível"},
        {"microphone would not open",
         [] { return microphone_failed_reason(std::runtime_error("Invalid device: no input channels available")); },
         FailureKind::microphone, "O microfone não abriu: Invalid device: no input channels available"},
        {"not ready", [] { return not_ready_reason("Faça login para transcrever"); }, FailureKind::not_ready,
         "Faça login para transcrever"},
        {"session expired", session_expired_reason, FailureKind::refused, "Sessão expirada: entre novamente."},
        {"history", history_not_saved_reason, FailureKind::history_not_saved, "Histórico não foi salvo"},
        {"watchdog", watchdog_reason, FailureKind::timed_out, "Tempo excedido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const FailureReason reason = c.reason();
        EXPECT_EQ(failure_kind_name(reason.kind), failure_kind_name(c.kind));
        EXPECT_EQ(reason.text, c.text);
        EXPECT_FALSE(reason.notified);
        expect_no_secret(reason.text);
    }
}

TEST(FailureReason, AServicesWordsAreCutShort) {
    const FailureReason reason = failure_reason(transcription::GroqApiError(502, std::string(400, 'x') + " end"));
    EXPECT_EQ(reason.kind, FailureKind::service_error);
    EXPECT_LT(reason.text.size(), 200u) << reason.text;
    EXPECT_NE(reason.text.find("x…)."), std::string::npos) << reason.text;
    EXPECT_EQ(reason.text.find("end"), std::string::npos);
}

// The speech service's real client on loopback: the words name the address
// that failed and how.
TEST(FailureReason, RealConnectionsThatFailSayWhereAndHow) {
    const std::shared_ptr<platform::HttpClient> http = platform::make_http_client();
    const std::string wav = audio::encode_wav(audio::Recording{std::vector<float>(1600, 0.1F), 1}, 16000);
    const auto reason_of = [&](const std::string& base_url) {
        transcription::GroqClient client(test::Standin::kGroqKey, http, base_url);
        try {
            client.create_transcription(wav, "whisper-large-v3-turbo", "pt", "text");
        } catch (const std::exception& e) {
            return failure_reason(e);
        }
        ADD_FAILURE() << "the request must not succeed: " << base_url;
        return FailureReason{};
    };

    std::string closed;
    std::string tls_host;
    {
        test::Standin standin;
        closed = standin.base_url();
        const std::string https = standin.https_base_url();
        tls_host = https.substr(https.find("://") + 3);
        // A certificate nobody trusts is refused.
        const FailureReason tls = reason_of(https + "/openai/v1");
        EXPECT_EQ(tls.kind, FailureKind::unreachable);
        EXPECT_EQ(tls.text, "Sem conexão segura com " + tls_host + ": o certificado ou o TLS foi recusado.");
    }
    // Nothing listens there any more.
    const FailureReason refused = reason_of(closed + "/openai/v1");
    EXPECT_EQ(refused.kind, FailureKind::unreachable);
    EXPECT_EQ(refused.text, "Sem conexão com " + closed.substr(closed.find("://") + 3) + ": conexão recusada.");
    expect_no_secret(refused.text);
}

} // namespace
} // namespace murmo::core
