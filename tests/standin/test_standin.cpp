// The stand-in server, spoken to over HTTP exactly as the application's
// provider clients will speak to it.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "support/standin.h"

namespace {

using murmo::test::chunk;
using murmo::test::make_wav;
using murmo::test::pcm16;
using murmo::test::sha256;
using murmo::test::Standin;
using nlohmann::json;
using namespace std::chrono_literals;

// Both paths are absolute from the server root, because client() connects to base_url().
// groq_base_url() already ends in "/openai/v1", so joining it to one of these would repeat that
// prefix.
constexpr const char* kTranscriptions = "/openai/v1/audio/transcriptions";
constexpr const char* kChat = "/openai/v1/chat/completions";

// --- talking like a client ------------------------------------------------

httplib::Headers bearer(const std::optional<std::string>& authorization = "Bearer " + std::string(Standin::kGroqKey)) {
    // An empty optional sends no Authorization header at all, which is a different request from
    // one with an empty value. Any other string goes out unchanged, so a test can send a malformed
    // scheme.
    if (!authorization) return {};
    return {{"Authorization", *authorization}};
}

// The third member is the file name, and it matters: the server refuses a "file" part that has
// none, as the "file without a file name" case checks.
httplib::MultipartFormData audio_part(std::string wav) {
    return {"file", std::move(wav), "audio.wav", "audio/wav"};
}

// The empty file name and content type make this an ordinary form value. Using it for "file"
// builds an upload the server must refuse.
httplib::MultipartFormData field(const std::string& name, const std::string& value) { return {name, value, "", ""}; }

// The default format is "text", so tests that use this form compare the body with the plain
// transcript plus a newline, not with JSON.
httplib::MultipartFormDataItems transcription_form(std::string wav, const std::string& format = "text") {
    return {audio_part(std::move(wav)), field("model", "whisper-large-v3-turbo"), field("language", "pt"),
            field("response_format", format)};
}

// The user content is passed through unchanged, so callers write the "Texto: " marker themselves.
// The model must be one the server knows, or the answer is 404.
json chat_body(const std::string& user_content, const std::string& model = "llama-3.3-70b-versatile") {
    return {{"model", model},
            {"messages",
             json::array({{{"role", "system"}, {"content", "Você corrige textos transcritos de áudio."}},
                          {{"role", "user"}, {"content", user_content}}})},
            {"temperature", 0.1},
            {"max_tokens", 420}};
}

// GoogleTest builds a new fixture object for each test, so every TEST_F talks to its own Standin
// with an empty log, no faults and default tables. Tests rely on this when they read requests()[0]
// or expect the default transcript.
class StandinTest : public ::testing::Test {
protected:
    // A new client per call means no connection is shared, so transcribe() may run on one thread
    // while chat() runs on another. The 30 s read timeout leaves room for the 1.5 s delay fault.
    httplib::Client client() const {
        httplib::Client cli(m_server.base_url());
        cli.set_read_timeout(30s);
        return cli;
    }
    // Returns the raw result, which is empty when no HTTP answer came back. Callers have to test
    // it before reading the status or body.
    httplib::Result transcribe(const httplib::MultipartFormDataItems& form,
                               const std::optional<std::string>& authorization = "Bearer " +
                                                                                 std::string(Standin::kGroqKey)) {
        return client().Post(kTranscriptions, bearer(authorization), form);
    }
    httplib::Result chat(const std::string& body, const std::optional<std::string>& authorization = "Bearer " +
                                                                                              std::string(Standin::kGroqKey)) {
        return client().Post(kChat, bearer(authorization), body, "application/json");
    }
    // Any failure becomes "<failed>", so an EXPECT_EQ on the reply shows a readable mismatch and
    // an empty result is never dereferenced. Tests that care about the status call chat()
    // directly.
    std::string reply_of(const json& body) {
        const auto res = chat(body.dump());
        if (!res || res->status != 200) return "<failed>";
        return json::parse(res->body)["choices"][0]["message"]["content"].get<std::string>();
    }

    Standin m_server;
};

// --- process and address --------------------------------------------------

// A local IPv4 address other than loopback, if the machine has one.
std::optional<std::string> outside_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    // The loop stops at the first match instead of returning, so that the list is still released
    // below.
    for (auto* it = list; it != nullptr && !found; it = it->ifa_next) {
        // getifaddrs may list an interface with no address, so the null test must come before
        // sa_family is read. Only IPv4 entries may be cast to sockaddr_in.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        // Copies the text into the string, so the result does not depend on the buffer or on the
        // interface list freed below.
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(StandinTest, ListensOnLoopbackOnly) {
    EXPECT_EQ(m_server.host(), "127.0.0.1");
    EXPECT_EQ(m_server.base_url(), "http://127.0.0.1:" + std::to_string(m_server.port()));
    EXPECT_EQ(m_server.groq_base_url(), m_server.base_url() + "/openai/v1");
    const auto health = client().Get("/_standin/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");

    const auto outside = outside_address();
    // The loopback checks above have already run by now, so a machine without another address
    // skips only the outside probe.
    if (!outside) GTEST_SKIP() << "no address besides loopback to try";
    httplib::Client elsewhere(*outside, m_server.port());
    // Bounds the wait in case the connection attempt is dropped silently instead of being refused.
    elsewhere.set_connection_timeout(2s);
    // The result converts to false only when no HTTP answer arrived, so even an error status from
    // this address would fail the test.
    EXPECT_FALSE(elsewhere.Get("/_standin/health")) << "answered on " << *outside;
}

TEST(StandinProcess, StopsCleanlyOnSignalOrClosedInput) {
    for (const bool by_stdin : {false, true}) {
        SCOPED_TRACE(by_stdin ? "stdin closed" : "SIGTERM");
        // Each pass needs its own server, since both end with it stopped.
        Standin server;
        if (by_stdin) {
            server.close_stdin();
            httplib::Client cli(server.base_url());
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // Closing the input takes effect asynchronously, so the test polls every 20 ms until a
            // request fails. The 10 s deadline keeps a server that goes on serving from hanging
            // the test; the check after the loop then reports it.
            while (cli.Get("/_standin/health") && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_FALSE(cli.Get("/_standin/health")) << "still serving after its input closed";
        }
        // In the SIGTERM pass this call is what ends the server. In the other pass the server has
        // stopped answering already, and its exit status must still be 0.
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(StandinProcess, FailedStartThrows) {
    try {
        // The constructor itself must throw, because the server never reports an address for this
        // port argument. The next line is reached only if it returned normally.
        Standin server({"--port", "not-a-port"});
        ADD_FAILURE() << "started on port " << server.port();
    } catch (const std::runtime_error& e) {
        // Checking the text as well as the type makes sure the failure came from the wait for the
        // address and not from some other runtime_error.
        EXPECT_NE(std::string(e.what()).find("did not report its address"), std::string::npos) << e.what();
    }
}

// --- authorization --------------------------------------------------------

TEST_F(StandinTest, RejectsAnythingButTheExactBearerKeyAndNeverLogsIt) {
    // In order: no header, a wrong key, the right key without its scheme, a lower-case scheme, and
    // two spaces before the key. The last three carry the real key, so they show that the whole
    // header value is compared exactly.
    const std::vector<std::optional<std::string>> cases = {
        std::nullopt, "Bearer gsk_wrong_key", std::string(Standin::kGroqKey),
        "bearer " + std::string(Standin::kGroqKey), "Bearer  " + std::string(Standin::kGroqKey)};
    const json expected = {
        {"error", {{"message", "Invalid API Key"}, {"type", "invalid_request_error"}, {"code", "invalid_api_key"}}}};
    for (const auto& authorization : cases) {
        SCOPED_TRACE(authorization.value_or("<none>"));
        // Both requests are sent, transcription first, before the loop body checks either. Each
        // wrong header is thus tried on both endpoints, and the two answers must be identical.
        for (const auto& res : {transcribe(transcription_form(make_wav(pcm16(10))), authorization),
                                chat(chat_body("Texto: oi").dump(), authorization)}) {
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401);
            EXPECT_EQ(json::parse(res->body), expected);
        }
    }
    const auto log = m_server.requests();
    // Refused requests are logged too: five headers on two endpoints make ten entries.
    ASSERT_EQ(log.size(), cases.size() * 2);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["authorized"], false);
        EXPECT_EQ(entry["status"], 401);
    }
    // Searches the whole serialized log, so a key copied into any field of any entry would be
    // found, whatever the field is called.
    EXPECT_EQ(log.dump().find("gsk_"), std::string::npos) << log.dump();
}

// --- transcriptions -------------------------------------------------------

TEST_F(StandinTest, TranscriptionRejectsBadRequests) {
    const auto wav = make_wav(pcm16(100));
    const auto model = field("model", "whisper-large-v3-turbo");
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems form;  // empty: not multipart at all
        int status;
        const char* message;  // a part of the message
    };
    // Each case breaks one thing. The truncated file holds 100 samples, 200 bytes, but its header
    // declares 400. The float case is 400 zero bytes marked as format 3 with 32 bits. The file
    // without a data chunk has a RIFF size of 4, covering just "WAVE", and needs the explicit
    // length 12 because a C string would end at its first zero byte.
    const std::vector<Case> cases = {
        {"not multipart", {}, 400, "multipart/form-data"},
        {"no file", {model}, 400, "file"},
        {"file without a file name", {field("file", wav), model}, 400, "file"},
        {"no model", {audio_part(wav)}, 400, "model"},
        {"unknown model", {audio_part(wav), field("model", "whisper-9")}, 404,
         "The model `whisper-9` does not exist or you do not have access to it."},
        {"bad response format", {audio_part(wav), model, field("response_format", "srt")}, 400, "response_format"},
        {"not a WAV", {audio_part("ID3 not audio at all"), model}, 400, "valid media file"},
        {"truncated data chunk", {audio_part(make_wav(pcm16(100), {}, {}, 400)), model}, 400, "valid media file"},
        {"float samples", {audio_part(make_wav(std::string(400, '\0'), {.format = 3, .bits = 32})), model}, 400,
         "valid media file"},
        {"12-bit samples", {audio_part(make_wav(pcm16(100), {.bits = 12})), model}, 400, "valid media file"},
        {"no data chunk", {audio_part(std::string("RIFF\x04\0\0\0WAVE", 12)), model}, 400, "valid media file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty form stands for the "not multipart" case, which sends a JSON body with a valid
        // key, so the refusal concerns the body type and not the authorization.
        const auto res = c.form.empty() ? client().Post(kTranscriptions, bearer(), "{}", "application/json")
                                        : transcribe(c.form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const auto error = json::parse(res->body)["error"];
        EXPECT_EQ(error["type"], "invalid_request_error");
        EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error.dump();
        // Only the unknown model is expected to carry this code; for the 400 cases the type and
        // part of the message are enough.
        if (c.status == 404) {
            EXPECT_EQ(error["code"], "model_not_found");
        }
    }
}

TEST_F(StandinTest, TranscriptionAnswersFromTheDigestTableOrTheDefault) {
    const auto known = pcm16(1600);
    // The table is keyed by the digest of the PCM bytes alone, not of the whole WAV file. That is
    // why the same samples match even when the file around them differs.
    m_server.set_transcripts({{"default", "texto padrão"}, {"by_digest", {{sha256(known), "olá do murmo"}}}});
    // An odd-sized chunk (with its pad byte) before the data must be skipped.
    const auto with_list_chunk = make_wav(known, {}, chunk("LIST", "INFOabc"));
    struct Case {
        const char* name;
        std::string wav;
        std::optional<std::string> format;
        std::string text;
    };
    // The default case uses a ramp of the same length starting at 7, so only the sample values
    // differ from the known audio. An empty data chunk is a valid upload and also gets the default
    // text.
    const std::vector<Case> cases = {
        {"text, fixture", make_wav(known), "text", "olá do murmo"},
        {"json, fixture", make_wav(known), "json", "olá do murmo"},
        {"no format means json", make_wav(known), std::nullopt, "olá do murmo"},
        {"json, default", make_wav(pcm16(1600, 7)), "json", "texto padrão"},
        {"text, empty data chunk", make_wav(""), "text", "texto padrão"},
        {"chunk before data", with_list_chunk, "text", "olá do murmo"},
        {"verbose", make_wav(known), "verbose_json", "olá do murmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::MultipartFormDataItems form = {audio_part(c.wav), field("model", "whisper-large-v3")};
        // The field is left out entirely when the optional is empty, to reach the server's own
        // default format, which is JSON.
        if (c.format) form.push_back(field("response_format", *c.format));
        const auto res = transcribe(form);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        if (c.format == "text") {
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(res->body, c.text + "\n");
            // The text answer is not JSON, so it must not reach the parse below.
            continue;
        }
        const auto body = json::parse(res->body);
        EXPECT_EQ(body["text"], c.text);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the id is left open.
        EXPECT_EQ(body["x_groq"]["id"].get<std::string>().rfind("req_", 0), 0U) << body.dump();
        if (c.format == "verbose_json") {
            EXPECT_EQ(body["task"], "transcribe");
            EXPECT_EQ(body["language"], "english");
            // 1600 samples at 16000 per second last 0.1 s.
            EXPECT_DOUBLE_EQ(body["duration"].get<double>(), 0.1);
            EXPECT_EQ(body["segments"], json::array());
        }
    }
}

// --- chat completions -----------------------------------------------------

TEST_F(StandinTest, ChatCorrectsTheTextAfterTheLastMarker) {
    // The key is the text after the marker, not the whole user message. A listed text gets its
    // reply word for word, without the automatic capital and full stop.
    m_server.set_corrections({{"by_text", {{"texto do fixture", "Texto do Fixture!"}}}});
    struct Case {
        std::string user_content;
        std::string reply;
    };
    // The accented cases need upper-casing of a whole UTF-8 character, since é, ç and ñ each take
    // two bytes. The others fix the edges: outer blanks are trimmed, a final "?" gets no extra
    // full stop, a leading digit stays, a message without a marker is used whole, and an empty
    // text stays empty.
    const std::vector<Case> cases = {
        {"Adicione APENAS pontuação.\n\nTexto: olá mundo", "Olá mundo."},
        {"Texto: é isso", "É isso."},
        {"Texto: ça va", "Ça va."},
        {"Texto: ñandu", "Ñandu."},
        {"Texto:   espaços em volta  \n", "Espaços em volta."},
        {"Texto: já terminou?", "Já terminou?"},
        {"Texto: 42 vezes", "42 vezes."},
        {"Texto: primeiro\n\nTexto: segundo", "Segundo."},
        {"sem marcador nenhum", "Sem marcador nenhum."},
        {"Texto: texto do fixture", "Texto do Fixture!"},
        {"Texto: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_content);
        EXPECT_EQ(reply_of(chat_body(c.user_content)), c.reply);
    }

    // Only the last user message counts.
    auto body = chat_body("Texto: antigo");
    // This reply carries the marker too, so a server that searched the whole conversation instead
    // of the last user message would have other text to pick up.
    body["messages"].push_back({{"role", "assistant"}, {"content", "Texto: do assistente"}});
    body["messages"].push_back({{"role", "user"}, {"content", "Texto: novo"}});
    EXPECT_EQ(reply_of(body), "Novo.");

    // Only the mode is named here, and the table set earlier stays in force: the last check still
    // gets the fixture reply although the mode is now echo.
    m_server.set_corrections({{"default_mode", "echo"}});
    // The marker takes one space with it. Of the two spaces after the colon the second remains, as
    // does the trailing one, because echo mode does not trim.
    EXPECT_EQ(reply_of(chat_body("Texto:  sem mudança ")), " sem mudança ");
    EXPECT_EQ(reply_of(chat_body("Texto: texto do fixture")), "Texto do Fixture!");
}

TEST_F(StandinTest, ChatAnswersInTheChatCompletionShape) {
    const auto before = std::chrono::system_clock::now();
    const auto res = chat(chat_body("Texto: bom dia", "openai/gpt-oss-20b").dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const auto body = json::parse(res->body);
    EXPECT_EQ(body["id"].get<std::string>().rfind("chatcmpl-", 0), 0U);
    EXPECT_EQ(body["object"], "chat.completion");
    EXPECT_EQ(body["model"], "openai/gpt-oss-20b");
    // "created" is in seconds since the epoch. The wide tolerance allows for rounding and a slow
    // run while still catching a value in milliseconds.
    EXPECT_NEAR(body["created"].get<double>(),
                std::chrono::duration<double>(before.time_since_epoch()).count(), 60.0);
    // Comparing parsed JSON makes key order and spacing irrelevant, yet an extra or missing key in
    // the choice would still fail.
    EXPECT_EQ(body["choices"], json::parse(R"([{"index":0,"message":{"role":"assistant","content":"Bom dia."},
                                                "finish_reason":"stop"}])"));
    const auto& usage = body["usage"];
    EXPECT_GT(usage["prompt_tokens"].get<int>(), 0);
    EXPECT_GT(usage["completion_tokens"].get<int>(), 0);
    // The exact token counts are left open; what is fixed is that both are positive and that the
    // total is their sum.
    EXPECT_EQ(usage["total_tokens"], usage["prompt_tokens"].get<int>() + usage["completion_tokens"].get<int>());
}

TEST_F(StandinTest, ChatRejectsBadRequests) {
    // Starts from a request that is otherwise valid and sets one key, so the refusal can only be
    // due to that key. without() does the same by removing one.
    const auto with = [](const char* key, json value) {
        auto body = chat_body("Texto: oi");
        body[key] = std::move(value);
        return body.dump();
    };
    const auto without = [](const char* key) {
        auto body = chat_body("Texto: oi");
        body.erase(key);
        return body.dump();
    };
    struct Case {
        std::string body;
        int status;
        const char* message;
    };
    // The first two bodies differ in kind: one does not parse, the other parses but is not an
    // object. "messages[0]" checks that the error names the offending entry. 2.5 is out of range
    // for the temperature, while max_tokens refuses both zero and a fraction.
    const std::vector<Case> cases = {
        {"{not json", 400, "JSON"},
        {"[1, 2]", 400, "object"},
        {without("model"), 400, "model"},
        {with("model", 7), 400, "model"},
        {without("messages"), 400, "messages"},
        {with("messages", json::array()), 400, "messages"},
        {with("messages", json::array({{{"role", "user"}}})), 400, "messages[0]"},
        {with("messages", json::array({{{"role", "user"}, {"content", 3}}})), 400, "messages[0]"},
        {with("temperature", "0.1"), 400, "temperature"},
        {with("temperature", 2.5), 400, "temperature"},
        {with("max_tokens", 0), 400, "max_tokens"},
        {with("max_tokens", 1.5), 400, "max_tokens"},
        {with("model", "gpt-4o"), 404, "The model `gpt-4o` does not exist or you do not have access to it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto res = chat(c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const auto error = json::parse(res->body)["error"];
        EXPECT_EQ(error["type"], "invalid_request_error");
        EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error.dump();
    }
}

TEST_F(StandinTest, UnknownApiPathsAnswerUnknownUrl) {
    const auto res = client().Get("/openai/v1/models", bearer());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(json::parse(res->body),
              json::parse(R"({"error":{"message":"Unknown request URL: GET /openai/v1/models",
                              "type":"invalid_request_error","code":"unknown_url"}})"));
    // A request to an unknown path is still logged. It is entry 0 because this test's server has
    // seen no other API request.
    EXPECT_EQ(m_server.requests()[0]["endpoint"], "unknown");
}

// --- faults ---------------------------------------------------------------

TEST_F(StandinTest, FaultsAnswerTheirCountOfRequestsThenNormalService) {
    const auto wav = make_wav(pcm16(10));
    // A request that got no answer counts as -1, which matches no expected status, so the
    // comparison fails without touching an empty result.
    const auto status_of = [](const httplib::Result& res) { return res ? res->status : -1; };
    const auto chat_status = [&] { return status_of(chat(chat_body("Texto: oi").dump())); };
    const auto transcribe_status = [&] { return status_of(transcribe(transcription_form(wav))); };

    // The two chat faults queue up: the first chat request gets 429, the second 500, the third
    // normal service. The second fault gives no count and so serves once. The transcription sent
    // in between must neither receive a fault nor use one up.
    m_server.add_fault({{"endpoint", "chat"}, {"status", 429}, {"message", "slow down"}, {"count", 1}});
    m_server.add_fault({{"endpoint", "chat"}, {"status", 500}, {"message", "boom"}});
    EXPECT_EQ(transcribe_status(), 200);
    const auto first = chat(chat_body("Texto: oi").dump());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 429);
    // Only the message was given, so the type falls back to "server_error" and there is no "code"
    // key.
    EXPECT_EQ(json::parse(first->body), json::parse(R"({"error":{"message":"slow down","type":"server_error"}})"));
    EXPECT_EQ(chat_status(), 500);
    EXPECT_EQ(chat_status(), 200);

    // A count of -1 never runs out, and "any" covers both endpoints, so the 503 answers last until
    // clear_faults().
    m_server.add_fault({{"endpoint", "any"}, {"status", 503}, {"count", -1}});
    EXPECT_EQ(chat_status(), 503);
    EXPECT_EQ(transcribe_status(), 503);
    EXPECT_EQ(chat_status(), 503);
    m_server.clear_faults();
    EXPECT_EQ(chat_status(), 200);
    EXPECT_EQ(transcribe_status(), 200);
}

TEST_F(StandinTest, FaultsCanAnswerWithAChosenBodyAndContentType) {
    // The explicit length is needed because the third byte is zero and would end a C string. The
    // bytes are not valid UTF-8 either, so the test can compare them only as raw data.
    const std::string random_bytes("\xff\xfe\x00\x9c\x1b[201~\xc3\x28", 12);
    const std::string html = "<!DOCTYPE html><html><body>Faça login na rede Wi-Fi</body></html>";
    struct Case {
        const char* name;
        json fault;
        int status;
        std::string content_type;
        std::string body;
    };
    // A body without a status means 200, and without a content type means text/plain. The large
    // answer repeats "abc" 400000 times, so 1200000 bytes must arrive complete.
    const std::vector<Case> cases = {
        {"a 200 by default", {{"body", html}, {"content_type", "text/html"}}, 200, "text/html", html},
        {"any status", {{"status", 302}, {"body", html}, {"content_type", "text/html; charset=utf-8"}}, 302,
         "text/html; charset=utf-8", html},
        {"text/plain by default", {{"body", "{\"error\":{\"message\":\"x\"}}"}}, 200, "text/plain",
         "{\"error\":{\"message\":\"x\"}}"},
        {"any bytes", {{"body_base64", "//4AnBtbMjAxfsMo"}, {"content_type", "application/octet-stream"}}, 200,
         "application/octet-stream", random_bytes},
        {"padding optional", {{"body_base64", "/w"}, {"content_type", "application/octet-stream"}}, 200,
         "application/octet-stream", "\xff"},
        {"a large answer", {{"body", "abc"}, {"repeat", 400000}, {"content_type", "application/octet-stream"}},
         200, "application/octet-stream", [] {
             std::string out;
             for (int i = 0; i < 400000; ++i) out += "abc";
             return out;
         }()},
    };
    const auto wav = make_wav(pcm16(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        fault["endpoint"] = "transcriptions";
        // Two uses match the two requests in the loop below; the third request must then get the
        // normal transcript. A leftover use would also spoil the next case, as all cases share one
        // server.
        fault["count"] = 2;
        m_server.add_fault(fault);
        for (int i = 0; i < 2; ++i) {
            httplib::Client cli(m_server.base_url());
            cli.set_decompress(true);
            const auto res = cli.Post(kTranscriptions, bearer(), transcription_form(wav));
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
            EXPECT_EQ(res->body, c.body);
        }
        const auto normal = transcribe(transcription_form(wav));
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->body, "isto e um teste do murmo\n") << "the fault is used up after its count";
    }

    // The other endpoint keeps its normal answer meanwhile.
    m_server.add_fault({{"endpoint", "chat"}, {"body", "nem json"}, {"count", 1}});
    EXPECT_EQ(transcribe(transcription_form(wav))->body, "isto e um teste do murmo\n");
    const auto chat_res = chat(chat_body("Texto: oi").dump());
    ASSERT_TRUE(chat_res);
    EXPECT_EQ(chat_res->status, 200);
    EXPECT_EQ(chat_res->body, "nem json");
}

TEST_F(StandinTest, DelayedAnswerArrivesLateWithoutHoldingUpOthers) {
    constexpr auto delay = 1500ms;
    // Status 0 keeps the normal answer and only delays it, which is why the slow request still
    // ends with 200.
    m_server.add_fault({{"endpoint", "transcriptions"}, {"status", 0}, {"delay_ms", delay.count()}});
    // Only this flag is read while the thread runs, so only it has to be atomic. status and took
    // are read after join(), which makes the thread's writes visible.
    std::atomic<bool> done{false};
    int status = 0;
    std::chrono::steady_clock::duration took{};
    std::thread slow([&] {
        const auto start = std::chrono::steady_clock::now();
        const auto res = transcribe(transcription_form(make_wav(pcm16(10))));
        took = std::chrono::steady_clock::now() - start;
        status = res ? res->status : -1;
        done = true;
    });
    // Once the slow request has arrived, another one is answered meanwhile.
    while (m_server.requests().empty()) std::this_thread::sleep_for(10ms);
    // The entry is logged on arrival, before the answer exists, so its status is null while the
    // delay lasts.
    EXPECT_EQ(m_server.requests()[0]["status"], nullptr);
    EXPECT_EQ(reply_of(chat_body("Texto: enquanto isso")), "Enquanto isso.");
    // The chat reply has come back while the slow request is still waiting, which shows that the
    // server handles them in parallel. This relies on the chat taking less than the 1.5 s delay.
    EXPECT_FALSE(done);
    slow.join();
    EXPECT_EQ(status, 200);
    EXPECT_GE(took, delay);
}

TEST(StandinProcess, StoppingCutsAPendingDelayShort) {
    Standin server;
    // The delay is ten minutes, so the server can stop in reasonable time only by abandoning the
    // wait.
    server.add_fault({{"endpoint", "chat"}, {"status", 0}, {"delay_ms", 600000}});
    std::thread waiting([&] {
        httplib::Client cli(server.base_url());
        cli.set_read_timeout(30s);
        // The result is ignored, because the server is stopped while this request is pending and
        // no particular answer is promised.
        cli.Post(kChat, bearer(), chat_body("Texto: oi").dump(), "application/json");
    });
    while (server.requests().empty()) std::this_thread::sleep_for(10ms);
    // The loop above has made sure that the request is already being held, otherwise stop() would
    // not meet a pending delay.
    EXPECT_EQ(server.stop(), 0) << "had to be killed";
    // The join must follow stop(), which is what releases the blocked client; joining first would
    // wait for its 30 s timeout. It must also come before the server goes out of scope, as the
    // thread uses it by reference.
    waiting.join();
}

// --- request log and control ----------------------------------------------

TEST_F(StandinTest, RequestLogRecordsWhatTheClientSent) {
    const auto pcm = pcm16(1600);
    const httplib::MultipartFormDataItems form = {
        audio_part(make_wav(pcm)),          field("model", "whisper-large-v3-turbo"), field("language", "pt"),
        field("response_format", "text"), field("prompt", "ditado"),                 field("temperature", "0")};
    // Two channels of one byte each make 882 bytes, or 441 frames, which at 22050 per second last
    // 0.02 s. A log that counted samples instead of frames would show 882.
    const auto stereo8 = make_wav(std::string(441 * 2, '\x80'), {.channels = 2, .rate = 22050, .bits = 8});
    const auto before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(transcribe(form)->status, 200);
    ASSERT_EQ(transcribe({audio_part(stereo8), field("model", "whisper-large-v3")})->status, 200);
    const auto chat_request = chat_body("Texto: oi");
    ASSERT_EQ(chat(chat_request.dump())->status, 200);
    ASSERT_EQ(chat("nem json")->status, 400);

    const auto log = m_server.requests();
    ASSERT_EQ(log.size(), 4U);
    const auto& first = log[0];
    EXPECT_EQ(first["service"], "groq");
    EXPECT_EQ(first["endpoint"], "transcriptions");
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["path"], kTranscriptions);
    EXPECT_EQ(first["status"], 200);
    EXPECT_EQ(first["authorized"], true);
    EXPECT_NEAR(first["received_at"].get<double>(), before, 60.0);
    // The whole object is compared, so the uploaded file must not appear among the fields, and
    // numbers sent in a form stay strings.
    EXPECT_EQ(first["fields"], json({{"model", "whisper-large-v3-turbo"},
                                     {"language", "pt"},
                                     {"response_format", "text"},
                                     {"prompt", "ditado"},
                                     {"temperature", "0"}}));
    EXPECT_EQ(first["file"]["name"], "audio.wav");
    EXPECT_EQ(first["file"]["content_type"], "audio/wav");
    // make_wav puts 44 bytes before the samples: 12 for RIFF, size and WAVE, 24 for the "fmt "
    // chunk and 8 for the data header. With 3200 bytes of PCM that makes 3244.
    EXPECT_EQ(first["file"]["bytes"], 44 + pcm.size());
    const auto& wav = first["file"]["wav"];
    EXPECT_EQ(wav["valid"], true);
    // The RIFF size leaves out its own 8-byte header, hence 36 rather than 44 bytes on top of the
    // PCM, 3236 here.
    EXPECT_EQ(wav["riff_size"], 36 + pcm.size());
    EXPECT_EQ(wav["format"], 1);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["sample_rate"], 16000);
    EXPECT_EQ(wav["bits"], 16);
    EXPECT_EQ(wav["data_bytes"], pcm.size());
    EXPECT_EQ(wav["frames"], 1600);
    EXPECT_DOUBLE_EQ(wav["duration_s"].get<double>(), 0.1);
    // This is the same digest that by_digest uses as its key, so a logged value can be copied into
    // a transcript table.
    EXPECT_EQ(wav["sha256"], sha256(pcm));

    const auto& second = log[1]["file"]["wav"];
    EXPECT_EQ(second["channels"], 2);
    EXPECT_EQ(second["bits"], 8);
    EXPECT_EQ(second["frames"], 441);
    EXPECT_DOUBLE_EQ(second["duration_s"].get<double>(), 0.02);

    EXPECT_EQ(log[2]["endpoint"], "chat");
    EXPECT_EQ(log[2]["body"], chat_request);
    // A body that does not parse is kept as text under "raw_body", whereas a parsed one is stored
    // as JSON under "body".
    EXPECT_EQ(log[3]["raw_body"], "nem json");
    EXPECT_EQ(log[3]["status"], 400);

    m_server.clear_requests();
    EXPECT_EQ(m_server.requests(), json::array());
}

TEST_F(StandinTest, ResetRestoresTheStartState) {
    const auto wav = make_wav(pcm16(10));
    const auto text_of = [&] {
        const auto res = transcribe(transcription_form(wav));
        return res ? res->body : "<failed>";
    };
    EXPECT_EQ(text_of(), "isto e um teste do murmo\n");
    m_server.set_transcripts({{"default", "outro"}, {"by_digest", {{sha256(pcm16(10)), "fixture"}}}});
    EXPECT_EQ(text_of(), "fixture\n");
    // This reset empties the digest table but keeps the default set before, so the same audio now
    // gives "outro". Only reset() on the server brings back the original default.
    m_server.set_transcripts({{"reset", true}});
    EXPECT_EQ(text_of(), "outro\n");
    m_server.set_corrections({{"default_mode", "echo"}});
    // This fault names no endpoint and never runs out. If reset() left it in place, the requests
    // below would get a 500.
    m_server.add_fault({{"status", 500}, {"count", -1}});

    m_server.reset();
    // Checked before any further request, since the next text_of() adds an entry to the log.
    EXPECT_EQ(m_server.requests(), json::array());
    EXPECT_EQ(text_of(), "isto e um teste do murmo\n");
    // The capital and the full stop show that the correction mode is no longer echo.
    EXPECT_EQ(reply_of(chat_body("Texto: de novo")), "De novo.");
}

TEST_F(StandinTest, ControlRejectsMalformedSettings) {
    // Storing the calls as functions delays them until the loop, where each throw can be checked.
    // "eABCD" has one character left after a group of four, too few bits for a byte. The two-body
    // case uses valid base64, so that the combination is what gets refused. The oversized repeat
    // would make 80000000 bytes.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"fault endpoint", [&] { m_server.add_fault({{"endpoint", "embeddings"}}); }},
        {"fault count", [&] { m_server.add_fault({{"count", 0}}); }},
        {"fault that does nothing", [&] { m_server.add_fault({{"status", 0}}); }},
        {"fault body and status 0", [&] { m_server.add_fault({{"status", 0}, {"body", "x"}}); }},
        {"fault with two bodies", [&] { m_server.add_fault({{"body", "x"}, {"body_base64", "eA=="}}); }},
        {"fault body not base64", [&] { m_server.add_fault({{"body_base64", "e*A="}}); }},
        {"fault body base64 cut short", [&] { m_server.add_fault({{"body_base64", "eABCD"}}); }},
        {"fault body not text", [&] { m_server.add_fault({{"body", 5}}); }},
        {"fault repeat without body", [&] { m_server.add_fault({{"repeat", 3}}); }},
        {"fault repeat too large", [&] { m_server.add_fault({{"body", "xy"}, {"repeat", 40000000}}); }},
        {"fault content type without body", [&] { m_server.add_fault({{"content_type", "text/html"}}); }},
        {"fault kind unknown", [&] { m_server.add_fault({{"kind", "explode"}}); }},
        {"hanging fault with a status", [&] { m_server.add_fault({{"kind", "hang"}, {"status", 500}}); }},
        {"closing fault with a body", [&] { m_server.add_fault({{"kind", "close"}, {"body", "x"}}); }},
        {"truncating fault with status 0", [&] { m_server.add_fault({{"kind", "invalid_json"}, {"status", 0}}); }},
        {"correction mode", [&] { m_server.set_corrections({{"default_mode", "shout"}}); }},
        {"correction value", [&] { m_server.set_corrections({{"by_text", {{"a", 1}}}}); }},
        {"transcript default", [&] { m_server.set_transcripts({{"default", 5}}); }},
        {"transcript table", [&] { m_server.set_transcripts({{"by_digest", "abc"}}); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), std::runtime_error);
    }
}

}  // namespace
