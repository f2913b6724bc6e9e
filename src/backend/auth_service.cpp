/*
 * Signs the user in and out against the Auth service and keeps the resulting tokens. Login and
 * refresh take the same path: the client's JSON answer goes through parse_auth_session, then
 * persist_session puts the tokens in the memory caches, the secret store and last the settings.
 * Readers try the cache first and turn to the secret store when it is empty. m_cache_lock covers
 * only the two cached strings and is not held during store or network calls.
 */
#include "backend/auth_service.h"

#include "backend/jwt.h"
#include "base/logging.h"
#include "base/text.h"
#include "storage/settings_keys.h"

#include <algorithm>

namespace murmo::backend {
namespace {

namespace key = storage::key;

constexpr auto log = &base::component_logger<"backend.auth">;

// A missing or mistyped member yields a shared empty object, so lookups can be chained without
// null checks. Otherwise the reference points into `parent` and must not outlive it.
const Json& member_object(const Json& parent, const char* name) {
    static const Json kEmpty = Json::object();
    const auto it = parent.find(name);
    return it != parent.end() && it->is_object() ? *it : kEmpty;
}

// The text of a member, "" when it is absent, null or not text.
std::string text_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string first_text(const Json& primary, const Json& fallback, const char* name) {
    std::string value = text_member(primary, name);
    return value.empty() ? text_member(fallback, name) : value;
}

// Fractions are cut toward zero, 3599.9 giving 3599; a number sent as text gives 0.
long long whole(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) return static_cast<long long>(value.get<double>());
    return 0;
}

} // namespace

AuthSession parse_auth_session(const Json& answer) {
    if (!answer.is_object()) throw std::runtime_error("Unexpected Auth answer: not an object");
    const Json& session = member_object(answer, "session");
    const Json* user = &member_object(answer, "user");
    if (user->empty()) user = &member_object(session, "user");

    AuthSession parsed;
    parsed.access_token = first_text(answer, session, "access_token");
    parsed.refresh_token = first_text(answer, session, "refresh_token");
    parsed.user_id = text_member(*user, "id");
    parsed.email = text_member(*user, "email");
    const auto expires = answer.find("expires_in");
    if (expires != answer.end() && !expires->is_null()) {
        parsed.expires_in = whole(*expires);
    } else if (const auto nested = session.find("expires_in"); nested != session.end()) {
        parsed.expires_in = whole(*nested);
    }
    return parsed;
}

AuthService::AuthService(std::shared_ptr<SupabaseClient> client, storage::Settings* settings,
                         storage::SecureStore* secure_store)
    : m_client(std::move(client)),
      m_settings(settings),
      m_secure_store(secure_store != nullptr ? secure_store : &storage::get_secure_store()) {
    // A store that cannot be read leaves the cache empty, which makes the getters try the store
    // again later. Each token has its own try, so failing to read one does not lose the other.
    try {
        m_access_token = base::trim(m_secure_store->get_access_token());
    } catch (const std::exception&) {
        m_access_token.clear();
    }
    try {
        m_refresh_token = base::trim(m_secure_store->get_refresh_token());
    } catch (const std::exception&) {
        m_refresh_token.clear();
    }
}

std::string AuthService::cached_access() {
    std::lock_guard lock(m_cache_lock);
    return m_access_token;
}

std::string AuthService::cached_refresh() {
    std::lock_guard lock(m_cache_lock);
    return m_refresh_token;
}

void AuthService::set_caches(std::string access, std::string refresh) {
    std::lock_guard lock(m_cache_lock);
    m_access_token = std::move(access);
    m_refresh_token = std::move(refresh);
}

AuthSession AuthService::login(const std::string& email, const std::string& password, bool remember_me) {
    AuthSession session = parse_auth_session(m_client->auth_login(email, password));
    persist_session(session, remember_me);
    return session;
}

AuthSession AuthService::refresh(const std::string& refresh_token) {
    std::string token = base::trim(refresh_token);
    if (token.empty()) token = base::trim(get_refresh_token());
    // SessionManager::force_refresh_access_token compares this text, with no status set, to tell a
    // missing token from a passing failure. Changing it only here would turn LoginRequiredError
    // into OfflineError.
    if (token.empty()) throw SupabaseError("Refresh token ausente");
    AuthSession session = parse_auth_session(m_client->auth_refresh(token));
    // Refreshing keeps the choice made at sign-in, read back from the settings. Without settings
    // it is false, and persist_session then deletes the stored tokens.
    const bool remember_me = m_settings != nullptr && m_settings->get(key::remember_me);
    persist_session(session, remember_me);
    return session;
}

// The settings are written only after the secret store has accepted everything, so a failed store
// write never leaves them naming the new user.
void AuthService::persist_session(const AuthSession& session, bool remember_me) {
    const std::string access = strip_bearer(session.access_token);
    const std::string refresh = strip_bearer(session.refresh_token);
    set_caches(access, refresh);

    try {
        if (remember_me) {
            m_secure_store->set_access_token(access);
            m_secure_store->set_refresh_token(refresh);
        } else {
            // Tokens of an earlier remembered session would otherwise be picked up at the next
            // start.
            m_secure_store->delete_access_token();
            m_secure_store->delete_refresh_token();
        }
        m_secure_store->set_session_meta(Json{{"user_id", session.user_id},
                                              {"email", session.email},
                                              {"remember_me", remember_me},
                                              {"updated_at", epoch_seconds_now()}});
    } catch (const std::exception& e) {
        // The caches were filled above, so they are emptied again: the new tokens must not stay in
        // use while the caller is told to sign in again.
        set_caches({}, {});
        log()->error("Could not keep the session in the secret store: {}", e.what());
        throw SupabaseError("Falha ao proteger sessão local. Faça login novamente.");
    }

    if (m_settings != nullptr) {
        m_settings->set(key::auth_token, session.user_id.empty() ? std::string() : "supabase:" + session.user_id);
        m_settings->set(key::user_email, session.email);
        m_settings->set(key::remember_me, remember_me);
        m_settings->save();
    }
    AuthSession stored = session;
    stored.access_token = access;
    stored.refresh_token = refresh;
    log_persisted(stored);
}

void AuthService::log_persisted(const AuthSession& session) {
    try {
        const bool remembered =
            m_settings != nullptr ? m_settings->get(key::remember_me) : false;
        // Stays empty when the token has no readable expiry. An expiry of 1000 logged at 940 gives
        // "60"; an expired token gives a negative number.
        std::string ttl;
        if (const auto exp = decode_jwt_exp(session.access_token)) ttl = std::to_string(*exp - epoch_seconds_now());
        // Only lengths and the dot count describe the tokens, never their text. A signed JWT has
        // two dots, so another count hints at a damaged value.
        log()->info("Auth session persisted: user_id={} remember_me={} access_len={} access_dots={} refresh_len={} ttl_s={}",
                    session.user_id, remembered, session.access_token.size(),
                    std::count(session.access_token.begin(), session.access_token.end(), '.'),
                    session.refresh_token.size(), ttl);
    } catch (const std::exception& e) {
        // A diagnostic line never fails a sign-in.
        log()->debug("Auth session persisted (details unavailable: {})", e.what());
    }
}

void AuthService::request_password_reset(const std::string& email, const std::string& redirect_to) {
    const std::string address = base::trim(email);
    if (address.empty()) throw std::invalid_argument("E-mail é obrigatório para recuperar senha.");
    m_client->auth_recover(address, redirect_to);
}

Json AuthService::get_current_user() {
    const std::string token = get_access_token();
    if (token.empty()) throw SupabaseError("Sessão não encontrada");
    return m_client->auth_get_user(token);
}

// Works on local state only, with no call to the backend. A secret store failure is logged and the
// settings are still cleared.
void AuthService::logout(bool keep_email) {
    set_caches({}, {});
    try {
        m_secure_store->clear_session_tokens();
    } catch (const std::exception& e) {
        log()->warn("Could not clear the stored session: {}", e.what());
    }
    if (m_settings == nullptr) return;
    const std::string email = base::trim(m_settings->get(key::user_email));
    const bool remembered = m_settings->get(key::remember_me);
    m_settings->set(key::auth_token, "");
    if (!(keep_email && remembered && !email.empty())) m_settings->set(key::user_email, "");
    m_settings->set(key::remember_me, false);
    m_settings->save();
}

// Tells only that a token is held, which may have expired. An unreadable secret store makes it
// throw, through get_access_token.
bool AuthService::is_authenticated() {
    return !get_access_token().empty();
}

std::string AuthService::get_access_token() {
    if (std::string token = cached_access(); !token.empty()) return token;
    std::string stored;
    try {
        // The store is read outside the lock so a slow read does not block other threads; that is
        // why the cache is tested again below.
        stored = base::trim(m_secure_store->get_access_token());
    } catch (const std::exception&) {
        throw SupabaseError("Sessão indisponível. Faça login novamente.");
    }
    std::lock_guard lock(m_cache_lock);
    // A sign-in on another thread meanwhile wins over what was stored.
    if (m_access_token.empty()) m_access_token = std::move(stored);
    return m_access_token;
}

std::string AuthService::get_refresh_token() {
    if (std::string token = cached_refresh(); !token.empty()) return token;
    std::string stored;
    try {
        stored = base::trim(m_secure_store->get_refresh_token());
    } catch (const std::exception&) {
        // Nothing is cached here, so the next call tries the store again; refresh turns the empty
        // result into its missing-token error.
        return {};
    }
    std::lock_guard lock(m_cache_lock);
    if (m_refresh_token.empty()) m_refresh_token = std::move(stored);
    return m_refresh_token;
}

} // namespace murmo::backend
