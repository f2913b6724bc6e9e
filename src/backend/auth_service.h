#pragma once

#include "backend/supabase_client.h"
#include "storage/secure_store.h"
#include "storage/settings.h"

#include <memory>
#include <string>

namespace murmo::backend {

// One sign-in or refresh result.
struct AuthSession {
    std::string access_token;
    std::string refresh_token;
    std::string user_id;
    std::string email;
    // Kept as the server sent it; freshness always reads the token's own expiry.
    long long expires_in = 0;
};

// Reads a sign-in or refresh answer, flat or with the session (and user)
// nested under "session". Throws std::runtime_error for an answer that is
// not an object.
AuthSession parse_auth_session(const Json& answer);

// Sign-in, refresh, password reset, user lookup and sign-out against the
// backend's Auth service. Holds the current tokens in memory and, when the
// user chose to be remembered, in the secret store; the settings only learn
// who is signed in ("auth_token" = "supabase:<user id>", "user_email",
// "remember_me"), never a token. Shared by several threads: each token cache
// is replaced whole under a small lock of its own.
class AuthService {
public:
    // `settings` may be null. Without `secure_store` the process-wide one is
    // used. The token caches start from the secret store.
    AuthService(std::shared_ptr<SupabaseClient> client, storage::Settings* settings,
                storage::SecureStore* secure_store = nullptr);

    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    AuthSession login(const std::string& email, const std::string& password, bool remember_me = false);
    // With no token given, the cached one, else the stored one. Throws
    // SupabaseError "Refresh token ausente" when there is none.
    AuthSession refresh(const std::string& refresh_token = {});
    // Throws std::invalid_argument for a blank e-mail.
    void request_password_reset(const std::string& email, const std::string& redirect_to = {});
    Json get_current_user();
    void logout(bool keep_email = false);

    bool is_authenticated();
    // The cached token, else the stored one (then cached, even when empty).
    // Throws SupabaseError when the secret store cannot be read.
    std::string get_access_token();
    // Like get_access_token, but "" when the secret store cannot be read.
    std::string get_refresh_token();

    const std::shared_ptr<SupabaseClient>& client() const noexcept { return m_client; }

private:
    void persist_session(const AuthSession& session, bool remember_me);
    void log_persisted(const AuthSession& session);
    std::string cached_access();
    std::string cached_refresh();
    void set_caches(std::string access, std::string refresh);

    std::shared_ptr<SupabaseClient> m_client;
    storage::Settings* m_settings;
    storage::SecureStore* m_secure_store;
    std::mutex m_cache_lock;
    std::string m_access_token;
    std::string m_refresh_token;
};

} // namespace murmo::backend
