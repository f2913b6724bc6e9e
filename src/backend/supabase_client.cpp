#include "backend/supabase_client.h"

#include "backend/jwt.h"
#include "base/json_parse.h"
#include "base/logging.h"
#include "base/text.h"
#include "murmo/version.h"
#include "platform/env.h"
#include "storage/public_config.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace murmo::backend {
namespace {

constexpr int kDefaultTimeoutSeconds = 12;

bool iequals(std::string_view a, std::string_view b) {
    return base::to_lower_ascii(a) == base::to_lower_ascii(b);
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

int parse_timeout(const std::string& text) {
    const std::string value = base::trim(text);
    std::size_t i = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
    bool digits = i < value.size();
    for (std::size_t k = i; k < value.size(); ++k) digits = digits && value[k] >= '0' && value[k] <= '9';
    if (!digits || value.size() - i > 9) {
        throw std::invalid_argument("SUPABASE_TIMEOUT_SECONDS is not a whole number: '" + value + "'");
    }
    const int seconds = std::stoi(value);
    // Every request would fail at once with a time-out of zero or less.
    if (seconds <= 0) throw std::invalid_argument("SUPABASE_TIMEOUT_SECONDS must be above zero: " + value);
    return seconds;
}

std::chrono::milliseconds to_ms(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(1);
    const double ms = std::min(seconds * 1000.0, static_cast<double>(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(ms)));
}

Json decode_body(const std::string& body) {
    if (auto json = base::parse_json(body)) return std::move(*json);
    return Json(base::utf8_sanitize(body));
}

} // namespace

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string client_app_version() {
    std::string version = base::trim(APP_VERSION);
    if (version.empty()) version = base::trim(platform::env_or_empty("MURMO_APP_VERSION"));
    if (version.empty()) version = "0.0.0";
    return version;
}

SupabaseClient::SupabaseClient(SupabaseConfig config, bool use_service_role, std::shared_ptr<platform::HttpClient> http)
    : m_config(std::move(config)), m_use_service_role(use_service_role), m_http(std::move(http)) {
    if (!m_http) m_http = platform::make_http_client();
}

SupabaseConfig SupabaseClient::config_from_env(bool use_service_role,
                                               const std::optional<storage::PublicConfig>& public_config) {
    const storage::PublicConfig built_in = public_config ? *public_config : storage::build_public_config();
    SupabaseConfig config;
    std::string url = base::trim(platform::env_or_empty("SUPABASE_URL"));
    if (url.empty()) url = base::trim(built_in.supabase_url);
    config.url = strip_trailing_slashes(std::move(url));
    config.anon_key = base::trim(platform::env_or_empty("SUPABASE_ANON_KEY"));
    if (config.anon_key.empty()) config.anon_key = base::trim(built_in.supabase_anon_key);
    config.service_role_key = base::trim(platform::env_or_empty("SUPABASE_SERVICE_ROLE_KEY"));
    const std::string timeout = platform::env_or_empty("SUPABASE_TIMEOUT_SECONDS");
    config.timeout_seconds = base::trim(timeout).empty() ? kDefaultTimeoutSeconds : parse_timeout(timeout);

    if (config.url.empty() || config.anon_key.empty()) {
        throw SupabaseError("SUPABASE_URL/SUPABASE_ANON_KEY não configurados");
    }
    if (jwt_role(config.anon_key) == "service_role") {
        throw SupabaseError(
            "SUPABASE_ANON_KEY inválida: chave service_role detectada. Use a anon key pública do projeto.");
    }
    if (use_service_role) {
        if (config.service_role_key.empty()) {
            throw SupabaseError("SUPABASE_SERVICE_ROLE_KEY não configurado para modo service role");
        }
        const std::string role = jwt_role(config.service_role_key);
        if (!role.empty() && role != "service_role") {
            throw SupabaseError("SUPABASE_SERVICE_ROLE_KEY inválida para modo service role");
        }
    }
    return config;
}

std::shared_ptr<SupabaseClient> SupabaseClient::from_env(bool use_service_role,
                                                         std::shared_ptr<platform::HttpClient> http,
                                                         const std::optional<storage::PublicConfig>& built_in) {
    return std::make_shared<SupabaseClient>(config_from_env(use_service_role, built_in), use_service_role,
                                            std::move(http));
}

const std::string& SupabaseClient::api_key() const {
    if (m_use_service_role && !m_config.service_role_key.empty()) return m_config.service_role_key;
    return m_config.anon_key;
}

HeaderList SupabaseClient::headers(const std::string& jwt, const HeaderList& extra) const {
    const std::string bearer = strip_bearer(base::trim(jwt).empty() ? api_key() : jwt);
    HeaderList list{{"apikey", api_key()},
                    {"Authorization", "Bearer " + bearer},
                    {"Content-Type", "application/json"}};
    for (const platform::HttpHeader& header : extra) {
        const auto same = std::find_if(list.begin(), list.end(),
                                       [&](const platform::HttpHeader& h) { return iequals(h.name, header.name); });
        if (same != list.end()) {
            same->value = header.value;
        } else {
            list.push_back(header);
        }
    }
    return list;
}

Json SupabaseClient::request(Call call) {
    platform::HttpRequest http;
    http.method = call.method;
    http.url = m_config.url + call.path;
    char separator = '?';
    for (const auto& [name, value] : call.query) {
        http.url += separator;
        http.url += base::percent_encode(name) + "=" + base::percent_encode(value);
        separator = '&';
    }
    http.headers = headers(call.jwt, call.extra_headers);
    // The server answers a repeat of a request with the same key with the
    // result of the first, so the transport may send such a request again.
    http.replay_safe = std::any_of(http.headers.begin(), http.headers.end(), [](const platform::HttpHeader& h) {
        return iequals(h.name, "Idempotency-Key") && !base::trim(h.value).empty();
    });
    if (call.body) http.body = std::move(*call.body);
    // One value bounds the connection and every wait for answer data; the
    // exchange as a whole has no limit of its own.
    const auto limit = to_ms(call.timeout_seconds.value_or(static_cast<double>(m_config.timeout_seconds)));
    http.connect_timeout = limit;
    http.read_timeout = limit;
    http.timeout = std::chrono::milliseconds(0);

    platform::HttpResponse response;
    try {
        response = m_http->send(http);
    } catch (const platform::HttpError& e) {
        if (e.kind() == platform::HttpError::Kind::read_timeout) throw ReadTimeoutError(e.what());
        throw TransportError(e.what());
    }
    http.body.clear();

    const int status = static_cast<int>(response.status);
    if (status >= 400) {
        Json payload = response.body.empty() ? Json(nullptr) : decode_body(response.body);
        throw SupabaseError("Supabase request falhou: " + std::to_string(status), status, std::move(payload));
    }
    if (response.body.empty()) return nullptr;
    return decode_body(response.body);
}

Json SupabaseClient::auth_login(const std::string& email, const std::string& password) {
    return request({.method = "POST",
                    .path = "/auth/v1/token",
                    .query = {{"grant_type", "password"}},
                    .body = dump_json(Json{{"email", email}, {"password", password}})});
}

Json SupabaseClient::auth_refresh(const std::string& refresh_token) {
    return request({.method = "POST",
                    .path = "/auth/v1/token",
                    .query = {{"grant_type", "refresh_token"}},
                    .body = dump_json(Json{{"refresh_token", refresh_token}})});
}

Json SupabaseClient::auth_get_user(const std::string& access_token) {
    return request({.method = "GET", .path = "/auth/v1/user", .jwt = access_token});
}

Json SupabaseClient::auth_recover(const std::string& email, const std::string& redirect_to) {
    QueryParams query;
    if (!base::trim(redirect_to).empty()) query.emplace_back("redirect_to", redirect_to);
    Json answer = request(
        {.method = "POST", .path = "/auth/v1/recover", .query = std::move(query), .body = dump_json(Json{{"email", email}})});
    if (!answer.is_object()) return Json::object();
    return answer;
}

Json SupabaseClient::table_select(const std::string& table, const std::string& select, const QueryParams& filters,
                                  const std::string& jwt) {
    QueryParams query{{"select", select}};
    query.insert(query.end(), filters.begin(), filters.end());
    return request({.method = "GET", .path = "/rest/v1/" + table, .query = std::move(query), .jwt = jwt});
}

Json SupabaseClient::table_insert(const std::string& table, const Json& payload, const std::string& jwt,
                                  bool return_representation) {
    HeaderList extra;
    if (return_representation) extra.push_back({"Prefer", "return=representation"});
    return request({.method = "POST",
                    .path = "/rest/v1/" + table,
                    .body = dump_json(payload),
                    .jwt = jwt,
                    .extra_headers = std::move(extra)});
}

Json SupabaseClient::table_upsert(const std::string& table, const Json& payload, const std::string& on_conflict,
                                  const std::string& jwt, bool return_representation) {
    std::string prefer = "resolution=merge-duplicates";
    if (return_representation) prefer += ",return=representation";
    return request({.method = "POST",
                    .path = "/rest/v1/" + table,
                    .query = {{"on_conflict", on_conflict}},
                    .body = dump_json(payload),
                    .jwt = jwt,
                    .extra_headers = {{"Prefer", prefer}}});
}

Json SupabaseClient::table_update(const std::string& table, const Json& payload, const QueryParams& filters,
                                  const std::string& jwt, bool return_representation) {
    HeaderList extra;
    if (return_representation) extra.push_back({"Prefer", "return=representation"});
    return request({.method = "PATCH",
                    .path = "/rest/v1/" + table,
                    .query = filters,
                    .body = dump_json(payload),
                    .jwt = jwt,
                    .extra_headers = std::move(extra)});
}

Json SupabaseClient::rpc(const std::string& function_name, const Json& payload, const std::string& jwt) {
    return request({.method = "POST", .path = "/rest/v1/rpc/" + function_name, .body = dump_json(payload), .jwt = jwt});
}

Json SupabaseClient::function_call(const std::string& function_name, const Json& payload, const std::string& jwt,
                                   const HeaderList& extra_headers, std::optional<double> timeout_seconds) {
    return function_call(function_name, SerializedJson{dump_json(payload)}, jwt, extra_headers, timeout_seconds);
}

Json SupabaseClient::function_call(const std::string& function_name, SerializedJson payload, const std::string& jwt,
                                   const HeaderList& extra_headers, std::optional<double> timeout_seconds) {
    HeaderList extra;
    extra.reserve(extra_headers.size() + 1);
    for (const platform::HttpHeader& header : extra_headers) {
        if (!iequals(header.name, "X-App-Version")) extra.push_back(header);
    }
    extra.push_back({"X-App-Version", client_app_version()});
    return request({.method = "POST",
                    .path = "/functions/v1/" + function_name,
                    .body = std::move(payload.text),
                    .jwt = jwt,
                    .extra_headers = std::move(extra),
                    .timeout_seconds = timeout_seconds});
}

} // namespace murmo::backend
