// Dictation through the hosted backend, against the backend stand-in: the
// failures of the network, the server and the session, what is kept in the
// outbox for later, what the user is told, and what telemetry says.
#include "core/dictation/dictation_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace murmo::core {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kText = "Isto e um teste do murmo.";

class ServerPathTest : public test::BackendDictationFixture {
protected:
    ServerPathTest() {
        m_customize = [this](MurmoApp::Environment& env) {
            // Answers that never come are given up quickly.
            env.server_request_timeout = 1.5;
            // The worker takes its first look at start-up and then waits:
            // what a dictation queues stays in the outbox to be looked at.
            env.outbox_poll_seconds = 3600;
            env.outbox_file = m_case_dir / "outbox.enc";
            env.outbox_audio_dir = m_case_dir / "outbox_audio";
            env.history_file = m_case_dir / "history.enc";
        };
    }

    // A controller with a remembered session whose access token lives `lifetime_s`.
    std::unique_ptr<MurmoApp> signed_in_app(const std::function<void(storage::Settings&)>& setup = {},
                                            int lifetime_s = 3600) {
        const json tokens = m_standin.issue_tokens(kEmail, lifetime_s);
        m_store.set_access_token(tokens["access_token"]);
        m_store.set_refresh_token(tokens["refresh_token"]);
        m_refresh_token = tokens["refresh_token"];
        auto app = ready_app([setup](storage::Settings& s) {
            s.set(storage::key::auth_token, std::string("supabase:") + kUserId);
            s.set(storage::key::user_email, kEmail);
            s.set(storage::key::remember_me, true);
            if (setup) setup(s);
        });
        EXPECT_EQ(to_text(app->router().mode()), "edge");
        return app;
    }

    // The telemetry events recorded so far, sent or queued, sorted.
    std::vector<std::string> events(MurmoApp& app) {
        std::vector<std::string> types;
        for (const auto& row : m_standin.backend_rows("client_events")) types.push_back(row["event_type"]);
        if (app.outbox() != nullptr) {
            for (const auto& item : app.outbox()->list_due(1e12, 100)) {
                if (item.type == outbox::OutboxItemType::client_event) types.push_back(item.payload["event_type"]);
            }
        }
        std::sort(types.begin(), types.end());
        return types;
    }

    std::vector<std::string> wait_for_events(MurmoApp& app, std::size_t count) {
        wait_until([&] { return events(app).size() >= count; }, milliseconds(5000));
        return events(app);
    }

    std::vector<outbox::OutboxItem> queued(MurmoApp& app, outbox::OutboxItemType type) {
        std::vector<outbox::OutboxItem> out;
        for (auto& item : app.outbox()->list_due(1e12, 100)) {
            if (item.type == type) out.push_back(std::move(item));
        }
        return out;
    }

    std::size_t backend_calls(const std::string& endpoint) {
        std::size_t n = 0;
        for (const auto& r : m_standin.backend_requests()) n += r["endpoint"] == endpoint ? 1 : 0;
        return n;
    }

    std::filesystem::path m_case_dir = m_tmp / "case";
    std::string m_refresh_token;
};

json fault(const std::string& endpoint, const std::string& kind, int count = 0, int status = 0,
           const json& body = nullptr) {
    json f = {{"endpoint", endpoint}, {"kind", kind}};
    if (count > 0) f["count"] = count;
    if (status > 0) f["status"] = status;
    if (!body.is_null()) f["body"] = body.dump();
    if (!body.is_null()) f["content_type"] = "application/json";
    return f;
}

const json kInvalidJwt = {{"code", 401}, {"message", "Invalid JWT"}};
const json kSessionGone = {{"code", 401}, {"message", "Unauthorized"}};
const json kRefused = {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}};

// Every way a server transcription can fail, and what becomes of the
// recording, of the user's screen and of telemetry.
TEST_F(ServerPathTest, EveryFailureEndsAsTheUserIsToldAndKeepsWhatCanBeSentLater) {
    struct Case {
        const char* label;
        std::vector<json> faults;
        bool queue_enabled;
        std::string ui_text;  // "" for a delivered text
        FailureKind kind;
        std::optional<std::string> queued_reason;
        std::string notification;  // "title: text", "" for none
        std::vector<std::string> events;
        bool recovery_needed = false;
    };
    const std::string kQueuedSoon = "Erro temporário: Salvamos sua gravação e vamos enviar automaticamente em instantes.";
    // What the bar and the window say, and what they add of a recording kept for later.
    const std::string kKept = " A gravação foi guardada e será enviada depois.";
    const std::string kTimedOut = "O servidor do MURMO demorou demais para responder.";
    const std::string kNoConnection = "Sem conexão com o servidor do MURMO.";
    const std::string kUpdate = "Atualização obrigatória: instale a versão nova do MURMO.";
    const std::vector<Case> cases = {
        {"no answer in time", {fault("transcribe", "hang")}, true, kTimedOut + kKept, FailureKind::timed_out,
         "timeout",
         "Servidor demorou: A transcrição demorou mais que o esperado. Salvamos sua gravação e vamos concluir "
         "automaticamente.",
         {"transcribe_offline_queued", "transcribe_timeout"}},
        {"no answer in time, queue off", {fault("transcribe", "hang")}, false, kTimedOut, FailureKind::timed_out,
         std::nullopt, "",
         {"transcribe_timeout"}},
        {"connection lost", {fault("transcribe", "close")}, true, kNoConnection + kKept, FailureKind::unreachable,
         "network",
         "Sem internet: Salvamos sua gravação e vamos enviar automaticamente quando a conexão voltar.",
         {"transcribe_network_error", "transcribe_offline_queued"}},
        {"connection lost, queue off", {fault("transcribe", "close")}, false, kNoConnection,
         FailureKind::unreachable, std::nullopt, "",
         {"transcribe_network_error"}},
        {"401, refresh unreachable",
         {fault("transcribe", "status", 1, 401, kInvalidJwt), fault("token", "close")}, true,
         kNoConnection + kKept, FailureKind::unreachable, "offline_refresh",
         "Sem internet: Salvamos sua gravação e vamos enviar automaticamente quando a conexão voltar.",
         {"refresh_failed_after_401", "transcribe_401_invalid_jwt", "transcribe_offline_queued"}},
        {"401, refresh unreachable, queue off",
         {fault("transcribe", "status", 1, 401, kInvalidJwt), fault("token", "close")}, false, kNoConnection,
         FailureKind::unreachable, std::nullopt, "", {"refresh_failed_after_401", "transcribe_401_invalid_jwt"}},
        {"401, refresh refused",
         {fault("transcribe", "status", 1, 401, kSessionGone), fault("token", "status", 0, 400, kRefused)}, true,
         "Sessão expirada: entre novamente." + kKept, FailureKind::refused, "refresh_failed_transient", kQueuedSoon,
         {"refresh_failed_after_401", "transcribe_401_user_session_invalid"}, true},
        {"401, the refreshed token refused too", {fault("transcribe", "status", 2, 401, kInvalidJwt)}, true,
         "O servidor do MURMO recusou a sessão renovada." + kKept, FailureKind::refused, "server_auth_transient",
         kQueuedSoon,
         {"refresh_success_after_401", "transcribe_401_invalid_jwt", "transcribe_backend_invalid_jwt",
          "transcribe_queued_after_server_401"}},
        {"401, then the retry works", {fault("transcribe", "status", 1, 401, kInvalidJwt)}, true, "",
         FailureKind::other, std::nullopt, "",
         {"e2e_latency_sample", "refresh_success_after_401", "transcribe_401_invalid_jwt"}},
        {"server error", {fault("transcribe", "status", 1, 503)}, true,
         "O servidor do MURMO falhou (503: stand-in fault)." + kKept,
         FailureKind::service_error, "server_error", kQueuedSoon, {"transcribe_offline_queued"}},
        {"server error, queue off", {fault("transcribe", "status", 1, 503)}, false,
         "O servidor do MURMO falhou (503: stand-in fault).", FailureKind::service_error, std::nullopt, "", {}},
        {"too many requests", {fault("transcribe", "status", 1, 429)}, true,
         "Limite de uso do servidor do MURMO atingido." + kKept, FailureKind::rate_limited, "rate_limited",
         kQueuedSoon, {"transcribe_offline_queued"}},
        {"401, then a server error on the retry",
         {fault("transcribe", "status", 1, 401, kInvalidJwt), fault("transcribe", "status", 1, 502)}, true,
         "O servidor do MURMO falhou (502: stand-in fault)." + kKept, FailureKind::service_error, "server_error",
         kQueuedSoon,
         {"refresh_success_after_401", "transcribe_401_invalid_jwt", "transcribe_offline_queued"}},
        {"401, then too old on the retry",
         {fault("transcribe", "status", 1, 401, kInvalidJwt),
          fault("transcribe", "status", 1, 426, {{"message", "Atualize agora"}, {"min_supported_version", "1.6.0"}})},
         true, kUpdate, FailureKind::other, std::nullopt,
         "Atualização obrigatória: Atualize agora Versão mínima: 1.6.0.",
         {"force_update_required", "refresh_success_after_401", "transcribe_401_invalid_jwt"}},
        {"a captive portal's page",
         {{{"endpoint", "transcribe"}, {"kind", "status"}, {"status", 200}, {"count", 1},
           {"body", "<html><body>Entre na rede do hotel</body></html>"}, {"content_type", "text/html"}}},
         true, kNoConnection + kKept, FailureKind::unreachable, "network",
         "Sem internet: Salvamos sua gravação e vamos enviar automaticamente quando a conexão voltar.",
         {"transcribe_network_error", "transcribe_offline_queued"}},
        {"longer than the server takes", {fault("transcribe", "status", 1, 413)}, true,
         "O servidor do MURMO recusou o tamanho desta gravação por enquanto." + kKept, FailureKind::service_error,
         "too_large",
         "Gravação guardada: O servidor recusou o tamanho desta gravação por enquanto. Ela continua guardada e será "
         "reenviada automaticamente.",
         {"transcribe_offline_queued"}},
        {"refused request", {fault("transcribe", "status", 1, 400)}, true,
         "O servidor do MURMO recusou o pedido (400: stand-in fault).",
         FailureKind::service_error, std::nullopt, "", {}},
        {"client too old",
         {fault("transcribe", "status", 1, 426, {{"message", "Atualize agora"}, {"min_supported_version", "1.6.0"}})},
         true, kUpdate, FailureKind::other, std::nullopt,
         "Atualização obrigatória: Atualize agora Versão mínima: 1.6.0.", {"force_update_required"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_case_dir = m_tmp / ("case-" + std::to_string(index++));
        m_standin.reset();
        add_user();
        m_bar->calls.clear();
        m_bar->failures.clear();
        m_window->calls.clear();
        m_clip->texts.clear();
        const std::size_t notices_before = c.notification.empty() ? 0 : count_in_log(c.notification);
        auto app =
            signed_in_app([&c](storage::Settings& s) { s.set(storage::key::offline_queue_enabled, c.queue_enabled); });
        for (const json& f : c.faults) m_standin.add_backend_fault(f);

        dictate(*app);

        if (c.ui_text.empty()) {
            EXPECT_EQ(pasted_texts(), std::vector<std::string>{kText});
            EXPECT_EQ(app->history()->size(), 1u);
        } else {
            EXPECT_EQ(app->ui_state().state(), UiState::error);
            EXPECT_NE(std::find(m_bar->calls.begin(), m_bar->calls.end(), "error:" + c.ui_text + ":0"),
                      m_bar->calls.end())
                << (m_bar->calls.empty() ? std::string() : m_bar->calls.back());
            ASSERT_FALSE(m_bar->failures.empty());
            EXPECT_EQ(m_bar->failures.back(), c.kind);
            EXPECT_TRUE(pasted_texts().empty());
            EXPECT_TRUE(error_cue_played());
        }
        const auto recordings = queued(*app, outbox::OutboxItemType::server_transcription);
        if (c.queued_reason) {
            ASSERT_EQ(recordings.size(), 1u);
            const json& payload = recordings[0].payload;
            EXPECT_EQ(payload["queued_reason"], *c.queued_reason);
            EXPECT_EQ(payload["language"], "pt");
            EXPECT_EQ(payload["correct"], true);
            EXPECT_NEAR(payload["duration_seconds"].get<double>(), 1.2, 0.01);
            const auto wav = app->outbox()->get_audio_bytes(recordings[0].id);
            ASSERT_TRUE(wav.has_value());
            EXPECT_EQ(wav->substr(0, 4), "RIFF");
            // The key the live request went with: a server that did finish
            // it answers the worker's retry with that same transcription.
            const auto sent = m_standin.backend_requests();
            const auto last = std::find_if(sent.rbegin(), sent.rend(),
                                           [](const json& r) { return r["endpoint"] == "transcribe"; });
            ASSERT_NE(last, sent.rend());
            EXPECT_EQ((*last)["headers"].value("idempotency-key", ""), payload["idempotency_key"]);
            EXPECT_EQ(recordings[0].account, kUserId);
        } else {
            EXPECT_TRUE(recordings.empty());
        }
        if (!c.notification.empty()) {
            EXPECT_TRUE(wait_until([&] { return count_in_log(c.notification) > notices_before; }));
        }
        EXPECT_EQ(wait_for_events(*app, c.events.size()), c.events);
        EXPECT_EQ(app->dictation().busy(), false);
        if (std::string(c.label) == "client too old") {
            EXPECT_TRUE(wait_until([&] {
                return std::find(m_window->calls.begin(), m_window->calls.end(), "page:settings") !=
                       m_window->calls.end();
            }));
        }
        m_standin.clear_backend_faults();
        app.reset();
    }
    EXPECT_EQ(log_text().find(m_refresh_token), std::string::npos) << "no token in the log";
}

// An outbox whose audio limit is reached takes no more recordings, and the
// user is told the truth: this one was not kept. The ones queued stay.
TEST_F(ServerPathTest, AFullOutboxSaysTheRecordingWasNotKept) {
    auto app = signed_in_app();
    const std::string big = app->outbox()->add_edge_transcribe(std::string(52'400'000, '\x01'), json::object());
    m_standin.add_backend_fault(fault("transcribe", "close", 1, 200));
    dictate(*app);
    EXPECT_TRUE(wait_until([&] {
        return count_in_log("Gravação não salva: A fila offline está cheia, então esta gravação não pôde ser "
                            "guardada.") == 1;
    }));
    EXPECT_EQ(count_in_log("Salvamos sua gravação"), 0u);
    const auto recordings = queued(*app, outbox::OutboxItemType::server_transcription);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].id, big);
    EXPECT_EQ(wait_for_events(*app, 2),
              (std::vector<std::string>{"transcribe_network_error", "transcribe_offline_refused"}));
}

// After a refused refresh token the next press looks at the session first;
// a session that is gone sends the user to the login page, keeps the
// e-mail, and nothing recorded meanwhile is sent.
TEST_F(ServerPathTest, ARefusedSessionIsCheckedAtTheNextPressAndEndsAtTheLoginPage) {
    auto app = signed_in_app();
    m_standin.add_backend_fault(fault("transcribe", "status", 1, 401, kSessionGone));
    m_standin.add_backend_fault(fault("token", "status", 10, 400, kRefused));
    dictate(*app);
    ASSERT_NE(std::find(m_bar->calls.begin(), m_bar->calls.end(),
                        "error:Sessão expirada: entre novamente. A gravação foi guardada e será enviada depois.:0"),
              m_bar->calls.end());
    const std::size_t refreshes = backend_calls("token");

    app->dictation().handle_hotkey(true);
    ASSERT_TRUE(wait_until([&] { return count_in_log("Auth recovery failed — redirecting to login") == 1; }));
    EXPECT_EQ(backend_calls("token"), refreshes + 1) << "one forced refresh";
    ASSERT_TRUE(wait_until([&] {
        return std::find(m_window->calls.begin(), m_window->calls.end(),
                         std::string("login:Sessão expirada. Faça login novamente.|") + kEmail) != m_window->calls.end();
    }));
    EXPECT_FALSE(app->dictation().is_recording()) << "the recording was dropped";
    EXPECT_EQ(m_bar->calls.back(), "error:Sessão expirada: entre novamente.:3000");
    EXPECT_EQ(m_bar->failures.back(), FailureKind::refused);
    app->dictation().handle_hotkey(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(backend_calls("transcribe"), 1u);
    EXPECT_TRUE(wait_until([&] { return to_text(app->router().mode()) == "none"; }));
    EXPECT_EQ(app->settings().get(storage::key::auth_token), "");
    EXPECT_EQ(app->settings().get(storage::key::user_email), kEmail);
    EXPECT_EQ(app->clients().access_token(), "");
}

// The same check passing: the session works again and the press records.
TEST_F(ServerPathTest, ASessionThatStillWorksLetsTheNextRecordingThrough) {
    auto app = signed_in_app();
    m_standin.add_backend_fault(fault("transcribe", "status", 1, 401, kSessionGone));
    m_standin.add_backend_fault(fault("token", "status", 1, 400, kRefused));
    dictate(*app);
    m_standin.clear_backend_faults();

    dictate(*app);
    EXPECT_EQ(count_in_log("Auth recovery succeeded — session still valid"), 1u);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{kText});
    EXPECT_EQ(to_text(app->router().mode()), "edge");
}

// A correction the server finishes later is queued, queue switch or not,
// and the dictation goes on with the text it has.
TEST_F(ServerPathTest, APendingCorrectionIsQueuedForLater) {
    m_standin.set_backend_config({{"correction_pending", true}});
    auto app = signed_in_app([](storage::Settings& s) { s.set(storage::key::offline_queue_enabled, false); });
    dictate(*app);
    ASSERT_EQ(pasted_texts().size(), 1u);
    const auto items = queued(*app, outbox::OutboxItemType::server_correction);
    ASSERT_EQ(items.size(), 1u);
    const json rows = m_standin.backend_rows("transcriptions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(plain(items[0].payload), json({{"transcription_id", rows[0]["id"]},
                                      {"style", "neutro"},
                                      {"format_mode", "balanced"},
                                      {"domain_profile", "none"}}));
    EXPECT_EQ(app->history()->entries().front().transcription_id, rows[0]["id"].get<std::string>());
    EXPECT_EQ(wait_for_events(*app, 2), (std::vector<std::string>{"e2e_latency_sample", "postprocess_queued"}));
    EXPECT_EQ(count_in_log("E2E latency sample: e2e_ms="), 1u);
}

// The spoken language and the user's words go with every way a recording
// reaches the server, and with what waits for later.
TEST_F(ServerPathTest, TheLanguageAndTheUsersWordsGoWithEveryRequest) {
    m_standin.set_backend_config({{"correction_pending", true}});
    const std::vector<std::string> words{"Kubernetes", "Zezé"};
    auto app = signed_in_app([&](storage::Settings& s) {
        s.set(storage::key::language, "en");
        s.set(storage::key::vocabulary, words);
    });
    const auto last_body = [&](const std::string& endpoint) {
        json body;
        for (const auto& r : m_standin.backend_requests()) {
            if (r["endpoint"] == endpoint) body = r["body"];
        }
        return body;
    };
    dictate(*app);
    json body = last_body("transcribe");
    EXPECT_EQ(body["language"], "en");
    EXPECT_EQ(body["vocabulary"], json(words));
    const auto corrections = queued(*app, outbox::OutboxItemType::server_correction);
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(plain(corrections[0].payload)["vocabulary"], json(words)) << "the correction done later too";

    app->settings().set(storage::key::streaming_enabled, true);
    dictate(*app);
    body = last_body("transcribe_stream");
    EXPECT_EQ(body["language"], "en");
    EXPECT_EQ(body["vocabulary"], json(words));

    // Kept for later when the server cannot be reached.
    app->settings().set(storage::key::streaming_enabled, false);
    m_standin.add_backend_fault(fault("transcribe", "status", 1, 503));
    dictate(*app);
    const auto kept = queued(*app, outbox::OutboxItemType::server_transcription);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(plain(kept[0].payload)["vocabulary"], json(words));
    EXPECT_EQ(plain(kept[0].payload)["language"], "en");
}

// With streaming on, the recording goes out as it was collected and no WAV
// upload follows; a stream that fails falls back to the upload. The token
// is kept fresh either way.
TEST_F(ServerPathTest, StreamingSkipsTheUploadAndFallsBackToItOnFailure) {
    auto app = signed_in_app([](storage::Settings& s) { s.set(storage::key::streaming_enabled, true); }, 30);
    dictate(*app);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{kText});
    EXPECT_EQ(backend_calls("transcribe_stream"), 1u);
    EXPECT_EQ(backend_calls("transcribe"), 0u);
    EXPECT_EQ(backend_calls("token"), 1u) << "the short-lived token was refreshed";
    EXPECT_EQ(count_in_log("Streaming result ready, skipping batch upload"), 1u);

    m_clip->texts.clear();
    m_standin.add_backend_fault(fault("transcribe_stream", "status", 1, 500));
    dictate(*app);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{kText});
    EXPECT_EQ(backend_calls("transcribe_stream"), 2u);
    EXPECT_EQ(backend_calls("transcribe"), 1u);
    EXPECT_EQ(count_in_log("Streaming finish failed, falling back to batch"), 1u);
    EXPECT_EQ(app->history()->size(), 2u);
}

} // namespace
} // namespace murmo::core
