#include "backend/session_manager.h"

#include "backend/jwt.h"
#include "base/logging.h"
#include "base/text.h"


namespace murmo::backend {
namespace {

// A token that lives longer than this needs no refresh from a thread that
// waited for another one's refresh.
constexpr std::int64_t kFreshAfterWaitSeconds = 60;

constexpr auto log = &base::component_logger<"backend.session">;

template <typename Error>
[[noreturn]] void raise_from(const char* reason, const std::exception& cause) {
    log()->warn("Token refresh failed ({}): {}", reason, cause.what());
    std::throw_with_nested(Error(reason));
}

} // namespace

std::optional<std::int64_t> TokenInfo::ttl_seconds(std::int64_t now) const {
    if (!exp_epoch_seconds || *exp_epoch_seconds == 0) return std::nullopt;
    return *exp_epoch_seconds - now;
}

SessionManager::SessionManager(std::shared_ptr<AuthService> auth, Clock clock)
    : m_auth(std::move(auth)), m_clock(clock ? std::move(clock) : Clock(&epoch_seconds_now)) {}

TokenInfo SessionManager::get_token_info() {
    TokenInfo info;
    try {
        info.access_token = m_auth->get_access_token();
    } catch (const std::exception&) {
        info.access_token.clear();
    }
    info.exp_epoch_seconds = decode_jwt_exp(info.access_token);
    return info;
}

std::string SessionManager::ensure_fresh_access_token(int min_ttl_seconds) {
    const TokenInfo info = get_token_info();
    if (info.access_token.empty()) throw LoginRequiredError("missing_access_token");
    const auto ttl = info.ttl_seconds(m_clock());
    if (!ttl) return info.access_token;
    if (*ttl > min_ttl_seconds) return info.access_token;
    return force_refresh_access_token();
}

std::string SessionManager::force_refresh_access_token(bool ignore_ttl) {
    std::lock_guard lock(m_refresh_lock);
    if (!ignore_ttl) {
        const TokenInfo info = get_token_info();
        const auto ttl = info.ttl_seconds(m_clock());
        if (!info.access_token.empty() && ttl && *ttl > kFreshAfterWaitSeconds) return info.access_token;
    }

    AuthSession session;
    try {
        session = m_auth->refresh();
    } catch (const TransportError& e) {
        raise_from<OfflineError>("offline_refresh", e);
    } catch (const SupabaseError& e) {
        const auto status = e.status_code();
        const bool refused = status && (*status == 400 || *status == 401 || *status == 403);
        const bool no_token = !status && std::string_view(e.what()) == "Refresh token ausente";
        if (refused || no_token) raise_from<LoginRequiredError>("refresh_invalid", e);
        raise_from<OfflineError>("refresh_failed", e);
    } catch (const std::exception& e) {
        raise_from<OfflineError>("refresh_failed", e);
    }

    std::string token = base::trim(session.access_token);
    if (token.empty()) {
        try {
            token = m_auth->get_access_token();
        } catch (const std::exception&) {
            token.clear();
        }
    }
    if (token.empty()) throw LoginRequiredError("missing_access_token_after_refresh");
    return token;
}

} // namespace murmo::backend
