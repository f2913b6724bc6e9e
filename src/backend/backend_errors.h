#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace murmo::backend {

using Json = nlohmann::ordered_json;

// A backend call answered with a status of 400 or more, or refused by a local
// check before anything was sent (no status then). The payload is the decoded
// error body, its raw text when it was not JSON, or null.
class SupabaseError : public std::runtime_error {
public:
    explicit SupabaseError(const std::string& message, std::optional<int> status_code = std::nullopt,
                           Json payload = nullptr)
        : std::runtime_error(message), m_status_code(status_code), m_payload(std::move(payload)) {}

    std::optional<int> status_code() const noexcept { return m_status_code; }
    const Json& payload() const noexcept { return m_payload; }

private:
    std::optional<int> m_status_code;
    Json m_payload;
};

// An exchange that produced no status: no connection, a refused or reset
// one, a name or certificate problem, an answer cut off or too large.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request went out on an open connection and no answer came in time.
class ReadTimeoutError : public TransportError {
public:
    using TransportError::TransportError;
};

// The kind of a failure, for log lines and telemetry that must not carry its
// text: "ReadTimeoutError", "TransportError", "SupabaseError 401", ...
inline std::string failure_kind(const std::exception& e) {
    if (dynamic_cast<const ReadTimeoutError*>(&e) != nullptr) return "ReadTimeoutError";
    if (dynamic_cast<const TransportError*>(&e) != nullptr) return "TransportError";
    if (const auto* error = dynamic_cast<const SupabaseError*>(&e)) {
        return error->status_code() ? "SupabaseError " + std::to_string(*error->status_code()) : "SupabaseError";
    }
    return "exception";
}

} // namespace murmo::backend
