/*
 * Turns the outcome of a backend call into the short text kept as an item's last error. run_call
 * converts exceptions into a CallError, code_for maps that to an ErrorCode, and code_text spells
 * it out. The HTTP status travels separately, in CallError, and has to be given to code_text again
 * to appear in the text.
 */
#include "outbox/outbox_delivery.h"

#include "backend/backend_errors.h"

namespace murmo::outbox::detail {

std::string code_text(ErrorCode code, std::optional<int> status) {
    switch (code) {
        case ErrorCode::login_required: return "login_required";
        // The two 401 codes put the number first in their text, unlike their enumerator names.
        case ErrorCode::login_required_401: return "401_login_required";
        case ErrorCode::offline: return "offline";
        case ErrorCode::offline_refresh: return "offline_refresh";
        case ErrorCode::transient_401: return "401_transient";
        case ErrorCode::timeout: return "timeout";
        case ErrorCode::unexpected: return "unexpected";
        case ErrorCode::upgrade_required: return "upgrade_required";
        // The one code that uses the status: 503 gives "supabase_503", and an error without a
        // status gives "supabase_none".
        case ErrorCode::supabase: return "supabase_" + (status ? std::to_string(*status) : std::string("none"));
    }
    return "unexpected";
}

std::optional<CallError> run_call(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const backend::SupabaseError& e) {
        // Handlers are tried in order, so the read timeout must stay ahead of the general
        // transport error, which would otherwise take it. The last handler lets nothing escape,
        // whatever its type.
        return CallError{CallError::Kind::status, e.status_code()};
    } catch (const backend::ReadTimeoutError&) {
        return CallError{CallError::Kind::read_timeout, std::nullopt};
    } catch (const backend::TransportError&) {
        return CallError{CallError::Kind::transport, std::nullopt};
    } catch (...) {
        return CallError{CallError::Kind::other, std::nullopt};
    }
}

ErrorCode code_for(const CallError& error, bool timeouts_apart) {
    switch (error.kind) {
        case CallError::Kind::status: return ErrorCode::supabase;
        // With timeouts_apart a slow answer becomes "timeout"; without it, "offline", the same as
        // a lost connection.
        case CallError::Kind::read_timeout: return timeouts_apart ? ErrorCode::timeout : ErrorCode::offline;
        case CallError::Kind::transport: return ErrorCode::offline;
        case CallError::Kind::other: return ErrorCode::unexpected;
    }
    return ErrorCode::unexpected;
}

} // namespace murmo::outbox::detail
