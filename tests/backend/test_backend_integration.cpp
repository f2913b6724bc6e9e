// A whole session on the real Secret Service of the test desktop: sign in
// with remember me, start again from what was stored, outlive the first
// access token and transcribe with a fresh one.
#include "backend_fixture.h"

#include "audio/wav.h"
#include "backend/auth_service.h"
#include "backend/edge_transcribe_service.h"
#include "backend/session_manager.h"
#include "platform/credential_store.h"
#include "storage/settings_keys.h"
#include "support/log_capture.h"

#include <thread>

namespace murmo::backend {
namespace {

using test::BackendFixture;
using namespace std::chrono_literals;

class BackendIntegrationTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        try {
            platform::make_credential_store()->read("MURMO/test/probe");
        } catch (const platform::CredentialStoreError& e) {
            if (platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) FAIL() << "no Secret Service: " << e.what();
            GTEST_SKIP() << "no Secret Service in this session: " << e.what();
        }
        storage::get_secure_store().clear_session_tokens();
    }
    void TearDown() override { storage::get_secure_store().clear_session_tokens(); }
};

TEST_F(BackendIntegrationTest, ARememberedSessionOutlivesItsFirstToken) {
    standin().set_backend_config({{"access_token_lifetime_s", 2}});
    test::LogCapture auth_log("backend.auth");
    test::LogCapture session_log("backend.session");
    std::string first_access;
    std::string first_refresh;
    {
        auto settings = make_settings();
        AuthService auth(make_client(), settings.get());
        const AuthSession session = auth.login(test::kUserEmail, test::kUserPassword, true);
        first_access = session.access_token;
        first_refresh = session.refresh_token;
        // Kept in the Secret Service, not in a file.
        EXPECT_EQ(storage::get_secure_store().get_access_token(), first_access);
        EXPECT_EQ(storage::get_secure_store().get_refresh_token(), first_refresh);
        EXPECT_EQ(storage::get_secure_store().get_session_meta()["remember_me"], true);
    }

    // A new process: everything comes from storage.
    auto settings = make_settings();
    EXPECT_TRUE(settings->get(storage::key::remember_me));
    auto auth = std::make_shared<AuthService>(make_client(), settings.get());
    EXPECT_TRUE(auth->is_authenticated());
    SessionManager session(auth);
    EdgeTranscribeService edge(make_client());

    std::this_thread::sleep_for(3s);  // the first token is now expired
    const std::string wav = audio::encode_wav(audio::Recording{std::vector<float>(16000, 0.25f), 1});
    try {
        edge.transcribe_wav_bytes(wav, first_access);
        ADD_FAILURE() << "the expired token was accepted";
    } catch (const SupabaseError& e) {
        EXPECT_EQ(e.status_code(), 401);
    }

    const std::string fresh = session.ensure_fresh_access_token();
    EXPECT_NE(fresh, first_access);
    const auto result = edge.transcribe_wav_bytes(wav, fresh);
    EXPECT_FALSE(result.text().empty());
    // The rotated tokens replaced the first ones in the Secret Service.
    EXPECT_EQ(storage::get_secure_store().get_access_token(), fresh);
    EXPECT_NE(storage::get_secure_store().get_refresh_token(), first_refresh);

    for (const auto* log : {&auth_log, &session_log}) {
        for (const std::string& line : log->lines()) {
            EXPECT_EQ(line.find(first_access), std::string::npos) << line;
            EXPECT_EQ(line.find(first_refresh), std::string::npos) << line;
            EXPECT_EQ(line.find(fresh), std::string::npos) << line;
        }
    }
    EXPECT_EQ(auth_log.matching("INFO Auth session persisted:").size(), 2u);
}

} // namespace
} // namespace murmo::backend
