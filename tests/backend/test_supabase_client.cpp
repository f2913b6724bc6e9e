// The REST client over real HTTP against the stand-in backend: addresses and
// headers, configuration checks, error mapping and transport failures; and
// over a small loopback server, exchanges of several threads at once and
// the requests the transport may send again.
#include "backend_fixture.h"

#include "backend/jwt.h"
#include "platform/loopback_http_server.h"

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace murmo::backend {
namespace {

using test::BackendFixture;
using test::ScopedEnv;
using test::Standin;
using nlohmann::json;
using namespace std::chrono_literals;

class SupabaseClientTest : public BackendFixture {};

TEST_F(SupabaseClientTest, TrailingSlashesNeverDoubleTheSlashOfThePath) {
    for (const std::string suffix : {"/", "///"}) {
        ScopedEnv url("SUPABASE_URL", standin().backend_url() + suffix);
        ScopedEnv key("SUPABASE_ANON_KEY", standin().anon_key());
        ScopedEnv timeout("SUPABASE_TIMEOUT_SECONDS", std::nullopt);
        const auto client = SupabaseClient::from_env(false, nullptr, storage::PublicConfig{});
        EXPECT_EQ(client->config().url, standin().backend_url());
        EXPECT_EQ(client->config().timeout_seconds, 12);
        standin().clear_requests();
        client->auth_recover(test::kUserEmail);
        const auto logged = requests_to("recover");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["path"], "/auth/v1/recover");
    }
}

TEST_F(SupabaseClientTest, ConfigurationChecksComeInOrderWithTheirMessages) {
    const std::string service_key = test::unsigned_jwt({{"role", "Service_Role"}});
    const std::string anon_key = test::unsigned_jwt({{"role", "anon"}});
    struct Case {
        std::optional<std::string> url, anon, service;
        bool service_mode;
        std::string message;  // "" when the configuration is accepted
    };
    const std::vector<Case> cases = {
        {std::nullopt, anon_key, std::nullopt, false, "SUPABASE_URL/SUPABASE_ANON_KEY não configurados"},
        {"https://x.supabase.co", std::nullopt, std::nullopt, false,
         "SUPABASE_URL/SUPABASE_ANON_KEY não configurados"},
        {"https://x.supabase.co", service_key, std::nullopt, false,
         "SUPABASE_ANON_KEY inválida: chave service_role detectada. Use a anon key pública do projeto."},
        {"https://x.supabase.co", anon_key, std::nullopt, true,
         "SUPABASE_SERVICE_ROLE_KEY não configurado para modo service role"},
        {"https://x.supabase.co", anon_key, anon_key, true, "SUPABASE_SERVICE_ROLE_KEY inválida para modo service role"},
        {"https://x.supabase.co", anon_key, service_key, true, ""},
        // Not a three-part token: no role at all, so it is taken as the public key.
        {"https://x.supabase.co", "sb_publishable_abc", std::nullopt, false, ""},
        {"https://x.supabase.co", "sb_publishable_abc", "opaque-service-key", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.empty() ? "accepted" : c.message);
        ScopedEnv url("SUPABASE_URL", c.url);
        ScopedEnv anon("SUPABASE_ANON_KEY", c.anon);
        ScopedEnv service("SUPABASE_SERVICE_ROLE_KEY", c.service);
        try {
            const auto config = SupabaseClient::config_from_env(c.service_mode, storage::PublicConfig{});
            EXPECT_EQ(c.message, "") << "accepted " << config.url;
        } catch (const SupabaseError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status_code(), std::nullopt);
        }
    }
}

TEST_F(SupabaseClientTest, BuiltInValuesAndTheTimeOutVariable) {
    ScopedEnv url("SUPABASE_URL", std::nullopt);
    ScopedEnv anon("SUPABASE_ANON_KEY", std::nullopt);
    {
        ScopedEnv timeout("SUPABASE_TIMEOUT_SECONDS", " 30 ");
        const auto config =
            SupabaseClient::config_from_env(false, storage::PublicConfig{"  https://built.in.example//  ", " key ", "", "", ""});
        EXPECT_EQ(config.url, "https://built.in.example");
        EXPECT_EQ(config.anon_key, "key");
        EXPECT_EQ(config.timeout_seconds, 30);
    }
    for (const std::string bad : {"12.5", "doze", "0", "-3"}) {
        ScopedEnv timeout("SUPABASE_TIMEOUT_SECONDS", bad);
        EXPECT_THROW(SupabaseClient::config_from_env(false, storage::PublicConfig{"https://x", "k", "", "", ""}),
                     std::invalid_argument)
            << bad;
    }
}

TEST_F(SupabaseClientTest, BearerAndApiKeyHeaders) {
    const auto client = make_client();
    const std::string anon = standin().anon_key();
    const std::string token = standin().issue_tokens(test::kUserEmail, 600)["access_token"];
    struct Case {
        std::string jwt;
        std::string expected_bearer;
    };
    const std::vector<Case> cases = {
        {"", anon},
        {token, token},
        {"Bearer " + token, token},
        {"  bEaReR   " + token + "  ", token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jwt);
        standin().clear_requests();
        try {
            EXPECT_EQ(client->auth_get_user(c.jwt)["id"], test::kUserId);
        } catch (const SupabaseError& e) {
            // The public key is no user's token.
            EXPECT_TRUE(c.jwt.empty()) << e.what();
            EXPECT_EQ(e.status_code(), 401);
        }
        const auto logged = requests_to("user");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["headers"]["apikey"], Standin::fingerprint(anon));
        EXPECT_EQ(logged[0]["headers"]["authorization"], Standin::fingerprint("Bearer " + c.expected_bearer));
        EXPECT_EQ(logged[0]["headers"]["content-type"], "application/json");
    }
}

TEST_F(SupabaseClientTest, ErrorStatusesCarryTheirStatusAndPayload) {
    const auto client = make_client();
    struct Case {
        json fault;
        int status;
        json payload;
    };
    const std::vector<Case> cases = {
        {{{"endpoint", "recover"}, {"status", 401}, {"body", R"({"message":"Invalid JWT","code":401})"},
          {"content_type", "application/json"}},
         401,
         {{"message", "Invalid JWT"}, {"code", 401}}},
        {{{"endpoint", "recover"}, {"status", 502}, {"body", "<html><body>Bad gateway</body></html>"},
          {"content_type", "text/html"}},
         502,
         "<html><body>Bad gateway</body></html>"},
        {{{"endpoint", "recover"}, {"status", 500}, {"body", ""}}, 500, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        standin().add_backend_fault(c.fault);
        try {
            client->auth_recover(test::kUserEmail);
            ADD_FAILURE() << "no error";
        } catch (const SupabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "Supabase request falhou: " + std::to_string(c.status));
            EXPECT_EQ(e.status_code(), c.status);
            EXPECT_EQ(json(e.payload()), c.payload);
        }
    }
}

TEST_F(SupabaseClientTest, SuccessBodiesDecodeToJsonTextOrNothing) {
    const auto client = make_client();
    struct Case {
        json fault;
        json expected;
    };
    const std::vector<Case> cases = {
        {{{"endpoint", "user"}, {"status", 204}, {"body", ""}}, nullptr},
        {{{"endpoint", "user"}, {"status", 200}, {"body", "plain words"}, {"content_type", "text/plain"}},
         "plain words"},
        {{{"endpoint", "user"}, {"status", 200}, {"body", "[1,true,\"x\"]"}, {"content_type", "application/json"}},
         json::array({1, true, "x"})},
        // A success whose JSON is cut off is not an error: the text comes back.
        {{{"endpoint", "user"}, {"kind", "invalid_json"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        standin().add_backend_fault(c.fault);
        const json answer = client->auth_get_user("");
        if (c.fault.contains("kind")) {
            EXPECT_TRUE(answer.is_string()) << answer.dump();
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
}

TEST_F(SupabaseClientTest, RecoverSendsRedirectOnlyWhenGiven) {
    const auto client = make_client();
    EXPECT_EQ(client->auth_recover(test::kUserEmail, "   "), Json::object());
    client->auth_recover(test::kUserEmail, "https://murmo.app/reset-password?a=1&b=2");
    const auto logged = requests_to("recover");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_FALSE(logged[0]["query"].contains("redirect_to")) << logged[0].dump();
    EXPECT_EQ(logged[1]["query"]["redirect_to"], "https://murmo.app/reset-password?a=1&b=2");
    EXPECT_EQ(logged[1]["body"], json({{"email", test::kUserEmail}}));
}

TEST_F(SupabaseClientTest, TableCallsComposeQueryAndPreferHeaders) {
    const auto client = make_client();
    const json tokens = standin().issue_tokens(test::kUserEmail, 600);
    const std::string token = tokens["access_token"];
    const json row = {{"user_id", test::kUserId}, {"subject", "Ajuda"}, {"message", "Olá"}};

    const json inserted = client->table_insert("support_tickets", row, token);
    ASSERT_TRUE(inserted.is_array());
    EXPECT_EQ(inserted[0]["subject"], "Ajuda");
    EXPECT_TRUE(client->table_insert("support_tickets", row, token, false).is_null());

    const auto logged = requests_to("support_tickets");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["headers"]["prefer"], "return=representation");
    EXPECT_FALSE(logged[1]["headers"].contains("prefer"));
    EXPECT_EQ(standin().backend_rows("support_tickets").size(), 2u);

    // The rest of the table interface: only the request's shape is ours.
    standin().clear_requests();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client->table_select("support_tickets", "id,subject", {{"user_id", "eq." + std::string(test::kUserId)}}, token); },
             [&] { client->table_upsert("support_tickets", row, "id", token); },
             [&] { client->table_update("support_tickets", row, {{"id", "eq.1"}}, token, false); },
             [&] { client->rpc("ping", json::object(), token); }}) {
        try {
            call();
        } catch (const SupabaseError&) {
            // The stand-in may not serve these; the request is what counts.
        }
    }
    const auto all = standin().backend_requests();
    ASSERT_EQ(all.size(), 4u) << all.dump();
    EXPECT_EQ(all[0]["method"], "GET");
    EXPECT_EQ(all[0]["query"], json({{"select", "id,subject"}, {"user_id", "eq." + std::string(test::kUserId)}}));
    EXPECT_EQ(all[1]["query"]["on_conflict"], "id");
    EXPECT_EQ(all[1]["headers"]["prefer"], "resolution=merge-duplicates,return=representation");
    EXPECT_EQ(all[2]["method"], "PATCH");
    EXPECT_EQ(all[2]["query"]["id"], "eq.1");
    EXPECT_FALSE(all[2]["headers"].contains("prefer"));
    EXPECT_EQ(all[3]["path"], "/rest/v1/rpc/ping");
}

TEST_F(SupabaseClientTest, FunctionCallsTellTheAppVersionOverTheCallersOwn) {
    const auto client = make_client();
    const std::string token = standin().issue_tokens(test::kUserEmail, 600)["access_token"];
    try {
        client->function_call("transcribe_postprocess", json{{"transcription_id", "nao-existe"}}, token,
                              {{"x-app-version", "9.9.9"}, {"X-Trace", "abc"}});
        ADD_FAILURE() << "an unknown transcription must be 404";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 404);
    }
    const auto logged = requests_to("transcribe_postprocess");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["headers"]["x-app-version"], client_app_version());
    EXPECT_EQ(logged[0]["headers"]["x-trace"], "abc");
    EXPECT_NE(client_app_version(), "9.9.9");
}

TEST_F(SupabaseClientTest, TransportFailuresAreToldApart) {
    // Nothing listens on a port that was just released.
    int free_port = 0;
    {
        Standin other;
        free_port = other.port();
    }
    SupabaseClient refused(SupabaseConfig{"http://127.0.0.1:" + std::to_string(free_port), "k", "", 2});
    EXPECT_THROW(
        {
            try {
                refused.auth_get_user("");
            } catch (const ReadTimeoutError&) {
                ADD_FAILURE() << "a refused connection is no read time-out";
                throw;
            }
        },
        TransportError);

    const auto client = make_client(1);
    standin().add_backend_fault({{"endpoint", "user"}, {"kind", "hang"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client->auth_get_user(""), ReadTimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "a one-second wait for answer data ends near one second";
    standin().clear_backend_faults();

    standin().add_backend_fault({{"endpoint", "user"}, {"kind", "close"}});
    try {
        client->auth_get_user("");
        ADD_FAILURE() << "an answer cut off is a transport failure";
    } catch (const ReadTimeoutError&) {
        ADD_FAILURE() << "an answer cut off is no read time-out";
    } catch (const TransportError&) {
    }
}

TEST_F(SupabaseClientTest, AnUntrustedCertificateIsATransportFailure) {
    SupabaseClient client(SupabaseConfig{standin().https_base_url(), standin().anon_key(), "", 5});
    try {
        client.auth_recover(test::kUserEmail);
        ADD_FAILURE() << "a self-signed certificate was accepted";
    } catch (const ReadTimeoutError&) {
        ADD_FAILURE() << "a certificate problem is no read time-out";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("https://127.0.0.1"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(requests_to("recover").empty()) << "the request went through the untrusted connection";
}

// A slow exchange of one thread (a queued upload) never makes another
// thread's exchange (the live dictation) wait: the server holds the first
// answer until the second has come back.
TEST(SupabaseClientExchanges, ThoseOfDifferentThreadsRunAtTheSameTime) {
    using Reply = test::LoopbackHttpServer::Reply;
    test::LoopbackHttpServer server([](const test::LoopbackHttpServer::Request& r) {
        return r.target.rfind("/auth/v1/recover", 0) == 0 ? Reply::hold : Reply::answer;
    });
    SupabaseClient client(SupabaseConfig{server.url(""), "k", "", 20});
    std::atomic<bool> first_done{false};
    auto first = std::async(std::launch::async, [&] {
        client.auth_recover(test::kUserEmail);
        first_done = true;
    });
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    auto second = std::async(std::launch::async, [&] { return client.auth_get_user(""); });
    const bool second_came_back = second.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(second_came_back) << "the second exchange waited for the first";
    EXPECT_FALSE(first_done) << "the first exchange was not held";
    server.release();
    EXPECT_NO_THROW(first.get());
    if (second_came_back) {
        EXPECT_EQ(second.get(), json({{"ok", true}}));
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].connection, seen[1].connection);
}

// The server reads a request whole and closes its kept connection without
// answering. The transport sends the request again only when the server
// will know it for a repeat (its Idempotency-Key) or it changes nothing (a
// GET); anything else is a transport failure, seen by the server once.
TEST(SupabaseClientExchanges, OnlyRequestsWithAnIdempotencyKeyAreSentAgainAfterALostConnection) {
    using Reply = test::LoopbackHttpServer::Reply;
    struct Case {
        const char* what;
        std::function<Json(SupabaseClient&)> call;
        bool sent_again;
    };
    const auto function_with = [](HeaderList headers) {
        return [headers](SupabaseClient& client) {
            return client.function_call("transcribe", json{{"audio", "UklGRg=="}}, "", headers);
        };
    };
    const Case cases[] = {
        {"function call", function_with({}), false},
        {"function call with a blank key", function_with({{"Idempotency-Key", "  "}}), false},
        {"function call with a key", function_with({{"Idempotency-Key", "9f1c2d3e"}}), true},
        {"function call with a key in small letters", function_with({{"idempotency-key", "9f1c2d3e"}}), true},
        {"insert", [](SupabaseClient& client) { return client.table_insert("app_events", json{{"e", 1}}); }, false},
        {"select", [](SupabaseClient& client) { return client.table_select("app_events"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackHttpServer server([](const test::LoopbackHttpServer::Request& r) {
            return r.index == 1 ? Reply::close : Reply::answer;
        });
        SupabaseClient client(SupabaseConfig{server.url(""), "k", "", 10});
        ASSERT_EQ(c.call(client), json({{"ok", true}}));
        try {
            EXPECT_EQ(c.call(client), json({{"ok", true}}));
            EXPECT_TRUE(c.sent_again) << "answered without a second copy";
        } catch (const ReadTimeoutError& e) {
            ADD_FAILURE() << "a lost connection is no read time-out: " << e.what();
        } catch (const TransportError& e) {
            EXPECT_FALSE(c.sent_again) << e.what();
        }
        const auto seen = server.requests();
        EXPECT_EQ(seen.size(), c.sent_again ? 3u : 2u);
        if (seen.size() == 3u) {
            EXPECT_EQ(seen[2].body, seen[1].body);
        }
    }
}

TEST(JwtClaims, RoleAndExpiry) {
    using test::unsigned_jwt;
    EXPECT_EQ(jwt_role(unsigned_jwt({{"role", "  SERVICE_role "}})), "service_role");
    EXPECT_EQ(jwt_role("a.b"), "");
    EXPECT_EQ(jwt_role("not a token"), "");
    EXPECT_EQ(jwt_role(unsigned_jwt({{"role", 5}})), "");

    struct Case {
        std::string token;
        std::optional<std::int64_t> exp;
    };
    const std::vector<Case> cases = {
        {unsigned_jwt({{"exp", 1700000000}}), 1700000000},
        {unsigned_jwt({{"exp", 1700000000.9}}), 1700000000},
        {unsigned_jwt({{"exp", "1700000000"}}), 1700000000},
        {"  " + unsigned_jwt({{"exp", 42}}) + "  ", 42},
        {unsigned_jwt({{"exp", "soon"}}), std::nullopt},
        {unsigned_jwt({{"sub", "x"}}), std::nullopt},
        {"", std::nullopt},
        {"onlyone", std::nullopt},
        {"a.%%%.c", std::nullopt},
        {"a.bm90IGpzb24.c", std::nullopt},  // "not json"
    };
    for (const Case& c : cases) EXPECT_EQ(decode_jwt_exp(c.token), c.exp) << c.token;
}

} // namespace
} // namespace murmo::backend
