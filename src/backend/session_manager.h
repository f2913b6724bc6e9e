#pragma once

#include "backend/auth_service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmo::backend {

// A refresh failed for a passing reason (no network, a server error): keep
// the session and try again later. The message is a short reason code.
class OfflineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session is gone: the user has to sign in again. The message is a short
// reason code.
class LoginRequiredError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TokenInfo {
    std::string access_token;
    std::optional<std::int64_t> exp_epoch_seconds;

    // Seconds left at `now`; nothing without a known expiry (or one of 0).
    std::optional<std::int64_t> ttl_seconds(std::int64_t now) const;
};

// Hands out access tokens fresh enough for the next call: refreshes shortly
// before expiry or, when asked, after the server refused a token; lets one
// refresh run at a time; and sorts every refresh failure into OfflineError
// or LoginRequiredError. A bad network never signs the user out.
class SessionManager {
public:
    using Clock = std::function<std::int64_t()>;  // epoch seconds

    explicit SessionManager(std::shared_ptr<AuthService> auth, Clock clock = {});

    TokenInfo get_token_info();
    std::string ensure_fresh_access_token(int min_ttl_seconds = 60);
    // With `ignore_ttl` the refresh endpoint is always called (after a real
    // 401); otherwise a token another thread has just refreshed is returned.
    std::string force_refresh_access_token(bool ignore_ttl = false);

    const std::shared_ptr<AuthService>& auth() const noexcept { return m_auth; }

private:
    std::shared_ptr<AuthService> m_auth;
    Clock m_clock;
    std::mutex m_refresh_lock;
};

} // namespace murmo::backend
