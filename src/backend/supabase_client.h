#pragma once

#include "backend/backend_errors.h"
#include "platform/http_client.h"
#include "storage/public_config.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmo::backend {

struct SupabaseConfig {
    std::string url;  // base address, no trailing "/"
    std::string anon_key;
    std::string service_role_key;
    int timeout_seconds = 12;
};

// Query parameters and extra headers, sent in the caller's order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<platform::HttpHeader>;

// A JSON body already serialised by the caller, for bodies too large to go
// through a JSON value (a recording in base64).
struct SerializedJson {
    std::string text;
};

// The one client of the hosted backend: its Auth service, its table
// interface and its functions. It builds addresses and headers, sends JSON,
// turns error statuses into SupabaseError and transport failures into
// TransportError/ReadTimeoutError, and never retries. Shared by every thread
// of the application: it holds no state that changes, so the exchanges of
// different threads run at the same time, each on a connection of the pool
// of the HTTP client. Only a request with an Idempotency-Key header (or a
// GET) may be sent again by the transport after a connection lost before
// its answer; any other then fails with TransportError.
//
// Results: no value (null) for an empty body, the decoded JSON for a JSON
// body, the text (a JSON string) for anything else. `jwt` empty sends the API
// key as the bearer token.
class SupabaseClient {
public:
    // Without `http` the client opens its own connection pool.
    explicit SupabaseClient(SupabaseConfig config, bool use_service_role = false,
                            std::shared_ptr<platform::HttpClient> http = nullptr);

    SupabaseClient(const SupabaseClient&) = delete;
    SupabaseClient& operator=(const SupabaseClient&) = delete;

    // From SUPABASE_URL, SUPABASE_ANON_KEY, SUPABASE_SERVICE_ROLE_KEY and
    // SUPABASE_TIMEOUT_SECONDS, falling back to the values built into the
    // program (`built_in`; the generated ones when absent). Throws
    // SupabaseError (no status) for a configuration that cannot work, or
    // std::invalid_argument for a time-out that is not a whole number above 0.
    static SupabaseConfig config_from_env(bool use_service_role = false,
                                          const std::optional<storage::PublicConfig>& built_in = std::nullopt);
    static std::shared_ptr<SupabaseClient> from_env(bool use_service_role = false,
                                                    std::shared_ptr<platform::HttpClient> http = nullptr,
                                                    const std::optional<storage::PublicConfig>& built_in = std::nullopt);

    Json auth_login(const std::string& email, const std::string& password);
    Json auth_refresh(const std::string& refresh_token);
    Json auth_get_user(const std::string& access_token);
    // The decoded object, or an empty object for any other answer.
    Json auth_recover(const std::string& email, const std::string& redirect_to = {});

    // Filters are PostgREST expressions per column ("eq.42"), in order.
    Json table_select(const std::string& table, const std::string& select = "*", const QueryParams& filters = {},
                      const std::string& jwt = {});
    Json table_insert(const std::string& table, const Json& payload, const std::string& jwt = {},
                      bool return_representation = true);
    Json table_upsert(const std::string& table, const Json& payload, const std::string& on_conflict,
                      const std::string& jwt = {}, bool return_representation = true);
    Json table_update(const std::string& table, const Json& payload, const QueryParams& filters,
                      const std::string& jwt = {}, bool return_representation = true);
    Json rpc(const std::string& function_name, const Json& payload, const std::string& jwt = {});

    // The only call with a time-out of its own (the configured one when
    // absent). Adds X-App-Version, over any the caller gave.
    Json function_call(const std::string& function_name, const Json& payload, const std::string& jwt = {},
                       const HeaderList& extra_headers = {}, std::optional<double> timeout_seconds = std::nullopt);
    Json function_call(const std::string& function_name, SerializedJson payload, const std::string& jwt = {},
                       const HeaderList& extra_headers = {}, std::optional<double> timeout_seconds = std::nullopt);

    const SupabaseConfig& config() const noexcept { return m_config; }
    bool use_service_role() const noexcept { return m_use_service_role; }

    // The API key sent: the service key in service-role mode when there is
    // one, else the anonymous key.
    const std::string& api_key() const;
    // Every header of a request with that bearer and those extras.
    HeaderList headers(const std::string& jwt, const HeaderList& extra = {}) const;

private:
    struct Call {
        std::string method = "GET";
        std::string path = {};
        QueryParams query = {};
        std::optional<std::string> body = {};  // serialised JSON
        std::string jwt = {};
        HeaderList extra_headers = {};
        std::optional<double> timeout_seconds = {};
    };
    Json request(Call call);

    SupabaseConfig m_config;
    bool m_use_service_role = false;
    std::shared_ptr<platform::HttpClient> m_http;
};

// The version sent as X-App-Version: the program's, else MURMO_APP_VERSION,
// else "0.0.0".
std::string client_app_version();

// `value` serialised as UTF-8 JSON; text that is not UTF-8 is repaired
// rather than refused.
std::string dump_json(const Json& value);

} // namespace murmo::backend
