#pragma once

// How one delivery to the backend ends: the codes an item's last_error gets
// and the failures a backend call reports.

#include "outbox/outbox_worker.h"

#include <functional>
#include <optional>
#include <string>

namespace murmo::outbox {
namespace detail {

// The codes an item's last_error gets; text only when written.
enum class ErrorCode {
    login_required,       // no usable session before the call
    login_required_401,   // a 401, and the refresh says the session is gone
    offline,              // no connection, or the call was cut off
    offline_refresh,      // a 401, and the refresh could not reach the server
    transient_401,        // a 401 again right after a successful refresh
    timeout,              // no answer in time
    unexpected,           // anything else
    upgrade_required,     // this client is too old for the server
    supabase,             // an error status; followed by the status
};

std::string code_text(ErrorCode code, std::optional<int> status = std::nullopt);

// How a backend call failed.
struct CallError {
    enum class Kind {
        status,        // SupabaseError, with or without a status
        read_timeout,  // ReadTimeoutError
        transport,     // any other TransportError
        other,
    };
    Kind kind = Kind::other;
    std::optional<int> status;

    bool is_status(int wanted) const { return kind == Kind::status && status == wanted; }
};

// Runs the call; nothing when it succeeded.
std::optional<CallError> run_call(const std::function<void()>& call);

// The code a failure is retried with. Events make no difference between a
// slow answer and none at all; recordings do.
ErrorCode code_for(const CallError& error, bool timeouts_apart);

} // namespace detail

struct OutboxWorker::Delivery {
    enum class Result {
        delivered,  // the call succeeded, first or after the refresh
        settled,    // no token, no refresh or a second 401: the item is rescheduled
        failed,     // another failure, see `error`
    };
    Result result = Result::settled;
    detail::CallError error;
    bool after_refresh = false;
    // A 401 whose refresh gave no token (the item is rescheduled).
    bool refresh_failed = false;
    // A 401 again after the refresh (the item is rescheduled).
    bool still_401 = false;
};

} // namespace murmo::outbox
