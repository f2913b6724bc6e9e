// The stand-in's backend (Auth, tables, transcription functions), spoken to
// over HTTP the way the application's backend client speaks to the hosted
// one.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "support/standin.h"

namespace {

using murmo::test::make_wav;
using murmo::test::pcm16;
using murmo::test::sha256;
using murmo::test::Standin;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAnaEmail = "ana@example.com";
constexpr const char* kAnaPassword = "senha-da-ana";
constexpr const char* kAnaId = "3f1c2a9e-5b7d-4c1e-9a2b-6d8e0f1a2b3c";
constexpr const char* kBiaEmail = "bia@example.com";
constexpr const char* kBiaPassword = "senha-da-bia";
constexpr const char* kBiaId = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";

// Both grants share one path and differ only in the query, so a fault or a log entry for the
// endpoint "token" covers sign-in and refresh alike.
constexpr const char* kPasswordGrant = "/auth/v1/token?grant_type=password";
constexpr const char* kRefreshGrant = "/auth/v1/token?grant_type=refresh_token";

// These refusals are compared as whole JSON values, so an extra, absent or reworded member fails
// the test.
const json kNoApiKey = {{"message", "No API key found in request"},
                        {"hint", "No `apikey` request header or url param was found."}};
const json kInvalidApiKey = {{"message", "Invalid API key"},
                             {"hint", "Double check your Supabase `anon` or `service_role` API key."}};
const json kInvalidJwt = {{"code", 401}, {"message", "Invalid JWT"}};

// --- encodings ------------------------------------------------------------

std::string base64(std::string_view bytes) {
    // Reserves four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2
    // groups, so 8 characters. EVP_EncodeBlock also writes a NUL after the last character, which
    // lands on the string's own terminator and needs no extra room.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

// Collects six bits per character and emits a byte whenever eight are waiting. "QUI" has the
// values 16, 20 and 8, which give the bytes 65 and 66, "AB"; the two bits left over are dropped,
// as unpadded base64url requires.
std::string base64url_decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        // The text must hold only characters of the alphabet, with no '=' padding, because the
        // result of find() is used without a check. Old bits simply shift out at the top: at most
        // 12 are pending at any moment.
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xffU));
        }
    }
    return out;
}

// Rewrites ordinary base64 into the form JWTs use: no trailing '=' and the two characters that
// have a meaning in URLs replaced.
std::string base64url(std::string_view bytes) {
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Returns the raw digest, 32 bytes for SHA-256, not hex. It can therefore be compared directly
// with a decoded JWT signature or passed on to base64url().
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    // The explicit length matters, since a digest may contain zero bytes that would end a C string
    // early.
    return std::string(reinterpret_cast<const char*>(mac), length);
}

// The signing input stays in its encoded form exactly as received, because the signature covers
// those characters and not the JSON they decode to. The signature is held as decoded bytes.
struct Jwt {
    json header;
    json payload;
    std::string signing_input;
    std::string signature;
};

// Expects the three dot-separated parts of a signed token. json::parse throws when the header or
// payload is not JSON, which fails the calling test.
Jwt split_jwt(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    return {json::parse(base64url_decode(token.substr(0, first))),
            json::parse(base64url_decode(token.substr(first + 1, second - first - 1))), token.substr(0, second),
            base64url_decode(token.substr(second + 1))};
}

// A token of the right form signed with another secret.
std::string forged_jwt(const json& payload, std::string_view secret) {
    // The header is written out by hand and the callers pass claims copied from a good token, so
    // the secret is what makes the result unacceptable.
    const auto input = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump());
    return input + "." + base64url(hmac_sha256(secret, input));
}

// Wall-clock time in Unix seconds, the unit of the iat and exp claims. Callers compare with a
// tolerance, because the server reads the clock at a slightly different moment.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- talking like the application's client --------------------------------

class StandinBackendTest : public ::testing::Test {
protected:
    // Ana is registered in mixed case while the tests mostly sign in with the lower-case constant.
    // This shows that lookup ignores case and that answers carry the address as registered. The
    // reset test calls this again by hand to restore the accounts.
    void SetUp() override {
        m_server.set_backend_users(json::array({{{"email", "Ana@Example.com"}, {"password", kAnaPassword}, {"id", kAnaId}},
                                                {{"email", kBiaEmail}, {"password", kBiaPassword}, {"id", kBiaId}}}));
    }

    // Every call makes a new client, so no connection or timeout setting carries over from one
    // request to the next. Tests of hanging or broken answers pass a shorter read timeout than the
    // default of 30 seconds.
    httplib::Client client(std::chrono::milliseconds read_timeout = 30s) const {
        httplib::Client cli(m_server.backend_url());
        cli.set_read_timeout(read_timeout);
        return cli;
    }

    // The client's headers: the API key, and the bearer (the key itself when
    // there is no user token).
    httplib::Headers headers(const std::optional<std::string>& bearer = std::nullopt) {
        // Without a user token the bearer repeats the anonymous key, so such a request passes the
        // API key check but speaks for no user.
        const auto key = m_server.anon_key();
        return {{"apikey", key}, {"Authorization", "Bearer " + bearer.value_or(key)}};
    }

    // Sends the text and headers exactly as given. Tests use this form for malformed JSON, for
    // extra headers and for requests that leave the usual headers out.
    httplib::Result post(const std::string& path, const std::string& body, const httplib::Headers& with) {
        return client().Post(path.c_str(), with, body, "application/json");
    }
    // Serializes the body and adds the standard headers. The type of the body picks the overload:
    // a braced list or a json value comes here, while a string with ready headers goes to the one
    // above.
    httplib::Result post(const std::string& path, const json& body, const std::optional<std::string>& bearer = {}) {
        return post(path, body.dump(), headers(bearer));
    }

    // Gets a token through the control interface instead of a sign-in. A negative lifetime gives
    // one that has already expired: -5 means it ran out five seconds ago. The address must belong
    // to a registered account, otherwise issue_tokens throws.
    std::string access_token(const std::string& email = kAnaEmail, int lifetime_s = 3600) {
        return m_server.issue_tokens(email, lifetime_s)["access_token"].get<std::string>();
    }

    json transcribe_body(const std::string& wav, bool correct) {
        json body = {{"audio_wav_base64", base64(wav)},
                     {"language", "pt"},
                     {"model", "whisper-large-v3-turbo"},
                     {"format_mode", "balanced"},
                     {"domain_profile", "none"}};
        // When no correction is wanted both members are left out instead of being sent as false,
        // so these requests also cover the server's default.
        if (correct) {
            body["correct"] = true;
            body["correction_style"] = "neutro";
        }
        return body;
    }

    // Carries bare samples with no WAV header, so the rate and channel count have to travel as
    // members. They match what pcm16() produces when it is read as 16 kHz mono.
    json stream_body(const std::string& pcm, bool correct) {
        return {{"action", "transcribe"},        {"session_id", "0b6c1f5e-8f64-4c4e-a8f3-3f0e2c1d9b7a"},
                {"audio_pcm_base64", base64(pcm)}, {"language", "pt"},
                {"model", "whisper-large-v3-turbo"}, {"correct", correct},
                {"correction_style", "neutro"},     {"format_mode", "balanced"},
                {"domain_profile", "none"},         {"sample_rate", 16000},
                {"channels", 1}};
    }

    // GoogleTest builds a new fixture object for each test, so each has its own server with no
    // rows and an empty log. Checks on absolute positions, such as the first log entry, depend on
    // this.
    Standin m_server;
};

// The status and decoded body, or -1 and null when the exchange failed.
std::pair<int, json> outcome(const httplib::Result& res) {
    // A failed exchange gives -1, which no HTTP status can equal. The parse runs with exceptions
    // off, so an empty or non-JSON body becomes a discarded value and the status can still be
    // checked.
    if (!res) return {-1, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
}

// --- API key ----------------------------------------------------------------

TEST_F(StandinBackendTest, EveryPrefixWantsTheApiKeyBeforeAnythingElse) {
    // Even a planned fault comes after the key check.
    m_server.add_backend_fault({{"endpoint", "any"}, {"status", 503}, {"count", -1}});
    struct Route {
        const char* method;
        const char* path;
    };
    // The routes cover the auth, rest and functions prefixes with both GET and POST. Each is tried
    // with three keys, which makes 18 requests; the fault planned above has a count of -1 so that
    // it stays armed for all of them.
    const std::vector<Route> routes = {{"POST", kPasswordGrant},          {"GET", "/auth/v1/user"},
                                       {"POST", "/auth/v1/recover"},      {"POST", "/rest/v1/client_events"},
                                       {"POST", "/functions/v1/transcribe"}, {"GET", "/auth/v1/settings"}};
    for (const auto& route : routes) {
        for (const auto& key : std::vector<std::optional<std::string>>{std::nullopt, "not-the-key", ""}) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + " key=" + key.value_or("<none>"));
            // The bearer is a valid key in every request, which shows that the Authorization
            // header cannot take the place of apikey.
            httplib::Headers sent = {{"Authorization", "Bearer " + m_server.anon_key()}};
            if (key) sent.emplace("apikey", *key);
            auto cli = client();
            const auto res = std::string(route.method) == "GET" ? cli.Get(route.path, sent)
                                                                : cli.Post(route.path, sent, "{}", "application/json");
            ASSERT_TRUE(res);
            // A 503 here would mean that the planned fault was answered before the key was looked
            // at.
            EXPECT_EQ(res->status, 401);
            // An empty key counts as none.
            EXPECT_EQ(json::parse(res->body), key && !key->empty() ? kInvalidApiKey : kNoApiKey);
        }
    }
    // The fault has no end of its own and would turn the sign-ins below into 503 answers.
    m_server.clear_backend_faults();

    // Either key passes, in the header or as the URL parameter.
    const auto keys = m_server.backend_keys();
    // The password is wrong on purpose. A 400 then proves that the request got past the key check
    // and reached the sign-in, whereas a refused key gives 401.
    const json wrong_password = {{"email", kAnaEmail}, {"password", "errada"}};
    for (const char* which : {"anon_key", "service_role_key"}) {
        SCOPED_TRACE(which);
        const auto key = keys[which].get<std::string>();
        EXPECT_EQ(outcome(post(kPasswordGrant, wrong_password.dump(), {{"apikey", key}})).first, 400);
        // The path already has a query, so the key is appended with '&'. This request sends no
        // headers of its own, which leaves the URL as the only place where the key appears.
        const auto in_url = std::string(kPasswordGrant) + "&apikey=" + key;
        EXPECT_EQ(outcome(post(in_url, wrong_password.dump(), {})).first, 400);
    }
}

// Runs outside the fixture because it starts its own servers, one with a random secret and one
// with a secret given on the command line.
TEST(StandinBackendKeys, KeysAreHs256TokensOfTheSecretThatNeverExpire) {
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "--jwt-secret" : "random secret");
        Standin server(given ? std::vector<std::string>{"--jwt-secret", "um-segredo-de-teste"}
                             : std::vector<std::string>{});
        const auto keys = server.backend_keys();
        const auto secret = keys["jwt_secret"].get<std::string>();
        if (given) {
            EXPECT_EQ(secret, "um-segredo-de-teste");
        } else {
            // The random secret's value cannot be known in advance, so only its minimum length is
            // checked here; the signature check below proves that it is the one in use.
            EXPECT_GE(secret.size(), 32U);
        }
        EXPECT_EQ(server.anon_key(), keys["anon_key"]);
        // Pairs each member of the key set with the role its token must claim. Apart from the
        // role, both keys must meet the same conditions.
        for (const auto& [member, role] : {std::pair{"anon_key", "anon"}, std::pair{"service_role_key", "service_role"}}) {
            const auto jwt = split_jwt(keys[member].get<std::string>());
            EXPECT_EQ(jwt.header, json({{"alg", "HS256"}, {"typ", "JWT"}}));
            EXPECT_EQ(jwt.payload["iss"], "supabase");
            EXPECT_EQ(jwt.payload["role"], role);
            EXPECT_NEAR(jwt.payload["iat"].get<double>(), now_seconds(), 60);
            // "Never expire" is tested as more than five years ahead, 5 * 365 * 86400 =
            // 157,680,000 seconds.
            EXPECT_GT(jwt.payload["exp"].get<double>(), now_seconds() + 5 * 365 * 86400.0);
            // Computing the HMAC again over the received text ties the key to the reported secret.
            // The secret is used as plain text bytes, without any decoding.
            EXPECT_EQ(jwt.signature, hmac_sha256(secret, jwt.signing_input)) << member;
        }
    }
}

// --- sign-in and refresh ------------------------------------------------------

TEST_F(StandinBackendTest, PasswordSignInAnswersASessionWithASignedAccessToken) {
    const auto secret = m_server.backend_keys()["jwt_secret"].get<std::string>();
    // The first pass leaves the configuration alone and so tests the default of 3600 seconds. The
    // second sets 120 and shows that the setting reaches later sign-ins.
    for (const int lifetime : {3600, 120}) {
        SCOPED_TRACE(lifetime);
        if (lifetime != 3600) m_server.set_backend_config({{"access_token_lifetime_s", lifetime}});
        // The e-mail matches in any letter case and with spaces around it.
        const auto [status, body] = outcome(post(kPasswordGrant, {{"email", " ANA@example.COM "}, {"password", kAnaPassword}}));
        ASSERT_EQ(status, 200) << body;
        EXPECT_EQ(body["token_type"], "bearer");
        EXPECT_EQ(body["expires_in"], lifetime);
        // Compared within 60 seconds, because it is set against the test's own clock. The checks
        // further down compare the server's values with each other and are exact.
        EXPECT_NEAR(body["expires_at"].get<double>(), now_seconds() + lifetime, 60);
        EXPECT_GE(body["refresh_token"].get<std::string>().size(), 12U);
        const auto& user = body["user"];
        EXPECT_EQ(user["id"], kAnaId);
        // The address comes back as registered, not as typed in the request, which had other
        // letter case and spaces.
        EXPECT_EQ(user["email"], "Ana@Example.com");
        EXPECT_EQ(user["aud"], "authenticated");
        EXPECT_EQ(user["role"], "authenticated");

        const auto jwt = split_jwt(body["access_token"].get<std::string>());
        EXPECT_EQ(jwt.header, json({{"alg", "HS256"}, {"typ", "JWT"}}));
        EXPECT_EQ(jwt.signature, hmac_sha256(secret, jwt.signing_input));
        EXPECT_EQ(jwt.payload["sub"], kAnaId);
        EXPECT_EQ(jwt.payload["email"], "Ana@Example.com");
        EXPECT_EQ(jwt.payload["role"], "authenticated");
        EXPECT_EQ(jwt.payload["aud"], "authenticated");
        // The claim must equal the value in the session body, so a client may rely on either one
        // to know when to refresh.
        EXPECT_EQ(jwt.payload["exp"], body["expires_at"]);
        EXPECT_EQ(jwt.payload["exp"].get<std::int64_t>() - jwt.payload["iat"].get<std::int64_t>(), lifetime);
        // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(jwt.payload["session_id"].get<std::string>(),
                                     std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    }
}

TEST_F(StandinBackendTest, SignInRefusesWrongCredentialsAndBadRequests) {
    // Holds one refused request. The body is kept as text so that input which is not JSON fits the
    // same table.
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        const char* error;
        const char* description;  // exact, or nullptr for any text
    };
    // The wrong password is one that is valid for the other account, so a match against just any
    // user would be caught. An unknown address gets the same words as a wrong password, so the
    // answer does not tell whether the account exists.
    const std::vector<Case> cases = {
        {"wrong password", kPasswordGrant, json({{"email", kAnaEmail}, {"password", kBiaPassword}}).dump(),
         "invalid_grant", "Invalid login credentials"},
        {"unknown e-mail", kPasswordGrant, json({{"email", "ninguem@example.com"}, {"password", kAnaPassword}}).dump(),
         "invalid_grant", "Invalid login credentials"},
        {"no password", kPasswordGrant, json({{"email", kAnaEmail}}).dump(), "invalid_request", nullptr},
        {"no e-mail", kPasswordGrant, json({{"password", kAnaPassword}}).dump(), "invalid_request", nullptr},
        {"not JSON", kPasswordGrant, "email=ana", "invalid_request", nullptr},
        {"no grant type", "/auth/v1/token", json({{"email", kAnaEmail}, {"password", kAnaPassword}}).dump(),
         "unsupported_grant_type", nullptr},
        {"other grant type", "/auth/v1/token?grant_type=client_credentials", "{}", "unsupported_grant_type", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The standard headers carry a valid key, so each 400 comes from the sign-in itself and
        // not from the key check.
        const auto [status, body] = outcome(post(c.path, c.body, headers()));
        EXPECT_EQ(status, 400);
        EXPECT_EQ(body["error"], c.error);
        ASSERT_TRUE(body["error_description"].is_string()) << body;
        if (c.description != nullptr) {
            EXPECT_EQ(body["error_description"], c.description);
        }
    }
}

TEST_F(StandinBackendTest, RefreshTokensRotateAndEachWorksOnce) {
    const auto refresh = [&](const std::string& token) { return outcome(post(kRefreshGrant, {{"refresh_token", token}})); };
    // Builds the complete expected body; the fixed prefix is followed by the reason, which is what
    // tells the cases apart.
    const auto refused = [](const char* why) {
        return json({{"error", "invalid_grant"}, {"error_description", std::string("Invalid Refresh Token: ") + why}});
    };
    const auto [signed_in, first] = outcome(post(kPasswordGrant, {{"email", kAnaEmail}, {"password", kAnaPassword}}));
    ASSERT_EQ(signed_in, 200);
    // Kept to show that a refresh continues the same session instead of opening a new one.
    const auto session_id = split_jwt(first["access_token"].get<std::string>()).payload["session_id"];

    // The tokens form a chain: the first buys the second and the second buys the third. The order
    // matters, since presenting an old token ends the session and would spoil any step placed
    // after it.
    const auto [status2, second] = refresh(first["refresh_token"].get<std::string>());
    ASSERT_EQ(status2, 200) << second;
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    EXPECT_EQ(second["user"]["id"], kAnaId);
    EXPECT_EQ(second["expires_in"], 3600);
    EXPECT_EQ(split_jwt(second["access_token"].get<std::string>()).payload["session_id"], session_id);

    const auto [status3, third] = refresh(second["refresh_token"].get<std::string>());
    ASSERT_EQ(status3, 200) << third;
    // By now the first token has been exchanged, so this is its second use. The refusal has a side
    // effect that the next check needs.
    EXPECT_EQ(refresh(first["refresh_token"].get<std::string>()), std::pair(400, refused("Already Used")));
    // A token used twice ends its session: the newest one is refused too.
    EXPECT_EQ(refresh(third["refresh_token"].get<std::string>()), std::pair(400, refused("Already Used")));
    // A token that was not issued has its own reason, distinct from one that was issued and spent.
    EXPECT_EQ(refresh("nunca-emitido-123"), std::pair(400, refused("Refresh Token Not Found")));

    // Tokens issued for a test refresh like those of a sign-in.
    const auto issued = m_server.issue_tokens(kBiaEmail, -30);
    // The access token issued with it expired 30 seconds ago, yet the refresh token still works,
    // which is the usual situation when a client needs to refresh.
    const auto [status4, renewed] = refresh(issued["refresh_token"].get<std::string>());
    EXPECT_EQ(status4, 200);
    EXPECT_EQ(renewed["user"]["id"], kBiaId);
}

TEST_F(StandinBackendTest, UserEndpointAcceptsOnlyAValidUserToken) {
    // Takes complete headers instead of a token so that the last check can leave the bearer out.
    const auto get_user = [&](const httplib::Headers& sent) { return outcome(client().Get("/auth/v1/user", sent)); };
    const auto [status, user] = get_user(headers(access_token()));
    ASSERT_EQ(status, 200) << user;
    EXPECT_EQ(user["id"], kAnaId);
    EXPECT_EQ(user["email"], "Ana@Example.com");
    EXPECT_EQ(user["aud"], "authenticated");
    EXPECT_EQ(user["role"], "authenticated");

    const auto good = access_token();
    // The signature's first character carries six whole bits; the last one carries padding bits a
    // decoder may ignore, so changing it does not always change the signature.
    auto tampered = good;
    auto& first_of_signature = tampered[good.rfind('.') + 1];
    // Swaps 'A' for 'B' and anything else for 'A', so the character changes whatever it was.
    first_of_signature = first_of_signature == 'A' ? 'B' : 'A';
    // The claims come from an accepted token and are therefore valid, which leaves the signature
    // as the reason for refusing the forged one.
    const auto claims = split_jwt(good).payload;
    // The anonymous key belongs in this list although its signature is correct: its role is anon
    // and it names no user.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"expired", access_token(kAnaEmail, -5)},
        {"tampered signature", tampered},
        {"signed with another secret", forged_jwt(claims, "outro-segredo")},
        {"two parts", good.substr(0, good.rfind('.'))},
        {"not a token", "abc"},
        {"the anonymous key", m_server.anon_key()},
    };
    for (const auto& [name, token] : cases) {
        SCOPED_TRACE(name);
        const auto [refused, body] = get_user(headers(token));
        EXPECT_EQ(refused, 401);
        EXPECT_EQ(body["code"], 401);
        EXPECT_EQ(body["error_code"], "bad_jwt");
        EXPECT_NE(body["message"].get<std::string>().find("invalid JWT"), std::string::npos) << body;
    }
    // Here the API key is accepted and no Authorization header is sent at all, so the 401 comes
    // from the user check.
    EXPECT_EQ(get_user({{"apikey", m_server.anon_key()}}).first, 401) << "no bearer at all";
}

TEST_F(StandinBackendTest, RecoverAnswersAlikeForKnownAndUnknownAddresses) {
    struct Case {
        std::string path;
        json body;
        int status;
    };
    // The first two cases must be indistinguishable to the caller. The other three, a blank
    // address, none at all and one without '@', are refused by validation before anything is
    // recorded.
    const std::vector<Case> cases = {
        {"/auth/v1/recover?redirect_to=https%3A%2F%2Fmurmo.app%2Freset", {{"email", kAnaEmail}}, 200},
        {"/auth/v1/recover", {{"email", "ninguem@example.com"}}, 200},
        {"/auth/v1/recover", {{"email", "   "}}, 422},
        {"/auth/v1/recover", json::object(), 422},
        {"/auth/v1/recover", {{"email", "sem-arroba"}}, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const auto [status, body] = outcome(post(c.path, c.body));
        EXPECT_EQ(status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(body, json::object());
        } else {
            EXPECT_EQ(body["code"], 422);
            EXPECT_EQ(body["error_code"], "validation_failed");
            EXPECT_TRUE(body["msg"].is_string()) << body;
        }
    }
    // Five requests were sent but only the two accepted ones leave a row. The rows record what the
    // HTTP answers hide: whether the address belonged to a user.
    const auto sent = m_server.backend_rows("password_recoveries");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0]["email"], kAnaEmail);
    // Sent percent-encoded, stored decoded. The second request had no redirect, which is stored as
    // null.
    EXPECT_EQ(sent[0]["redirect_to"], "https://murmo.app/reset");
    EXPECT_EQ(sent[0]["known_user"], true);
    EXPECT_EQ(sent[1]["redirect_to"], nullptr);
    EXPECT_EQ(sent[1]["known_user"], false);
    EXPECT_EQ(m_server.backend_requests()[0]["query"]["redirect_to"], "https://murmo.app/reset");
}

// --- tables ---------------------------------------------------------------------

TEST_F(StandinBackendTest, InsertsStoreTheCallersRows) {
    const auto token = access_token();
    // Fills the columns with different kinds of value, including a nested object, so that the
    // comparison below also covers how structured details are stored and returned.
    const json event = {{"user_id", kAnaId},          {"device_id", "dev-1"},
                        {"app_version", "1.5.6"},      {"event_type", "transcribe_offline_queued"},
                        {"severity", "warning"},       {"message", "queued for later"},
                        {"details", {{"attempt", 2}, {"stage", "upload"}}}};
    // The Prefer header asks for the stored rows in the answer. It goes on a copy of the headers,
    // so the later inserts are sent without it.
    auto representation = headers(token);
    representation.emplace("Prefer", "return=representation");
    const auto res = post("/rest/v1/client_events", event.dump(), representation);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201) << res->body;
    const auto rows = json::parse(res->body);
    ASSERT_EQ(rows.size(), 1U);
    // The id and created_at columns were not in the request, so the server must have filled them
    // in.
    EXPECT_TRUE(rows[0]["id"].is_number_integer());
    EXPECT_TRUE(std::regex_match(rows[0]["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
    // Compares only the columns that were sent, so the generated ones do not get in the way.
    for (const auto& [column, value] : event.items()) {
        EXPECT_EQ(rows[0][column], value) << column;
    }

    // An array inserts every row; without the Prefer header nothing comes back.
    const json tickets = json::array({{{"user_id", kAnaId}, {"subject", "Ajuda"}, {"message", "não cola"}},
                                      {{"user_id", kAnaId}, {"subject", "Outra"}, {"message", "dúvida"}}});
    // Takes the json overload, which adds no Prefer header; success is then a 201 with an empty
    // body.
    const auto minimal = post("/rest/v1/support_tickets", tickets, token);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->status, 201);
    EXPECT_EQ(minimal->body, "");

    // The service key passes the row rule.
    const auto service = m_server.backend_keys()["service_role_key"].get<std::string>();
    // The row belongs to Bia and no user token is sent, which the row rule would refuse for anyone
    // else. Only the status is read, since the empty body is not JSON.
    EXPECT_EQ(outcome(post("/rest/v1/support_tickets", json{{"user_id", kBiaId}, {"subject", "s"}}, service)).first, 201);

    // The representation returned earlier must match the stored rows completely, generated columns
    // included.
    EXPECT_EQ(m_server.backend_rows("client_events"), rows);
    const auto stored = m_server.backend_rows("support_tickets");
    // Two rows came from the array and one from the service key, kept in the order of insertion.
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(stored[0]["subject"], "Ajuda");
    EXPECT_EQ(stored[1]["message"], "dúvida");
    EXPECT_EQ(stored[2]["user_id"], kBiaId);
}

TEST_F(StandinBackendTest, InsertsRefuseWhatTheRowRuleOrTheSchemaForbids) {
    const auto ana = access_token();
    const json own = {{"user_id", kAnaId}, {"event_type", "x"}, {"details", json::object()}};
    // Builds the row rule's message, in which only the table name varies.
    const auto policy = [](const char* table) {
        return std::string("new row violates row-level security policy for table \"") + table + "\"";
    };
    // The code and message are checked as well as the status, because several different refusals
    // share the same status.
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        std::optional<std::string> bearer;  // nothing: the anonymous key
        int status;
        const char* code;
        std::string message;  // a part of the message
    };
    // Breaking the row rule gives 403 to a signed-in user and 401 to the anonymous key, with the
    // same code in both. Token, column, JSON and table errors have codes of their own. Ana's good
    // row next to a foreign one tests that an array is refused as a whole.
    const std::vector<Case> cases = {
        {"another user's row", "/rest/v1/client_events", json{{"user_id", kBiaId}, {"event_type", "x"}}.dump(), ana,
         403, "42501", policy("client_events")},
        {"a row without user_id", "/rest/v1/client_events", json{{"event_type", "outbox_dropped_oldest"}}.dump(), ana,
         403, "42501", policy("client_events")},
        {"one foreign row of two", "/rest/v1/support_tickets",
         json::array({{{"user_id", kAnaId}}, {{"user_id", kBiaId}}}).dump(), ana, 403, "42501",
         policy("support_tickets")},
        {"the anonymous key", "/rest/v1/client_events", own.dump(), std::nullopt, 401, "42501", policy("client_events")},
        {"an expired token", "/rest/v1/client_events", own.dump(), access_token(kAnaEmail, -1), 401, "PGRST301",
         "Invalid JWT"},
        {"a forged token", "/rest/v1/client_events", own.dump(),
         forged_jwt(split_jwt(ana).payload, "outro-segredo"), 401, "PGRST301", "Invalid JWT"},
        {"an unknown column", "/rest/v1/client_events", json{{"user_id", kAnaId}, {"level", "info"}}.dump(), ana, 400,
         "PGRST204", "Could not find the 'level' column of 'client_events' in the schema cache"},
        {"invalid JSON", "/rest/v1/support_tickets", "{\"user_id\":", ana, 400, "PGRST102", "Empty or invalid json"},
        {"rows naming different columns", "/rest/v1/support_tickets",
         json::array({{{"user_id", kAnaId}, {"subject", "a"}}, {{"user_id", kAnaId}}}).dump(), ana, 400, "PGRST102",
         "All object keys must match"},
        {"an unknown table", "/rest/v1/transcriptions", own.dump(), ana, 404, "42P01",
         "relation \"public.transcriptions\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent bearer falls back to the anonymous key inside headers(), which is how that
        // case is sent.
        const auto [status, body] = outcome(post(c.path, c.body, headers(c.bearer)));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body["code"], c.code);
        EXPECT_EQ(body["details"], nullptr);
        EXPECT_EQ(body["hint"], nullptr);
        EXPECT_NE(body["message"].get<std::string>().find(c.message), std::string::npos) << body;
    }
    // Empty tables at the end show that no refused insert stored part of its rows, not even the
    // valid half of the mixed array.
    EXPECT_EQ(m_server.backend_rows("client_events"), json::array());
    EXPECT_EQ(m_server.backend_rows("support_tickets"), json::array());
}

// --- functions --------------------------------------------------------------------

TEST_F(StandinBackendTest, FunctionsRefuseAnythingButAValidUserToken) {
    const auto good = access_token();
    // The service key is refused here even though it may insert any user's rows, because these
    // functions need a real user to act for.
    const std::vector<std::pair<const char*, std::string>> tokens = {
        {"the anonymous key", m_server.anon_key()},
        {"the service key", m_server.backend_keys()["service_role_key"].get<std::string>()},
        {"expired", access_token(kAnaEmail, -1)},
        {"forged", forged_jwt(split_jwt(good).payload, "outro-segredo")},
        {"not a token", "abc.def"},
    };
    // This body suits only the first function; it has no session_id for the stream and no
    // transcription_id for the postprocess. The 401 from those two therefore shows that the token
    // is checked before the body.
    const json body = transcribe_body(make_wav(pcm16(1600)), false);
    for (const char* function : {"transcribe", "transcribe_stream", "transcribe_postprocess"}) {
        for (const auto& [name, token] : tokens) {
            SCOPED_TRACE(std::string(function) + ", " + name);
            EXPECT_EQ(outcome(post(std::string("/functions/v1/") + function, body, token)), std::pair(401, kInvalidJwt));
        }
    }
}

TEST_F(StandinBackendTest, FunctionsRefuseClientsBelowTheMinimumVersion) {
    const auto token = access_token();
    const auto body = transcribe_body(make_wav(pcm16(1600)), false).dump();
    // Adds the version header only when one is given, so an absent header can be tested separately
    // from a low version.
    const auto call = [&](const std::optional<std::string>& version) {
        auto sent = headers(token);
        if (version) sent.emplace("X-App-Version", *version);
        return outcome(post("/functions/v1/transcribe", body, sent));
    };
    EXPECT_EQ(call(std::nullopt).first, 200) << "no minimum by default";

    m_server.set_backend_config({{"min_app_version", "1.5.0"}});
    // Versions compare number by number, not as text: "1.10" passes a minimum of 1.5.0 because 10
    // is greater than 5, although it would sort before it as text. A shorter version counts as if
    // filled up with zeros, so "1.5" equals 1.5.0. No header at all is refused once a minimum is
    // set.
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {std::nullopt, 426}, {"0.0.0", 426}, {"1.4.9", 426}, {"0.9", 426},     {"1.5", 200},
        {"1.5.0", 200},      {"1.5.6", 200}, {"1.10", 200},  {"2.0.0", 200},
    };
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version.value_or("<absent>"));
        const auto [status, answer] = call(version);
        EXPECT_EQ(status, expected);
        if (expected == 426) {
            EXPECT_EQ(answer["error"], "client_outdated");
            EXPECT_EQ(answer["min_supported_version"], "1.5.0");
            EXPECT_NE(answer["message"].get<std::string>().find("Atualize o MURMO"), std::string::npos);
        }
    }
    // Null takes the minimum away again, after which even a very old version is served.
    m_server.set_backend_config({{"min_app_version", nullptr}});
    EXPECT_EQ(call("0.1").first, 200);
}

TEST_F(StandinBackendTest, TranscriptionFunctionsRefuseBadAudio) {
    const auto token = access_token();
    // Starts from an acceptable body and replaces one member, so each case has a single defect and
    // a 400 can be traced to it. The two helpers below do the same for the stream function.
    const auto wav_body = [&](json audio) {
        auto body = transcribe_body(make_wav(pcm16(100)), false);
        body["audio_wav_base64"] = std::move(audio);
        return body.dump();
    };
    // Replaces one member with a value of any JSON type, which allows a number sent as text as
    // well as a number out of range.
    const auto stream_with = [&](const char* member, json value) {
        auto body = stream_body(pcm16(100), false);
        body[member] = std::move(value);
        return body.dump();
    };
    const auto stream_without = [&](const char* member) {
        auto body = stream_body(pcm16(100), false);
        body.erase(member);
        return body.dump();
    };
    // A hundred samples are 200 bytes and the header adds 44. The total of 244 leaves one byte
    // over after division by three, so the text ends in "==".
    const auto padded = base64(make_wav(pcm16(100)));
    // Guards the case that leaves the padding out: if the sizes changed and no '=' remained, that
    // case would send correct audio.
    ASSERT_EQ(padded.back(), '=');
    struct Case {
        const char* name;
        const char* function;
        std::string body;
    };
    // Audio is checked in layers, and the cases fail at different ones: the JSON, the member's
    // type, strict base64, the container, and the sample format. Strict means that absent padding
    // and line breaks are both refused. The 201 bytes of PCM fail because 16-bit samples need an
    // even count.
    const std::vector<Case> cases = {
        {"not JSON", "transcribe", "{\"audio_wav_base64\":"},
        {"no audio", "transcribe", [&] {
             auto body = transcribe_body(make_wav(pcm16(100)), false);
             body.erase("audio_wav_base64");
             return body.dump();
         }()},
        {"empty audio", "transcribe", wav_body("")},
        {"audio not text", "transcribe", wav_body(42)},
        {"padding left out", "transcribe", wav_body(padded.substr(0, padded.find('=')))},
        {"not base64", "transcribe", wav_body("UklGRi@@")},
        {"line breaks", "transcribe", wav_body(padded.substr(0, 8) + "\n" + padded.substr(8))},
        {"not a WAV", "transcribe", wav_body(base64("ID3 not audio at all"))},
        {"float samples", "transcribe", wav_body(base64(make_wav(std::string(400, '\0'), {.format = 3, .bits = 32})))},
        {"no samples", "transcribe", wav_body(base64(make_wav("")))},
        {"correct not a flag", "transcribe", [&] {
             // The flag must be a JSON boolean; a text is refused instead of being read as true.
             auto body = transcribe_body(make_wav(pcm16(100)), false);
             body["correct"] = "sim";
             return body.dump();
         }()},
        {"other action", "transcribe_stream", stream_with("action", "start")},
        {"no session", "transcribe_stream", stream_without("session_id")},
        {"no audio", "transcribe_stream", stream_without("audio_pcm_base64")},
        {"PCM not base64", "transcribe_stream", stream_with("audio_pcm_base64", "****")},
        {"half a sample", "transcribe_stream", stream_with("audio_pcm_base64", base64(std::string(201, '\1')))},
        {"no sample rate", "transcribe_stream", stream_without("sample_rate")},
        {"sample rate 0", "transcribe_stream", stream_with("sample_rate", 0)},
        {"sample rate as text", "transcribe_stream", stream_with("sample_rate", "16000")},
        {"three channels", "transcribe_stream", stream_with("channels", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.name);
        const auto [status, body] = outcome(post(std::string("/functions/v1/") + c.function, c.body, headers(token)));
        EXPECT_EQ(status, 400);
        EXPECT_TRUE(body["error"].is_string()) << body;
    }
    // Checked once after all cases: a refused request must not leave a transcription behind.
    EXPECT_EQ(m_server.backend_rows("transcriptions"), json::array());
}

TEST_F(StandinBackendTest, TranscriptionsComeFromTheSharedFixturesAndAreKept) {
    // At 16 kHz mono, 1600 samples last 0.1 seconds, the duration expected below for every case.
    const auto known = pcm16(1600);
    // The digest is taken over the bare PCM, not the WAV file. The same samples therefore find the
    // same transcript whether they arrive in a WAV or as a stream.
    m_server.set_transcripts({{"default", "texto padrão"}, {"by_digest", {{sha256(known), "olá do murmo"}}}});
    // Corrections are looked up by the transcript's text, so this entry depends on the one before
    // it.
    m_server.set_corrections({{"by_text", {{"olá do murmo", "Olá do MURMO!"}}}});
    const auto token = access_token();
    struct Case {
        const char* name;
        const char* function;
        json body;
        std::string original;
        std::string corrected;
        const char* mode;
    };
    // The ramp starting at 9 has another digest and so gets the default transcript. That text has
    // no entry among the corrections, so it is corrected by the built-in rule: a capital at the
    // start and a full stop at the end.
    const std::vector<Case> cases = {
        {"WAV, corrected from the table", "transcribe", transcribe_body(make_wav(known), true), "olá do murmo",
         "Olá do MURMO!", "sync"},
        {"WAV, not corrected", "transcribe", transcribe_body(make_wav(known), false), "olá do murmo", "", "none"},
        {"WAV, default transcript capitalized", "transcribe", transcribe_body(make_wav(pcm16(1600, 9)), true),
         "texto padrão", "Texto padrão.", "sync"},
        {"stream of the same PCM", "transcribe_stream", stream_body(known, true), "olá do murmo", "Olá do MURMO!",
         "sync"},
        {"stream, not corrected", "transcribe_stream", stream_body(known, false), "olá do murmo", "", "none"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, body] = outcome(post(std::string("/functions/v1/") + c.function, c.body, token));
        ASSERT_EQ(status, 200) << body;
        const auto& transcription = body["transcription"];
        // Collected in request order and compared with the stored rows after the loop.
        ids.push_back(transcription["id"].get<std::string>());
        EXPECT_TRUE(std::regex_match(ids.back(),
                                     std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        EXPECT_EQ(transcription["original_text"], c.original);
        EXPECT_EQ(transcription["corrected_text"], c.corrected);
        // The text to paste is the correction when there is one and the plain transcript
        // otherwise.
        EXPECT_EQ(transcription["text_to_paste"], c.corrected.empty() ? c.original : c.corrected);
        EXPECT_EQ(transcription["correction_pending"], false);
        EXPECT_DOUBLE_EQ(transcription["audio_duration_seconds"].get<double>(), 0.1);
        const auto& processing = body["processing"];
        EXPECT_EQ(processing["correction_mode"], c.mode);
        // Only the type is checked, since the measured times differ between runs.
        for (const char* part : {"stt", "correction", "total"}) {
            EXPECT_TRUE(processing["latency_ms"][part].is_number()) << part;
        }
    }
    const auto rows = m_server.backend_rows("transcriptions");
    // The sizes must agree before the loop, which uses one index for the rows, the ids and the
    // cases.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["id"], ids[i]);
        EXPECT_EQ(rows[i]["user_id"], kAnaId);
        EXPECT_EQ(rows[i]["original_text"], cases[i].original);
        EXPECT_EQ(rows[i]["corrected_text"], cases[i].corrected);
        EXPECT_EQ(rows[i]["correction_pending"], false);
    }

    // The speech provider's API answers from the same table.
    httplib::Client groq(m_server.base_url());
    // Sends the same WAV as a multipart form with the speech provider's own key. No account or
    // backend key is involved, yet the transcript table is the one set above.
    const auto direct = groq.Post("/openai/v1/audio/transcriptions",
                                  {{"Authorization", std::string("Bearer ") + Standin::kGroqKey}},
                                  {{"file", make_wav(known), "audio.wav", "audio/wav"},
                                   {"model", "whisper-large-v3-turbo", "", ""},
                                   {"response_format", "text", "", ""}});
    ASSERT_TRUE(direct);
    // The plain text format ends with a newline that the JSON answers do not have.
    EXPECT_EQ(direct->body, "olá do murmo\n");
}

TEST_F(StandinBackendTest, APendingCorrectionIsFinishedByPostprocess) {
    // With this setting a request for correction is answered before the correction is made, and
    // the rest is left to a second call.
    m_server.set_backend_config({{"correction_pending", true}});
    const auto ana = access_token();
    const auto [status, body] = outcome(post("/functions/v1/transcribe", transcribe_body(make_wav(pcm16(800)), true), ana));
    ASSERT_EQ(status, 200) << body;
    const auto& transcription = body["transcription"];
    EXPECT_EQ(transcription["correction_pending"], true);
    // Accepts the member either absent or empty, since both mean that there is no correction yet.
    EXPECT_EQ(transcription.value("corrected_text", ""), "");
    // A pending answer offers no text to paste, so a client has to take the original text or wait
    // for the second call.
    EXPECT_FALSE(transcription.contains("text_to_paste"));
    EXPECT_EQ(transcription["original_text"], "isto e um teste do murmo");
    EXPECT_EQ(body["processing"]["correction_mode"], "background");
    const auto id = transcription["id"].get<std::string>();
    EXPECT_EQ(m_server.backend_rows("transcriptions")[0]["correction_pending"], true);

    const auto postprocess = [&](const std::string& transcription_id, const std::string& token) {
        return outcome(post("/functions/v1/transcribe_postprocess",
                            {{"transcription_id", transcription_id},
                             {"style", "formal"},
                             {"format_mode", "message"},
                             {"domain_profile", "none"}},
                            token));
    };
    // Checks the status, the error code and the presence of a message, but leaves the wording of
    // the message open.
    const auto not_found = [](const std::pair<int, json>& answer) {
        return answer.first == 404 && answer.second["error"] == "transcription_not_found" &&
               answer.second["message"].is_string();
    };
    // Another user's id gets the same answer as one that does not exist, so the caller cannot
    // learn that the row is there.
    EXPECT_TRUE(not_found(postprocess(id, access_token(kBiaEmail)))) << "another user's transcription";
    EXPECT_TRUE(not_found(postprocess("8e1f0c2b-3d4a-4b5c-9d6e-7f8091a2b3c4", ana)));

    // The whole answer is compared. The style and format are echoed from the request, and the text
    // shows the built-in correction of the default transcript.
    EXPECT_EQ(postprocess(id, ana), std::pair(200, json({{"transcription_id", id},
                                                         {"corrected_text", "Isto e um teste do murmo."},
                                                         {"text_to_paste", "Isto e um teste do murmo."},
                                                         {"style", "formal"},
                                                         {"format_mode", "message"},
                                                         {"correction_pending", false}})));
    // The row is updated in place, so reading the table afterwards shows the finished correction.
    const auto row = m_server.backend_rows("transcriptions")[0];
    EXPECT_EQ(row["correction_pending"], false);
    EXPECT_EQ(row["corrected_text"], "Isto e um teste do murmo.");
}

TEST_F(StandinBackendTest, TheVocabularyIsTakenAsAListAndLoggedAsSent) {
    const auto token = access_token();
    // The surrounding spaces, the number and the empty entry are deliberate: only the outer type
    // has to be a list, and the log must show the entries untouched.
    const json words = json::array({"Kubernetes", " Grafana ", 3, ""});
    auto wav_body = transcribe_body(make_wav(pcm16(400)), true);
    wav_body["vocabulary"] = words;
    auto pcm_body = stream_body(pcm16(400, 3), true);
    // An empty list is valid too and must be logged as a list, not dropped.
    pcm_body["vocabulary"] = json::array();
    ASSERT_EQ(outcome(post("/functions/v1/transcribe", wav_body, token)).first, 200);
    ASSERT_EQ(outcome(post("/functions/v1/transcribe_stream", pcm_body, token)).first, 200);
    auto log = m_server.backend_requests();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["body"]["vocabulary"], words);
    // The names of the members are logged apart from their values, so both places are checked.
    const auto& keys = log[0]["body_keys"];
    EXPECT_NE(std::find(keys.begin(), keys.end(), "vocabulary"), keys.end()) << keys;
    EXPECT_EQ(log[1]["body"]["vocabulary"], json::array());

    // Anything but a list is refused as the functions refuse it, and nothing
    // is kept.
    const auto id = m_server.backend_rows("transcriptions")[0]["id"].get<std::string>();
    // A text, an object, a number and an explicit null are all refused. Null is the subtle one:
    // leaving the member out is allowed, sending it as null is not.
    for (const json& vocabulary : {json("Kubernetes"), json({{"0", "Kubernetes"}}), json(7), json(nullptr)}) {
        SCOPED_TRACE(vocabulary.dump());
        auto wav_refused = transcribe_body(make_wav(pcm16(400, 5)), true);
        auto pcm_refused = stream_body(pcm16(400, 6), true);
        json postprocess = {{"transcription_id", id}};
        // Puts the same bad value into three otherwise acceptable bodies. The postprocess body
        // names an existing transcription, so its refusal cannot be a 404.
        for (auto* body : {&wav_refused, &pcm_refused, &postprocess}) (*body)["vocabulary"] = vocabulary;
        for (const auto& [function, body] : {std::pair("transcribe", wav_refused),
                                             std::pair("transcribe_stream", pcm_refused),
                                             std::pair("transcribe_postprocess", postprocess)}) {
            EXPECT_EQ(outcome(post(std::string("/functions/v1/") + function, body, token)),
                      std::pair(400, json({{"error", "invalid_request"},
                                           {"message", "`vocabulary` deve ser uma lista de textos."}})))
                << function;
        }
    }
    // Still the two rows from the accepted calls, although eight more transcriptions were
    // attempted.
    EXPECT_EQ(m_server.backend_rows("transcriptions").size(), 2U);
}

// --- faults -------------------------------------------------------------------------

TEST_F(StandinBackendTest, FaultsOfEachKindTakeTheirCountOfRequests) {
    // One refresh token serves the entire test. It works only once, so it will still be good at
    // the end only if no faulted request reached the real handler.
    const auto refresh_token = m_server.issue_tokens(kAnaEmail, 60)["refresh_token"].get<std::string>();
    // The shorter timeout keeps a fault that leaves the connection open from holding the test for
    // the default 30 seconds.
    const auto refresh = [&] {
        auto cli = client(5s);
        return cli.Post(kRefreshGrant, headers(), json({{"refresh_token", refresh_token}}).dump(), "application/json");
    };
    struct Case {
        const char* name;
        json fault;
        int status;  // -1: no answer at all
        std::string content_type;
        std::optional<std::string> body;  // exact, when given
    };
    // Covers an answer with a chosen body, one where the server builds the body from status and
    // message, one that cannot be parsed, and one that breaks off.
    const std::vector<Case> cases = {
        {"status with a chosen body",
         {{"status", 503}, {"body", "<html>Service Unavailable</html>"}, {"content_type", "text/html"}}, 503,
         "text/html", "<html>Service Unavailable</html>"},
        {"status alone", {{"status", 502}, {"message", "gateway down"}}, 502, "application/json",
         R"({"code":502,"message":"gateway down"})"},
        {"truncated JSON", {{"kind", "invalid_json"}}, 200, "application/json", std::nullopt},
        {"connection closed mid-answer", {{"kind", "close"}}, -1, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint and count are the same for every case, so they are added to a copy here
        // instead of being repeated in the table.
        json fault = c.fault;
        fault["endpoint"] = "token";
        fault["count"] = 2;
        m_server.add_backend_fault(fault);
        // The other endpoints answer normally meanwhile.
        EXPECT_EQ(outcome(client().Get("/auth/v1/user", headers(access_token()))).first, 200);
        // Sends exactly as many requests as the fault counts, so each case starts with no fault
        // left over from the one before.
        for (int i = 0; i < 2; ++i) {
            const auto res = refresh();
            if (c.status < 0) {
                ASSERT_FALSE(res);
                // The client must report a read error, which tells a connection that was cut from
                // one that could not be made.
                EXPECT_EQ(res.error(), httplib::Error::Read);
                continue;
            }
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
            if (c.body) {
                EXPECT_EQ(res->body, *c.body);
            } else {
                // The status is a normal 200 and the content type is right, so only parsing
                // reveals that the JSON is cut short.
                EXPECT_TRUE(json::parse(res->body, nullptr, false).is_discarded()) << res->body;
            }
        }
    }
    // The faults are used up and the token was never touched.
    EXPECT_EQ(outcome(refresh()).first, 200);

    // A delay without a status answers normally, late.
    m_server.add_backend_fault({{"endpoint", "user"}, {"status", 0}, {"delay_ms", 400}});
    // The steady clock is used because a change of the system time must not affect the measured
    // delay. Only the lower bound is tested, so a slow machine does not fail the test.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(client().Get("/auth/v1/user", headers(access_token()))).first, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST_F(StandinBackendTest, AHangingAnswerTimesTheClientOutUntilTheFaultIsCleared) {
    m_server.add_backend_fault({{"endpoint", "user"}, {"kind", "hang"}, {"count", -1}});
    const auto token = access_token();
    const auto start = std::chrono::steady_clock::now();
    // The timeout is on the client's side. The server still holds the request, and the log counts
    // it as the first of the two below.
    const auto timed_out = client(700ms).Get("/auth/v1/user", headers(token));
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), httplib::Error::Read);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);

    // A patient client gets its answer once the fault is cleared.
    std::atomic<int> status{0};
    // The request runs on its own thread because it blocks until the fault is cleared. The status
    // stays 0 until then, a value that outcome() cannot return for a finished exchange.
    std::thread patient([&] { status = outcome(client(30s).Get("/auth/v1/user", headers(token))).first; });
    const auto waiting = [&] {
        // The second log entry with a null status means that the request has arrived and has no
        // answer yet. Clearing the fault before that point would not test a waiting request.
        const auto log = m_server.backend_requests();
        return log.size() == 2 && log[1]["status"].is_null();
    };
    while (!waiting()) std::this_thread::sleep_for(10ms);
    // Clearing another service's faults releases nothing here.
    m_server.clear_faults();
    // Gives a wrongly released answer time to arrive, so that the check after it can notice.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(status, 0) << "answered while hanging";
    m_server.clear_backend_faults();
    // The thread must have ended before the status is read, since clearing the fault only starts
    // the answer.
    patient.join();
    EXPECT_EQ(status, 200);
}

// Uses its own server because the test stops it and examines the exit code.
TEST(StandinBackendProcess, StoppingEndsAHangingAnswer) {
    Standin server;
    server.add_backend_fault({{"endpoint", "recover"}, {"kind", "hang"}});
    std::thread waiting([&] {
        httplib::Client cli(server.backend_url());
        // Far longer than the four seconds allowed below, so the request cannot end by the client
        // giving up.
        cli.set_read_timeout(60s);
        cli.Post("/auth/v1/recover", {{"apikey", server.anon_key()}}, R"({"email":"a@b.c"})", "application/json");
    });
    while (server.backend_requests().empty()) std::this_thread::sleep_for(10ms);
    const auto start = std::chrono::steady_clock::now();
    // Stopping is tested only after the log has shown the request, so one answer is certainly
    // hanging at this moment. Zero is the exit code of an orderly end.
    EXPECT_EQ(server.stop(), 0) << "had to be killed";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // Joined after the stop, because the hanging request ends only when the server does.
    waiting.join();
}

// --- request log ----------------------------------------------------------------------

TEST_F(StandinBackendTest, TheLogShowsRequestsAsSentWithSecretsFingerprinted) {
    const auto key = m_server.anon_key();
    // Members in an order no JSON library would choose on its own.
    const std::string sign_in = std::string(R"({"password":")") + kAnaPassword + R"(","email":")" + kAnaEmail + "\"}";
    // Sent as ready text through the raw overload, which keeps the unusual member order on the
    // wire.
    const auto [signed_in, session] = outcome(post(kPasswordGrant, sign_in, headers()));
    ASSERT_EQ(signed_in, 200);
    const auto refresh_token = session["refresh_token"].get<std::string>();
    const auto access = session["access_token"].get<std::string>();
    ASSERT_EQ(outcome(post(kRefreshGrant, {{"refresh_token", refresh_token}})).first, 200);
    const auto wav = make_wav(pcm16(320));
    // An ordered_json keeps members in the order written here, while the plain json type sorts
    // them by name. Without it the check of the key order below would prove nothing.
    const nlohmann::ordered_json transcribe = {{"audio_wav_base64", base64(wav)},
                                               {"language", "pt"},
                                               {"model", "whisper-large-v3-turbo"},
                                               {"format_mode", "balanced"},
                                               {"domain_profile", "none"}};
    auto with_version = headers(access);
    with_version.emplace("X-App-Version", "1.5.6");
    ASSERT_EQ(outcome(post("/functions/v1/transcribe", transcribe.dump(), with_version)).first, 200);

    const auto log = m_server.backend_requests();
    ASSERT_EQ(log.size(), 3U);
    const auto& first = log[0];
    EXPECT_EQ(first["service"], "backend");
    EXPECT_EQ(first["endpoint"], "token");
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["path"], "/auth/v1/token");
    EXPECT_EQ(first["query"], json({{"grant_type", "password"}}));
    EXPECT_EQ(first["status"], 200);
    // This is an array and so keeps the order in which the members arrived; the logged body is an
    // object and is compared without regard to order.
    EXPECT_EQ(first["body_keys"], json({"password", "email"}));
    // Only the password is replaced by its fingerprint. The address stays readable, which lets a
    // test tell who made the request.
    EXPECT_EQ(first["body"], json({{"email", kAnaEmail}, {"password", Standin::fingerprint(kAnaPassword)}}));
    EXPECT_EQ(first["headers"]["apikey"], Standin::fingerprint(key));
    // The fingerprint covers the entire header value, including the word "Bearer" and the space
    // after it.
    EXPECT_EQ(first["headers"]["authorization"], Standin::fingerprint("Bearer " + key));
    EXPECT_EQ(first["headers"]["content-type"], "application/json");
    // Fixes the shape as the prefix of 7 characters followed by 16 more, 23 in all.
    EXPECT_EQ(Standin::fingerprint(kAnaPassword).size(), std::string("sha256:").size() + 16);

    EXPECT_EQ(log[1]["body"], json({{"refresh_token", Standin::fingerprint(refresh_token)}}));

    const auto& third = log[2];
    EXPECT_EQ(third["endpoint"], "transcribe");
    EXPECT_EQ(third["headers"]["authorization"], Standin::fingerprint("Bearer " + access));
    EXPECT_EQ(third["headers"]["x-app-version"], "1.5.6");
    EXPECT_EQ(third["body_keys"], json({"audio_wav_base64", "language", "model", "format_mode", "domain_profile"}));
    // Audio is summarized, and the two numbers describe different things: the length is that of
    // the base64 text, the digest that of the decoded WAV. Here 320 samples make 684 bytes, which
    // encode to 912 characters.
    EXPECT_EQ(third["body"]["audio_wav_base64"],
              json({{"length", base64(wav).size()}, {"sha256", sha256(wav)}}));
    EXPECT_EQ(third["body"]["language"], "pt");

    // Searches the log as one text, so a secret would also be found in a field that the checks
    // above do not look at.
    const auto text = log.dump();
    for (const auto& secret : {std::string(kAnaPassword), refresh_token, access, key}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in clear";
    }
}

// --- control ---------------------------------------------------------------------------

TEST_F(StandinBackendTest, ControlRefusesMalformedSettings) {
    // Each call is wrapped in a function so that it runs inside the loop, where the expected
    // exception is caught and the case name is known.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"users not a list", [&] { m_server.set_backend_users({{"email", kAnaEmail}}); }},
        {"user without id", [&] { m_server.set_backend_users(json::array({{{"email", kAnaEmail}, {"password", "x"}}})); }},
        {"user e-mail invalid",
         [&] { m_server.set_backend_users(json::array({{{"email", "ana"}, {"password", "x"}, {"id", "1"}}})); }},
        {"same e-mail twice", [&] {
             // The two addresses differ only in letter case, which sign-in ignores, so they count
             // as the same account.
             m_server.set_backend_users(json::array({{{"email", kAnaEmail}, {"password", "x"}, {"id", "1"}},
                                                     {{"email", "ANA@example.com"}, {"password", "y"}, {"id", "2"}}}));
         }},
        {"unknown setting", [&] { m_server.set_backend_config({{"lifetime", 60}}); }},
        {"lifetime zero", [&] { m_server.set_backend_config({{"access_token_lifetime_s", 0}}); }},
        {"version as number", [&] { m_server.set_backend_config({{"min_app_version", 1.5}}); }},
        {"pending as text", [&] { m_server.set_backend_config({{"correction_pending", "yes"}}); }},
        {"tokens for nobody", [&] { m_server.issue_tokens("ninguem@example.com", 60); }},
        {"fault endpoint", [&] { m_server.add_backend_fault({{"endpoint", "chat"}}); }},
        {"fault kind", [&] { m_server.add_backend_fault({{"kind", "slow"}}); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        // The control methods report a refusal by throwing, so a setting accepted by mistake shows
        // up as a call that returns normally.
        EXPECT_THROW(call(), std::runtime_error);
    }
    // Nothing half-applied: the accounts and settings are as before.
    EXPECT_EQ(outcome(post(kPasswordGrant, {{"email", kAnaEmail}, {"password", kAnaPassword}})).second["expires_in"],
              3600);
}

// --- HTTPS, process, reset -----------------------------------------------------------------

TEST_F(StandinBackendTest, TheHttpsListenerServesTheSameButNoVerifyingClientTrustsIt) {
    const auto url = m_server.https_base_url();
    const std::string prefix = "https://127.0.0.1:";
    // Stops the test if the address has another form, because the port is cut out by the length of
    // this prefix.
    ASSERT_EQ(url.rfind(prefix, 0), 0U) << url;
    const int port = std::stoi(url.substr(prefix.size()));
    EXPECT_NE(port, m_server.port());

    httplib::SSLClient verifying("127.0.0.1", port);
    verifying.enable_server_certificate_verification(true);
    verifying.set_connection_timeout(5s);
    const auto refused = verifying.Get("/_standin/health");
    EXPECT_FALSE(refused);
    // The kind of error matters: a closed port would also fail the request, but only a rejected
    // certificate gives this one.
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    httplib::SSLClient trusting("127.0.0.1", port);
    trusting.enable_server_certificate_verification(false);
    // Signs in with the account and the key of the plain listener, which shows that both ports
    // lead to the same backend state.
    const auto res = trusting.Post(kPasswordGrant, headers(),
                                   json({{"email", kAnaEmail}, {"password", kAnaPassword}}).dump(), "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST(StandinBackendProcess, TheDatabaseFileIsRemovedAtExit) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("murmo-standin-test-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since the final check
    // needs an empty directory.
    std::filesystem::remove_all(dir);
    {
        Standin server({"--data-dir", dir.string()});
        server.set_backend_users(json::array({{{"email", kAnaEmail}, {"password", kAnaPassword}, {"id", kAnaId}}}));
        const auto token = server.issue_tokens(kAnaEmail, 60)["access_token"].get<std::string>();
        httplib::Client cli(server.backend_url());
        const auto res = cli.Post("/rest/v1/support_tickets",
                                  {{"apikey", server.anon_key()}, {"Authorization", "Bearer " + token}},
                                  json({{"user_id", kAnaId}, {"subject", "s"}}).dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 201);
        // Proves that the server really writes here while it runs. Without this, finding the
        // directory empty at the end would mean nothing.
        EXPECT_FALSE(std::filesystem::is_empty(dir));
        EXPECT_EQ(server.stop(), 0);
    }
    // The server removes its files but leaves the directory itself, which the test then deletes.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST_F(StandinBackendTest, ResetForgetsEverythingButTheKeys) {
    const auto keys = m_server.backend_keys();
    // Both tokens are taken before the reset because the test needs them after it: the refresh
    // token must be forgotten, while the access token must still be accepted.
    const auto issued = m_server.issue_tokens(kAnaEmail, 60);
    const auto token = issued["access_token"].get<std::string>();
    ASSERT_EQ(outcome(post("/rest/v1/client_events", json{{"user_id", kAnaId}}, token)).first, 201);
    ASSERT_EQ(outcome(post("/functions/v1/transcribe", transcribe_body(make_wav(pcm16(160)), false), token)).first, 200);
    // Set only after the calls above, because a minimum of 9.0 would refuse the transcription,
    // which sends no version header.
    m_server.set_backend_config({{"access_token_lifetime_s", 60}, {"min_app_version", "9.0"}, {"correction_pending", true}});
    m_server.add_backend_fault({{"endpoint", "token"}, {"status", 500}, {"count", -1}});

    m_server.reset();
    const json sign_in = {{"email", kAnaEmail}, {"password", kAnaPassword}};
    // A 400 instead of the planned 500 also shows that the endless fault is gone.
    EXPECT_EQ(outcome(post(kPasswordGrant, sign_in)).first, 400) << "the accounts are gone";
    for (const char* table : {"client_events", "transcriptions", "password_recoveries"}) {
        EXPECT_EQ(m_server.backend_rows(table), json::array()) << table;
    }
    EXPECT_EQ(outcome(post(kRefreshGrant, {{"refresh_token", issued["refresh_token"]}})).second["error_description"],
              "Invalid Refresh Token: Refresh Token Not Found");

    // Registers the same accounts with the same ids again, so that the old access token once more
    // names an existing user.
    SetUp();
    const auto [status, session] = outcome(post(kPasswordGrant, sign_in));
    ASSERT_EQ(status, 200) << "the fault is gone";
    EXPECT_EQ(session["expires_in"], 3600);
    // Uses the access token from before the reset. It still passes because the signing secret is
    // unchanged and its 60 seconds are not over. Asking for a correction shows that the pending
    // setting was dropped as well.
    const auto [transcribed, body] =
        outcome(post("/functions/v1/transcribe", transcribe_body(make_wav(pcm16(160)), true), token));
    ASSERT_EQ(transcribed, 200) << "no minimum version any more";
    EXPECT_EQ(body["transcription"]["correction_pending"], false);
    // Asks the server itself over HTTP, so the comparison is with what it holds now.
    const auto fresh = client().Get("/_standin/backend/keys");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(json::parse(fresh->body), keys);
}

}  // namespace

namespace {

// A functions server of the test's own, on a free loopback port.
class UpstreamFunctions {
public:
    // Binds first, which makes the port known, then listens on a separate thread and waits until
    // the server runs. Once the constructor returns, url() can be used at once.
    UpstreamFunctions() {
        m_http.Post(R"(/functions/v1/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // Filled on a server thread without a lock. The test sends its requests one at a time
            // and reads the list only after the answers have come; parallel requests would need a
            // mutex.
            m_seen.push_back(json{{"path", req.path},
                                  {"authorization", req.get_header_value("Authorization")},
                                  {"version", req.get_header_value("X-App-Version")},
                                  {"body", req.body}});
            // The two functions answer with different statuses so that the test can see the
            // upstream status being passed on, errors included.
            res.status = req.matches[1] == "transcribe_postprocess" ? 404 : 200;
            res.set_content(R"({"from":"upstream"})", "application/json");
        });
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
        while (!m_http.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~UpstreamFunctions() {
        // Stopping makes the listening call return, and only then can the thread be joined; in the
        // other order the join would wait forever.
        m_http.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Returns a reference into this object, so it must not be used after the server object is
    // gone.
    const std::vector<json>& seen() const { return m_seen; }

private:
    httplib::Server m_http;
    int m_port = 0;
    std::thread m_thread;
    std::vector<json> m_seen;
};

} // namespace

TEST_F(StandinBackendTest, FunctionCallsGoToTheFunctionsServerOnceOneIsSet) {
    const auto token = access_token();
    // The body has no audio, so the simulated transcribe function would refuse it. A 200 can then
    // only have come from the upstream.
    const std::string body = R"({"transcription_id":"x"})";
    {
        // The block sets the upstream's lifetime. At its end the server stops while its address is
        // still configured, which is the state the 502 check needs.
        UpstreamFunctions upstream;
        m_server.set_functions_upstream(upstream.url());
        auto with = headers(token);
        with.emplace("X-App-Version", "1.5.6");
        EXPECT_EQ(outcome(post("/functions/v1/transcribe", body, with)), std::pair(200, json{{"from", "upstream"}}));
        EXPECT_EQ(outcome(post("/functions/v1/transcribe_postprocess", body, with)),
                  std::pair(404, json{{"from", "upstream"}}));
        ASSERT_EQ(upstream.seen().size(), 2u);
        // The path, bearer, version header and body must all arrive unchanged, since the upstream
        // has to make its own decisions from them.
        EXPECT_EQ(upstream.seen()[0]["path"], "/functions/v1/transcribe");
        EXPECT_EQ(upstream.seen()[0]["authorization"], "Bearer " + token);
        EXPECT_EQ(upstream.seen()[0]["version"], "1.5.6");
        EXPECT_EQ(upstream.seen()[0]["body"], body);
        // Still logged, and the gateway's API key check and faults still apply.
        EXPECT_EQ(outcome(client().Post("/functions/v1/transcribe", body, "application/json")).first, 401);
        // With no count given the fault takes a single request, the next one. The 502 expected
        // after the block depends on it being used up.
        m_server.add_backend_fault({{"endpoint", "transcribe"}, {"status", 503}});
        EXPECT_EQ(outcome(post("/functions/v1/transcribe", body, with)).first, 503);
        // Still two, so neither the request without a key nor the faulted one was passed on.
        EXPECT_EQ(upstream.seen().size(), 2u);
        std::size_t logged = 0;
        // Counts the forwarded call, the one refused for its key and the faulted one. The
        // postprocess call is logged under another endpoint and is not counted.
        for (const auto& r : m_server.backend_requests()) logged += r["endpoint"] == "transcribe" ? 1 : 0;
        EXPECT_EQ(logged, 3u);
    }
    // The server gone: the gateway's 502.
    EXPECT_EQ(outcome(post("/functions/v1/transcribe", body, token)).first, 502);
    m_server.set_functions_upstream("");
    // A 400 tells the simulation from the upstream, which would have answered 404 to this
    // function.
    const auto [status, answer] = outcome(post("/functions/v1/transcribe_postprocess", body, token));
    EXPECT_EQ(status, 400) << "the simulation answers again: " << answer.dump();
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
}

TEST(StandinSpeech, ATranscriptBetweenMarksIsCorrectedWithoutThem) {
    Standin server;
    // Cuts the path off the end of the address, because httplib::Client takes only scheme, host
    // and port. The request below then gives the full path.
    httplib::Client cli(server.groq_base_url().substr(0, server.groq_base_url().size() - std::string("/openai/v1").size()));
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + Standin::kGroqKey}};
    const auto correct = [&](const std::string& user) {
        const json request = {{"model", "llama-3.3-70b-versatile"},
                              {"messages", json::array({{{"role", "system"}, {"content", "corrija"}},
                                                        {{"role", "user"}, {"content", user}}})}};
        const auto res = cli.Post("/openai/v1/chat/completions", auth, request.dump(), "application/json");
        // A failed exchange becomes an empty text, which fails the comparison instead of reading
        // an answer that is not there.
        return res ? json::parse(res->body)["choices"][0]["message"]["content"].get<std::string>() : std::string();
    };
    // The instruction, the marks and the line breaks inside them must all disappear, leaving only
    // the corrected sentence. The second call gives the same text without marks and must lead to
    // the same result.
    EXPECT_EQ(correct("Pontue.\n\nTexto: <transcricao>\nbom dia equipe\n</transcricao>"), "Bom dia equipe.");
    EXPECT_EQ(correct("Pontue.\n\nTexto: bom dia equipe"), "Bom dia equipe.");
}
