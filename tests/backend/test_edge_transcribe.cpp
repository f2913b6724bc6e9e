// The transcription functions' client and the streaming uploader against the
// stand-in backend: request bodies, answers, local checks, the lifecycle.
#include "backend_fixture.h"

#include "audio/wav.h"
#include "backend/edge_transcribe_service.h"
#include "backend/repositories.h"
#include "backend/streaming_uploader.h"
#include "base/text.h"
#include "support/log_capture.h"

#include <cmath>

namespace murmo::backend {
namespace {

using test::BackendFixture;
using nlohmann::json;

using test::sha256_hex;

audio::Recording tone(double seconds, float amplitude = 0.3f) {
    audio::Recording recording;
    const auto frames = static_cast<std::size_t>(seconds * 16000);
    recording.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        recording.samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    }
    return recording;
}

// The PCM data of a canonical WAV file.
std::string pcm_of(const std::string& wav) { return wav.substr(44); }

class EdgeTranscribeTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        m_token = standin().issue_tokens(test::kUserEmail, 3600)["access_token"];
        m_wav = audio::encode_wav(tone(1.0));
        standin().set_transcripts({{"by_digest", {{sha256_hex(pcm_of(m_wav)), "olá do murmo"}}}});
    }
    EdgeTranscribeService m_edge{make_client()};
    std::string m_token;
    std::string m_wav;
};

TEST_F(EdgeTranscribeTest, BodyMembersComeInOrderAndCorrectionMembersOnlyWhenAsked) {
    struct Case {
        std::string name;
        TranscribeOptions options;
        std::vector<std::string> keys;
    };
    TranscribeOptions plain;
    TranscribeOptions corrected;
    corrected.correct = true;
    corrected.correction_style = "formal";
    TranscribeOptions everything = corrected;
    everything.corrector_model = "llama-3.3-70b-versatile";
    everything.device_id = "dev-1";
    everything.metadata = Json{{"app_version", "1.5.6"}};
    TranscribeOptions blanks;
    blanks.format_mode = "";
    blanks.domain_profile = "";
    blanks.corrector_model = "";
    blanks.device_id = "";
    blanks.metadata = Json::object();
    const std::vector<std::string> base = {"audio_wav_base64", "language", "model", "format_mode", "domain_profile"};
    const auto with = [&](std::vector<std::string> extra) {
        auto keys = base;
        keys.insert(keys.end(), extra.begin(), extra.end());
        return keys;
    };
    const std::vector<Case> cases = {
        {"plain", plain, base},
        {"corrected", corrected, with({"correct", "correction_style"})},
        {"everything", everything,
         with({"correct", "correction_style", "corrector_model", "device_id", "metadata"})},
        {"blanks", blanks, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().clear_requests();
        const auto result = m_edge.transcribe_wav_bytes(m_wav, m_token, c.options);
        const auto logged = requests_to("transcribe");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["body_keys"], json(c.keys));
        const json& body = logged[0]["body"];
        EXPECT_EQ(body["audio_wav_base64"]["sha256"], sha256_hex(m_wav));
        EXPECT_EQ(body["format_mode"], c.options.format_mode.empty() ? "balanced" : c.options.format_mode);
        EXPECT_EQ(body["domain_profile"], c.options.domain_profile.empty() ? "none" : c.options.domain_profile);
        if (c.options.correct) {
            EXPECT_EQ(body["correct"], true);
            EXPECT_EQ(body["correction_style"], "formal");
        }
        EXPECT_EQ(result.transcription["original_text"], "olá do murmo");
        EXPECT_FALSE(result.transcription_id().empty());
    }
    // The whole body is the one JSON document the server parsed.
    const std::string body = build_transcribe_body(m_wav, everything);
    const auto parsed = json::parse(body);
    EXPECT_EQ(base::base64_decode_strict(parsed["audio_wav_base64"].get<std::string>()), m_wav);
    EXPECT_EQ(parsed["metadata"], json({{"app_version", "1.5.6"}}));
}

TEST_F(EdgeTranscribeTest, TheServersAnswerBecomesTheResult) {
    TranscribeOptions options;
    options.correct = true;
    const auto result = m_edge.transcribe_wav_bytes(m_wav, m_token, options);
    EXPECT_EQ(result.text(), result.transcription["text_to_paste"].get<std::string>());
    EXPECT_FALSE(result.correction_pending());
    EXPECT_EQ(result.processing["correction_mode"], "sync");
    EXPECT_NEAR(result.transcription["audio_duration_seconds"].get<double>(), 1.0, 0.01);
    const auto rows = standin().backend_rows("transcriptions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], result.transcription_id());

    struct Case {
        std::string name;
        std::string body;
        std::string error;                 // "" when accepted
        json processing = json::object();  // what an accepted answer yields
    };
    const std::vector<Case> cases = {
        {"no processing", R"({"transcription":{"original_text":"a b"}})", "",
         {{"correction_mode", "sync"}, {"latency_ms", json::object()}}},
        {"null processing", R"({"transcription":{"original_text":"a b"},"processing":null})", "",
         {{"correction_mode", "sync"}, {"latency_ms", json::object()}}},
        {"text processing", R"({"transcription":{"original_text":"a b"},"processing":"x"})", "",
         {{"correction_mode", "sync"}, {"latency_ms", json::object()}}},
        {"kept processing", R"({"transcription":{},"processing":{"correction_mode":"background"}})", "",
         {{"correction_mode", "background"}}},
        {"transcription list", R"({"transcription":["a"]})", "Resposta inválida do backend (campos ausentes)."},
        {"answer list", R"([1])", "Resposta inesperada do backend."},
        // Not the backend's JSON at all (a captive portal's page): the
        // backend was not reached, as without a network.
        {"answer text", R"(<html>ok</html>)", "transport"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().add_backend_fault({{"endpoint", "transcribe"}, {"status", 200}, {"body", c.body},
                                     {"content_type", "application/json"}});
        try {
            const auto answer = m_edge.transcribe_wav_bytes(m_wav, m_token);
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(json(answer.processing), c.processing);
        } catch (const SupabaseError& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(e.status_code(), std::nullopt);
        } catch (const TransportError&) {
            EXPECT_EQ(c.error, "transport");
        }
    }
}

TEST(EdgeTranscribeResultTest, TextPrefersWhatToPasteThenCorrectedThenOriginal) {
    struct Case {
        json transcription;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"text_to_paste", " colar "}, {"corrected_text", "corrigido"}, {"original_text", "original"}}, "colar"},
        {{{"text_to_paste", "  "}, {"corrected_text", " corrigido "}, {"original_text", "original"}}, "corrigido"},
        {{{"corrected_text", ""}, {"original_text", " original "}}, "original"},
        // Blank but not empty: it is chosen, and gives nothing.
        {{{"corrected_text", "   "}, {"original_text", "original"}}, ""},
        {{{"corrected_text", nullptr}, {"original_text", "original"}}, "original"},
        {json::object(), ""},
        {json::array({1}), ""},
    };
    for (const Case& c : cases) {
        EdgeTranscribeResult result;
        result.transcription = c.transcription;
        EXPECT_EQ(result.text(), c.text) << c.transcription.dump();
    }
    EdgeTranscribeResult pending;
    EXPECT_FALSE(pending.correction_pending());
    pending.transcription = {{"correction_pending", true}};
    EXPECT_TRUE(pending.correction_pending());
}

TEST_F(EdgeTranscribeTest, LocalChecksSendNothing) {
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no token", [&] { m_edge.transcribe_wav_bytes(m_wav, "  "); }, "Sessão ausente (access_token)."},
        {"no audio", [&] { m_edge.transcribe_wav_bytes("", m_token); }, "Áudio vazio."},
        {"postprocess without token", [&] { m_edge.postprocess_transcription("", "abc"); },
         "Sessão ausente (access_token)."},
        {"postprocess id of spaces", [&] { m_edge.postprocess_transcription(m_token, "   "); },
         "transcription_id ausente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const SupabaseError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status_code(), std::nullopt);
        }
    }
    EXPECT_TRUE(standin().backend_requests().empty());
}

TEST_F(EdgeTranscribeTest, APendingCorrectionIsCompletedByPostProcessing) {
    standin().set_backend_config({{"correction_pending", true}});
    TranscribeOptions options;
    options.correct = true;
    const auto result = m_edge.transcribe_wav_bytes(m_wav, m_token, options);
    EXPECT_TRUE(result.correction_pending());
    EXPECT_EQ(result.text(), "olá do murmo");

    PostprocessOptions post;
    post.style = "";
    post.format_mode = "";
    post.domain_profile = "";
    post.request_timeout_seconds = 60;
    const Json answer = m_edge.postprocess_transcription(m_token, "  " + result.transcription_id() + " ", post);
    EXPECT_EQ(answer["corrected_text"], "Olá do murmo.");
    const auto logged = requests_to("transcribe_postprocess");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["body"], json({{"transcription_id", result.transcription_id()},
                                       {"style", "neutro"},
                                       {"format_mode", "balanced"},
                                       {"domain_profile", "none"}}));

    try {
        m_edge.postprocess_transcription(m_token, "7b1d9a54-0000-4000-8000-000000000000");
        ADD_FAILURE() << "an unknown transcription was post-processed";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 404);
    }
    standin().add_backend_fault({{"endpoint", "transcribe_postprocess"}, {"status", 200}, {"body", "[]"},
                                 {"content_type", "application/json"}});
    EXPECT_THROW(
        {
            try {
                m_edge.postprocess_transcription(m_token, result.transcription_id());
            } catch (const SupabaseError& e) {
                EXPECT_STREQ(e.what(), "Resposta inesperada do backend (postprocess).");
                throw;
            }
        },
        SupabaseError);
}

TEST_F(EdgeTranscribeTest, RefusalsOfTheServerKeepTheirStatus) {
    standin().set_backend_config({{"min_app_version", "99.0.0"}});
    try {
        m_edge.transcribe_wav_bytes(m_wav, m_token);
        ADD_FAILURE() << "an outdated client was served";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 426);
        EXPECT_EQ(e.payload()["min_supported_version"], "99.0.0");
        EXPECT_TRUE(e.payload()["message"].is_string());
    }
    standin().set_backend_config({{"min_app_version", nullptr}});
    const std::string expired = standin().issue_tokens(test::kUserEmail, -10)["access_token"];
    try {
        m_edge.transcribe_wav_bytes(m_wav, expired);
        ADD_FAILURE() << "an expired token was accepted";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 401);
        EXPECT_NE(base::to_lower_ascii(e.payload().value("message", "")).find("invalid jwt"), std::string::npos);
    }
}

class StreamingUploaderTest : public EdgeTranscribeTest {
protected:
    std::unique_ptr<StreamingUploader> make_uploader(StreamingOptions options = {}) {
        return std::make_unique<StreamingUploader>(make_client(), m_token, std::move(options));
    }
    static void feed(StreamingUploader& uploader, const std::vector<float>& samples) {
        uploader.feed_audio(samples.data(), samples.size(), 1);
    }
};

TEST_F(StreamingUploaderTest, CollectsOnlyWhileArmedAndFinishesOnce) {
    auto uploader = make_uploader();
    const auto recording = tone(1.0);
    feed(*uploader, {0.5f, 0.5f});  // before arming: dropped
    EXPECT_EQ(uploader->chunks_sent(), 0u);
    ASSERT_TRUE(uploader->start_session());
    EXPECT_TRUE(uploader->is_active());
    for (std::size_t i = 0; i < recording.samples.size(); i += 160) {
        uploader->feed_audio(recording.samples.data() + i, 160, 1);
    }
    EXPECT_EQ(uploader->chunks_sent(), 100u);

    const auto result = uploader->finish(30.0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->transcription["original_text"], "olá do murmo");
    EXPECT_FALSE(uploader->is_active());
    feed(*uploader, {0.5f});  // after finishing: dropped
    EXPECT_EQ(uploader->chunks_sent(), 100u);
    EXPECT_EQ(uploader->finish(), std::nullopt);
    EXPECT_FALSE(uploader->start_session());
    EXPECT_EQ(requests_to("transcribe_stream").size(), 1u);

    // The same audio as a WAV upload would send.
    const auto logged = requests_to("transcribe_stream");
    EXPECT_EQ(logged[0]["body"]["audio_pcm_base64"]["sha256"], sha256_hex(pcm_of(m_wav)));

    auto silent = make_uploader();
    EXPECT_EQ(silent->finish(), std::nullopt);  // never armed
    ASSERT_TRUE(silent->start_session());
    test::LogCapture log("backend.streaming");
    EXPECT_EQ(silent->finish(), std::nullopt);  // armed, no audio
    EXPECT_TRUE(log.contains("WARNING Streaming finish: no audio accumulated"));
    EXPECT_EQ(requests_to("transcribe_stream").size(), 1u);

    auto cleaned = make_uploader();
    ASSERT_TRUE(cleaned->start_session());
    feed(*cleaned, {0.1f});
    cleaned->cleanup();
    EXPECT_EQ(cleaned->finish(), std::nullopt);
    EXPECT_NE(make_uploader()->session_id(), cleaned->session_id());
}

TEST_F(StreamingUploaderTest, BodyHoldsClampedPcmAndEveryMemberInOrder) {
    for (const bool with_device : {false, true}) {
        SCOPED_TRACE(with_device);
        standin().clear_requests();
        StreamingOptions options;
        options.correct = false;
        options.correction_style = "informal";
        options.device_id = with_device ? std::optional<std::string>("dev-7") : std::optional<std::string>("");
        auto uploader = make_uploader(options);
        ASSERT_TRUE(uploader->start_session());
        feed(*uploader, {1.5f, -1.5f, 0.5f, -0.25f, 1.0f, -1.0f});
        uploader->finish();

        const auto logged = requests_to("transcribe_stream");
        ASSERT_EQ(logged.size(), 1u);
        std::vector<std::string> keys = {"action", "session_id", "audio_pcm_base64", "language", "model",
                                         "correct", "correction_style", "format_mode", "domain_profile",
                                         "sample_rate", "channels"};
        if (with_device) keys.push_back("device_id");
        EXPECT_EQ(logged[0]["body_keys"], json(keys));
        const json& body = logged[0]["body"];
        EXPECT_EQ(body["action"], "transcribe");
        EXPECT_EQ(body["session_id"], uploader->session_id());
        EXPECT_EQ(body["correct"], false);
        EXPECT_EQ(body["correction_style"], "informal");
        EXPECT_EQ(body["sample_rate"], 16000);
        EXPECT_EQ(body["channels"], 1);
        const std::int16_t expected[] = {32767, -32767, 16383, -8191, 32767, -32767};
        std::string pcm;
        for (const std::int16_t v : expected) {
            pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
            pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
        }
        EXPECT_EQ(body["audio_pcm_base64"]["sha256"], sha256_hex(pcm));
    }
    EXPECT_EQ(pcm16_from_float(std::nanf("")), 0);
}

TEST_F(StreamingUploaderTest, AnswersAndFailures) {
    struct Case {
        std::string name;
        json fault;
        std::string error;  // "" when it answers
        json processing = json::object();
    };
    const std::vector<Case> cases = {
        {"text processing", {{"status", 200}, {"body", R"({"transcription":{"original_text":"x y"},"processing":"t"})"}},
         "", {{"correction_mode", "background"}, {"source", "stream"}}},
        {"no processing", {{"status", 200}, {"body", R"({"transcription":{"original_text":"x y"}})"}}, "",
         json::object()},
        {"server error", {{"status", 500}}, "Transcribe request failed: Supabase request falhou: 500"},
        {"list", {{"status", 200}, {"body", "[1,2]"}}, "Unexpected response: [1,2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        fault["endpoint"] = "transcribe_stream";
        if (fault.contains("body")) fault["content_type"] = "application/json";
        standin().add_backend_fault(fault);
        auto uploader = make_uploader();
        ASSERT_TRUE(uploader->start_session());
        feed(*uploader, {0.2f, 0.3f});
        try {
            const auto result = uploader->finish();
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(json(result->processing), c.processing);
        } catch (const StreamingUploadError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    // A transport failure keeps the client's error as the cause.
    standin().add_backend_fault({{"endpoint", "transcribe_stream"}, {"kind", "close"}});
    auto uploader = make_uploader();
    ASSERT_TRUE(uploader->start_session());
    feed(*uploader, {0.2f});
    try {
        uploader->finish();
        ADD_FAILURE() << "no failure";
    } catch (const StreamingUploadError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Transcribe request failed: ", 0), 0u);
        EXPECT_THROW(std::rethrow_if_nested(e), TransportError);
    }
}

TEST_F(EdgeTranscribeTest, RepositoriesSendThePayloadAsGiven) {
    ClientEventsRepo events(make_client());
    const json event = {{"user_id", test::kUserId}, {"device_id", nullptr}, {"app_version", "1.5.6"},
                        {"event_type", "transcribe_offline_queued"}, {"severity", "info"},
                        {"message", "Queued offline transcription"}, {"details", json::object()}};
    const Json inserted = events.create_event(event, m_token);
    ASSERT_TRUE(inserted.is_array());
    EXPECT_EQ(inserted[0]["details"], json::object());
    const auto rows = standin().backend_rows("client_events");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["event_type"], "transcribe_offline_queued");

    // A drop record has no user: the backend's row rule refuses it, as is.
    json drop = event;
    drop.erase("user_id");
    drop["event_type"] = "outbox_dropped_oldest";
    try {
        events.create_event(drop, m_token);
        ADD_FAILURE() << "a row without a user was accepted";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 403);
    }
    const auto logged = requests_to("client_events");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["headers"]["prefer"], "return=representation");
    EXPECT_EQ(logged[1]["body"], drop);
    EXPECT_EQ(standin().backend_rows("client_events").size(), 1u);

    SupportRepo support(make_client());
    const json ticket = {{"user_id", test::kUserId}, {"subject", "Ajuda"}, {"message", "Não cola no editor"}};
    EXPECT_EQ(support.create_ticket(ticket, m_token)[0]["message"], "Não cola no editor");
    try {
        support.create_ticket(ticket, standin().issue_tokens(test::kUserEmail, -5)["access_token"]);
        ADD_FAILURE() << "an expired token filed a ticket";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 401);
    }
}

} // namespace
} // namespace murmo::backend
