// The provider's speech-to-text and chat clients against the stand-in server,
// over real HTTP on the loopback address.
#include "support/log_capture.h"
#include "support/standin.h"
#include "support/test_support.h"
#include "audio/wav.h"
#include "transcription/groq_corrector.h"
#include "transcription/groq_transcriber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace murmo::transcription {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

audio::Recording tone(std::size_t samples, float amplitude = 0.3f) {
    audio::Recording r;
    r.samples.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        r.samples[i] = amplitude * static_cast<float>(std::sin(static_cast<double>(i) * 0.07));
    }
    return r;
}

class GroqClientsTest : public ::testing::Test {
protected:
    GroqTranscriber transcriber(std::string key = test::Standin::kGroqKey) {
        return GroqTranscriber(key, "pt", "whisper-large-v3-turbo", _http, _standin.groq_base_url());
    }
    GroqCorrector corrector(std::string key = test::Standin::kGroqKey) {
        return GroqCorrector(key, "llama-3.3-70b-versatile", _http, _standin.groq_base_url());
    }

    test::Standin _standin;
    std::shared_ptr<platform::HttpClient> _http = platform::make_http_client();
};

TEST_F(GroqClientsTest, TranscriberSendsOneMonoWavAndTrimsTheAnswer) {
    _standin.set_transcripts({{"default", "  olá, mundo  "}});
    auto t = transcriber();
    EXPECT_EQ(t.transcribe(audio::Recording{}, 16000), "") << "an empty recording";
    EXPECT_TRUE(_standin.requests().empty()) << "makes no request";

    EXPECT_EQ(t.transcribe(tone(12345), 8000), "olá, mundo");
    const json requests = _standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["fields"]["model"], "whisper-large-v3-turbo");
    EXPECT_EQ(r["fields"]["language"], "pt");
    EXPECT_EQ(r["fields"]["response_format"], "text");
    EXPECT_FALSE(r["fields"].contains("prompt"));
    EXPECT_FALSE(r["fields"].contains("temperature"));
    EXPECT_EQ(r["file"]["name"], "audio.wav");
    const json& wav = r["file"]["wav"];
    EXPECT_EQ(wav["valid"], true);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["sample_rate"], 8000);
    EXPECT_EQ(wav["bits"], 16);
    EXPECT_EQ(wav["data_bytes"], 2 * 12345);

    _standin.set_transcripts({{"default", " \n\t "}});
    EXPECT_EQ(t.transcribe(tone(4000)), "") << "white space only";
}

TEST_F(GroqClientsTest, TranscriberNeedsAKey) {
    test::ScopedEnv no_key("GROQ_API_KEY", std::nullopt);
    try {
        GroqTranscriber t(std::nullopt, "pt", "whisper-large-v3-turbo", _http, _standin.groq_base_url());
        FAIL() << "constructed without a key";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Groq API key is required. Set GROQ_API_KEY environment variable.");
    }
    test::ScopedEnv key("GROQ_API_KEY", test::Standin::kGroqKey);
    GroqTranscriber from_env(std::nullopt, "pt", "whisper-large-v3-turbo", _http, _standin.groq_base_url());
    EXPECT_FALSE(from_env.transcribe(tone(3200)).empty());
}

TEST_F(GroqClientsTest, ProviderErrorsCarryTheStatusAndMessageButNeverTheKey) {
    test::LogCapture logs("transcription.groq");
    {
        auto t = transcriber("gsk_wrong_key_123");
        try {
            t.transcribe(tone(3200));
            FAIL() << "a rejected key must fail";
        } catch (const GroqApiError& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_STREQ(e.what(), "Groq API error 401: Invalid API Key");
        }
    }
    _standin.add_fault({{"endpoint", "transcriptions"}, {"status", 500}, {"message", "upstream exploded"}});
    auto t = transcriber();
    try {
        t.transcribe(tone(3200));
        FAIL() << "a server error must fail";
    } catch (const GroqApiError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_STREQ(e.what(), "Groq API error 500: upstream exploded");
    }
    EXPECT_TRUE(logs.contains("ERROR Error transcribing with Groq: GroqApiError: Groq API error 500: upstream exploded"));
    for (const std::string& line : logs.lines()) {
        EXPECT_EQ(line.find("gsk_"), std::string::npos) << line;
    }
    EXPECT_FALSE(t.transcribe(tone(3200)).empty()) << "no retry happened, and the next call works";
}

TEST_F(GroqClientsTest, TimeOutsAndShutdownEndTheWaitEarly) {
    struct Case {
        const char* label;
        std::function<void(GroqClient&, platform::HttpClient&)> during_wait;
        platform::HttpError::Kind expected;
    };
    const Case cases[] = {
        {"the whole request takes too long", [](GroqClient&, platform::HttpClient&) {},
         platform::HttpError::Kind::read_timeout},
        {"the process shuts down",
         [](GroqClient&, platform::HttpClient& http) {
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             http.shutdown();
         },
         platform::HttpError::Kind::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        _standin.add_fault({{"endpoint", "transcriptions"}, {"status", 0}, {"delay_ms", 5000}, {"count", 1}});
        std::shared_ptr<platform::HttpClient> http = platform::make_http_client();
        GroqTimeouts timeouts;
        timeouts.transcription = std::chrono::milliseconds(c.expected == platform::HttpError::Kind::cancelled ? 20000 : 400);
        GroqClient client(test::Standin::kGroqKey, http, _standin.groq_base_url(), timeouts);
        const auto start = Clock::now();
        std::thread helper([&] { c.during_wait(client, *http); });
        try {
            client.create_transcription(audio::numpy_to_wav_bytes(tone(1600)), "whisper-large-v3-turbo", "pt", "text");
            ADD_FAILURE() << "the request must not succeed";
        } catch (const platform::HttpError& e) {
            EXPECT_EQ(e.kind(), c.expected) << e.what();
        }
        helper.join();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
        _standin.clear_faults();
    }

    // Nothing listens on the port any more.
    std::string closed_url;
    {
        test::Standin gone;
        closed_url = gone.groq_base_url();
    }
    GroqClient client(test::Standin::kGroqKey, _http, closed_url);
    try {
        client.create_transcription(audio::numpy_to_wav_bytes(tone(1600)), "whisper-large-v3-turbo", "pt", "text");
        FAIL() << "nobody answers";
    } catch (const platform::HttpError& e) {
        EXPECT_EQ(e.kind(), platform::HttpError::Kind::connect) << e.what();
    }
}

TEST_F(GroqClientsTest, CorrectionRequestFollowsStyleAndFormat) {
    auto c = corrector();
    const std::string neutro(correction_style_instruction("neutro"));
    struct Case {
        const char* style;
        const char* format;
        std::string_view style_text;
        std::string_view format_text;
    };
    const Case cases[] = {
        {"formal", "balanced", correction_style_instruction("formal"), format_mode_instruction("balanced")},
        {"casual", "message", correction_style_instruction("casual"), format_mode_instruction("message")},
        {"gíria", "  MESSAGE ", neutro, format_mode_instruction("message")},
        {"neutro", "none", neutro, {}},
        {"neutro", "", neutro, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.style) + " / " + k.format);
        const auto body = c.build_request("oi tudo bem", k.style, k.format);
        std::vector<std::string> keys;
        for (const auto& item : body.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "temperature", "max_tokens"}));
        EXPECT_EQ(body["model"], "llama-3.3-70b-versatile");
        EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
        EXPECT_EQ(body["max_tokens"], 420);
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][0]["content"],
                  "Você corrige textos transcritos de áudio. Retorne SOMENTE o texto corrigido. Sem aspas. Sem "
                  "explicação. Sem comentários.");
        EXPECT_EQ(body["messages"][1]["role"], "user");
        std::string expected = std::string(k.style_text) +
                               "\n\nPreserve exatamente palavras em inglês, nomes de marcas, produtos, plataformas, "
                               "siglas e nomes próprios. Nunca traduza ou substitua termos como Facebook, Instagram, "
                               "WhatsApp, Meta, Google Ads, CRM, lead, briefing, call, dashboard, direct, story, "
                               "feed e reels.";
        if (!k.format_text.empty()) expected += "\n\n" + std::string(k.format_text);
        expected += "\n\nTexto: oi tudo bem";
        EXPECT_EQ(body["messages"][1]["content"], expected);
    }

    // What goes over the wire is that body, whatever the domain profile.
    EXPECT_EQ(c.correct(" oi tudo bem", "formal", "message", "none"), "Oi tudo bem.");
    EXPECT_EQ(c.correct(" oi tudo bem", "formal", "message", "juridico"), "Oi tudo bem.");
    const json requests = _standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["body"], json::parse(c.build_request(" oi tudo bem", "formal", "message").dump()));
    EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
}

TEST_F(GroqClientsTest, CorrectionUnwrapsQuotesAndKeepsTheInputOnFailure) {
    auto c = corrector();
    struct Case {
        const char* reply;
        const char* expected;
    };
    const Case cases[] = {
        {"\"Olá, tudo bem?\"", "Olá, tudo bem?"},
        {"'Olá, tudo bem?'", "Olá, tudo bem?"},
        {"\"'Olá.'\"", "Olá."},
        {"  Sem aspas.\n", "Sem aspas."},
        {"\"", ""},
        {"\"Meia aspa", "\"Meia aspa"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        _standin.set_corrections({{"by_text", {{"texto", k.reply}}}, {"reset", true}});
        EXPECT_EQ(c.correct("texto"), k.expected);
    }

    _standin.clear_requests();
    for (const char* blank : {"", "   ", "\n\t"}) {
        EXPECT_EQ(c.correct(blank), blank);
    }
    EXPECT_TRUE(_standin.requests().empty()) << "blank text makes no request";

    test::LogCapture logs("transcription.corrector");
    _standin.add_fault({{"endpoint", "chat"}, {"status", 429}, {"message", "Rate limit reached"}});
    EXPECT_EQ(c.correct("  texto cru \n"), "  texto cru \n");
    EXPECT_TRUE(logs.contains("ERROR Groq correction error: GroqApiError: Groq API error 429: Rate limit reached"));
    auto wrong = corrector("gsk_not_it");
    EXPECT_EQ(wrong.correct("texto cru"), "texto cru");
}

} // namespace
} // namespace murmo::transcription
