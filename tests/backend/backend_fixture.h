#pragma once

// A stand-in backend for one test process, with one signed-up user, and the
// local pieces the backend classes keep their state in: a settings file in a
// temporary folder and a secret store on an in-memory credential store.

#include "backend/supabase_client.h"
#include "base/base64.h"
#include "fakes/fake_credential_store.h"
#include "storage/secure_store.h"
#include "storage/settings.h"
#include "support/standin.h"
#include "support/settings_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmo::test {

inline constexpr const char* kUserEmail = "ana@example.com";
inline constexpr const char* kUserPassword = "senha-forte-1";
inline constexpr const char* kUserId = "5b0c2f1e-8d3a-4c55-9a1e-0f6b7c8d9e01";

inline std::int64_t epoch_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An unsigned token with these claims: enough for anything that only reads them.
inline std::string unsigned_jwt(const nlohmann::json& claims) {
    const auto url = [](std::string text) {
        for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
        while (!text.empty() && text.back() == '=') text.pop_back();
        return text;
    };
    return url(base::base64_encode(R"({"alg":"none","typ":"JWT"})")) + "." + url(base::base64_encode(claims.dump())) +
           ".c2lnbmF0dXJl";
}

class BackendFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_standin = std::make_unique<Standin>(); }
    static void TearDownTestSuite() { s_standin.reset(); }

    void SetUp() override {
        standin().reset();
        standin().set_backend_users(nlohmann::json::array(
            {{{"email", kUserEmail}, {"password", kUserPassword}, {"id", kUserId}}}));
    }

    static Standin& standin() { return *s_standin; }

    backend::SupabaseConfig config(int timeout_seconds = 12) const {
        return backend::SupabaseConfig{standin().backend_url(), standin().anon_key(), "", timeout_seconds};
    }
    std::shared_ptr<backend::SupabaseClient> make_client(int timeout_seconds = 12) const {
        return std::make_shared<backend::SupabaseClient>(config(timeout_seconds));
    }

    // The backend's log entries for one endpoint, oldest first.
    static std::vector<nlohmann::json> requests_to(const std::string& endpoint) {
        std::vector<nlohmann::json> found;
        for (const auto& entry : standin().backend_requests()) {
            if (entry.value("endpoint", "") == endpoint) found.push_back(entry);
        }
        return found;
    }

    std::unique_ptr<storage::Settings> make_settings() const {
        storage::SettingsOptions options;
        options.file = m_dir / "config.json";
        return start_settings(std::move(options), m_dir.path());
    }

    TempDir m_dir;
    std::shared_ptr<FakeCredentialStore::State> m_credentials = std::make_shared<FakeCredentialStore::State>();
    storage::SecureStore m_store{std::make_unique<FakeCredentialStore>(m_credentials)};

private:
    static inline std::unique_ptr<Standin> s_standin;
};

} // namespace murmo::test
