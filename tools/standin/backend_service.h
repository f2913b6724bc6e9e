#pragma once

// The hosted backend (a Supabase project) as the application sees it: Auth
// under /auth/v1 (password sign-in, rotating refresh tokens, the current
// user, password recovery), PostgREST inserts under /rest/v1 into
// `client_events` and `support_tickets` with a row rule per user, and the
// transcription functions under /functions/v1 (simulated, or passed on to
// the real functions' server once one is set through
// /_standin/backend/functions). Rows live in an SQLite file in a temporary
// folder. Tests steer it through /_standin/backend/...

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "jwt.h"
#include "server.h"

namespace murmo::standin {

class BackendService : public Service {
public:
    static constexpr int kDefaultAccessTokenLifetime = 3600;

    // `jwt_secret` empty: a random one. `data_dir` empty: a temporary folder
    // of its own, removed with everything in it at the end; otherwise the
    // database file in that folder is removed at the end. Throws
    // std::runtime_error when the database cannot be set up.
    BackendService(State& state, std::string jwt_secret, const std::string& data_dir);
    ~BackendService() override;

    void install(httplib::Server& http) override;
    void reset_locked() override;

private:
    struct User {
        std::string id;
        std::string email;
        std::string password;
        std::string created_at;
    };
    struct RefreshToken {
        std::string user_id;
        std::string session_id;
        bool used = false;
    };
    struct Config {
        int access_token_lifetime_s = kDefaultAccessTokenLifetime;
        std::optional<std::string> min_app_version;
        bool correction_pending = false;
    };
    // Who a request speaks for, from its bearer token.
    enum class Role { anon, authenticated, service_role };
    struct Caller {
        Role role = Role::anon;
        std::string user_id;  // the `sub` of a user token
    };
    // Where a temporary data folder is made and removed.
    class DataDir {
    public:
        explicit DataDir(const std::string& requested);
        ~DataDir();
        DataDir(const DataDir&) = delete;
        DataDir& operator=(const DataDir&) = delete;
        std::filesystem::path database_path() const { return m_path / "backend.sqlite3"; }

    private:
        std::filesystem::path m_path;
        bool m_owned = false;
    };

    using Handler = void (BackendService::*)(const httplib::Request&, const Json& body, httplib::Response&);

    // Logs the request, checks its API key, applies a planned fault, then
    // runs the handler with the state lock held.
    void serve(const std::string& endpoint, const httplib::Request& req, httplib::Response& res, Handler handler);
    Json log_entry(const httplib::Request& req, const std::string& endpoint, const Json& body) const;
    bool check_api_key(const httplib::Request& req, httplib::Response& res) const;
    bool apply_fault(const std::string& endpoint, httplib::Response& res);

    void token(const httplib::Request& req, const Json& body, httplib::Response& res);
    void user(const httplib::Request& req, const Json& body, httplib::Response& res);
    void recover(const httplib::Request& req, const Json& body, httplib::Response& res);
    void insert(const httplib::Request& req, const Json& body, httplib::Response& res);
    void transcribe(const httplib::Request& req, const Json& body, httplib::Response& res);
    void transcribe_stream(const httplib::Request& req, const Json& body, httplib::Response& res);
    void transcribe_postprocess(const httplib::Request& req, const Json& body, httplib::Response& res);
    void unknown(const httplib::Request& req, const Json& body, httplib::Response& res);

    // Shared by both transcription functions: looks up, corrects, stores and
    // answers. `options` is the request body.
    // A request with an Idempotency-Key the caller used before gets the
    // first answer again, and nothing new is stored.
    void answer_transcription(const Caller& caller, const Json& options, const std::string& source,
                              std::string_view pcm, double duration_s, const httplib::Request& req,
                              httplib::Response& res);
    // The caller of a function, or an answered 401 / 426.
    std::optional<Caller> function_caller(const httplib::Request& req, httplib::Response& res) const;

    void control_users(const httplib::Request& req, httplib::Response& res);
    void control_config(const httplib::Request& req, httplib::Response& res);
    void control_tokens(const httplib::Request& req, httplib::Response& res);
    void control_revoke(const httplib::Request& req, httplib::Response& res);
    void control_fault(const httplib::Request& req, httplib::Response& res);
    void control_rows(const httplib::Request& req, httplib::Response& res);
    void control_functions(const httplib::Request& req, httplib::Response& res);

    // Passes a function call on to the functions' own server, as the
    // platform's gateway does, and relays its answer: 502 when it cannot be
    // reached, 504 when it sends nothing for 150 s.
    void forward_function(const std::string& upstream, const httplib::Request& req, httplib::Response& res) const;

    // With the state lock held.
    const User* user_by_email(const std::string& email) const;
    const User* user_by_id(const std::string& id) const;
    Json session_for(const User& user, const std::string& session_id, int lifetime_s);
    Json user_object(const User& user) const;
    Json config_json() const;
    Json rows_of(const std::string& table);
    void create_tables();

    State& m_state;
    const std::string m_jwt_secret;
    const std::string m_anon_key;
    const std::string m_service_role_key;
    DataDir m_data_dir;

    // Guarded by the state's mutex.
    Database m_db;
    std::vector<User> m_users;
    std::map<std::string, RefreshToken> m_refresh_tokens;
    // The answers given, by caller and idempotency key.
    std::map<std::string, Json> m_idempotent_answers;
    Config m_config;
    // Where the function calls go instead of the built-in simulation (an
    // http:// base address), empty for the simulation. Kept across resets.
    std::string m_functions_upstream;
};

}  // namespace murmo::standin
