#include "core/services/backend_clients.h"

#include "backend/jwt.h"
#include "base/text.h"
#include "core/core_log.h"
#include "storage/settings_keys.h"

namespace murmo::core {
namespace {

bool same_config(const backend::SupabaseConfig& a, const backend::SupabaseConfig& b) {
    return a.url == b.url && a.anon_key == b.anon_key && a.service_role_key == b.service_role_key &&
           a.timeout_seconds == b.timeout_seconds;
}

} // namespace

BackendClients::BackendClients(storage::Settings& settings, std::shared_ptr<platform::HttpClient> http,
                             storage::SecureStore* secure_store, std::optional<storage::PublicConfig> built_in)
    : m_settings(settings), m_http(std::move(http)), m_secure_store(secure_store), m_built_in(std::move(built_in)) {}

void BackendClients::rebuild() {
    try {
        backend::SupabaseConfig config = backend::SupabaseClient::config_from_env(false, m_built_in);
        {
            std::lock_guard lock(m_lock);
            // Kept as they are: a second client for the same backend would
            // leave the session manager refreshing through the old one.
            if (m_client && same_config(m_client->config(), config)) {
                m_config_error.clear();
                log()->info("Supabase backend configured");
                return;
            }
        }
        auto client = std::make_shared<backend::SupabaseClient>(std::move(config), false, m_http);
        auto auth = std::make_shared<backend::AuthService>(client, &m_settings, m_secure_store);
        auto edge = std::make_shared<backend::EdgeTranscribeService>(client);
        {
            std::lock_guard lock(m_lock);
            m_client = std::move(client);
            m_auth = std::move(auth);
            m_edge = std::move(edge);
            m_session.reset();
            m_events.reset();
            m_config_error.clear();
        }
        log()->info("Supabase backend configured");
    } catch (const std::exception& e) {
        log()->warn("Supabase backend not configured: {}", e.what());
        std::lock_guard lock(m_lock);
        m_config_error = e.what();
        m_client.reset();
        m_auth.reset();
        m_edge.reset();
        m_session.reset();
        m_events.reset();
    }
}

bool BackendClients::configured() const {
    std::lock_guard lock(m_lock);
    return m_client != nullptr;
}

std::string BackendClients::configuration_error() const {
    std::lock_guard lock(m_lock);
    return m_config_error;
}

std::shared_ptr<backend::SupabaseClient> BackendClients::client() const {
    std::lock_guard lock(m_lock);
    return m_client;
}

std::shared_ptr<backend::AuthService> BackendClients::auth_service() const {
    std::lock_guard lock(m_lock);
    return m_auth;
}

std::shared_ptr<backend::EdgeTranscribeService> BackendClients::edge_transcriber() const {
    std::lock_guard lock(m_lock);
    return m_edge;
}

std::shared_ptr<backend::SessionManager> BackendClients::session_manager() {
    std::lock_guard lock(m_lock);
    if (!m_session && m_auth) m_session = std::make_shared<backend::SessionManager>(m_auth);
    return m_session;
}

std::shared_ptr<backend::ClientEventsRepo> BackendClients::client_events_repo() {
    std::lock_guard lock(m_lock);
    if (!m_events && m_client) m_events = std::make_shared<backend::ClientEventsRepo>(m_client);
    return m_events;
}

std::string BackendClients::access_token() const {
    const auto auth = auth_service();
    if (!auth) return {};
    try {
        return backend::strip_bearer(auth->get_access_token());
    } catch (const std::exception&) {
        return {};
    }
}

std::string BackendClients::signed_in_account() const {
    if (const auto claims = backend::jwt_claims(access_token()); claims && claims->is_object()) {
        const auto sub = claims->find("sub");
        if (sub != claims->end() && sub->is_string() && !base::trim(sub->get<std::string>()).empty()) {
            return base::trim(sub->get<std::string>());
        }
    }
    const std::string marker = m_settings.get(storage::key::auth_token);
    if (marker.rfind("supabase:", 0) == 0) return base::trim(std::string_view(marker).substr(marker.find(':') + 1));
    return {};
}

std::string BackendClients::current_user_id() const {
    const std::string marker = m_settings.get(storage::key::auth_token);
    if (marker.rfind("supabase:", 0) == 0) return base::trim(std::string_view(marker).substr(marker.find(':') + 1));
    const auto auth = auth_service();
    if (!auth) return {};
    try {
        const backend::Json user = auth->get_current_user();
        if (!user.is_object()) return {};
        const auto text = [](const backend::Json& object) -> std::string {
            const auto id = object.find("id");
            return id != object.end() && id->is_string() ? base::trim(id->get<std::string>()) : std::string();
        };
        std::string id = text(user);
        if (id.empty()) {
            const auto nested = user.find("user");
            if (nested != user.end() && nested->is_object()) id = text(*nested);
        }
        return id;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace murmo::core
