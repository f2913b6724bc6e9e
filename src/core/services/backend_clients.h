#pragma once

#include "backend/auth_service.h"
#include "backend/edge_transcribe_service.h"
#include "backend/repositories.h"
#include "backend/session_manager.h"
#include "backend/supabase_client.h"
#include "platform/http_client.h"
#include "storage/secure_store.h"
#include "storage/settings.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmo::core {

// The backend clients of the process: the REST client, the auth service and
// the transcription client, built together from the environment (all three
// absent when the backend is not configured), plus the session manager and
// the events repository, made the first time someone needs them. Callable
// from any thread: every accessor hands out a shared copy, so a caller keeps
// what it took even while a reload replaces the set.
class BackendClients {
public:
    // `secure_store` null: the process-wide one. `built_in`: the backend
    // values built into the program, the generated ones when absent.
    BackendClients(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http,
                  storage::SecureStore* secure_store, std::optional<storage::PublicConfig> built_in = std::nullopt);

    // Builds the clients from the environment and says so in the log. On a
    // reload a configuration that did not change keeps the clients it has,
    // with their session; a changed one replaces them all.
    void rebuild();

    bool configured() const;
    // Why the last rebuild() left the backend unconfigured; "" when it is.
    std::string configuration_error() const;
    std::shared_ptr<backend::SupabaseClient> client() const;
    std::shared_ptr<backend::AuthService> auth_service() const;
    std::shared_ptr<backend::EdgeTranscribeService> edge_transcriber() const;
    // Null while the backend is not configured.
    std::shared_ptr<backend::SessionManager> session_manager();
    std::shared_ptr<backend::ClientEventsRepo> client_events_repo();

    // The signed-in user's access token without any "Bearer " prefix; ""
    // when nobody is signed in, the backend is absent or the secret store
    // cannot be read.
    std::string access_token() const;
    // From the "auth_token" setting, else from the backend's user lookup;
    // "" when unknown.
    std::string current_user_id() const;
    // The signed-in user as the access token names it, else as the
    // "auth_token" setting does; "" when unknown. Never asks the network.
    std::string signed_in_account() const;

private:
    storage::Settings& m_settings;
    std::shared_ptr<platform::HttpClient> m_http;
    storage::SecureStore* m_secure_store;
    std::optional<storage::PublicConfig> m_built_in;

    mutable std::mutex m_lock;
    std::shared_ptr<backend::SupabaseClient> m_client;
    std::shared_ptr<backend::AuthService> m_auth;
    std::shared_ptr<backend::EdgeTranscribeService> m_edge;
    std::shared_ptr<backend::SessionManager> m_session;
    std::shared_ptr<backend::ClientEventsRepo> m_events;
    std::string m_config_error;
};

} // namespace murmo::core
