#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

// One field of a multipart/form-data body; a file upload when it has a file name.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{4} << 20;  // 4 MiB

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent as it is. Ignored when `multipart` is not empty.
    std::string body;
    // When not empty the body is multipart/form-data made of these parts.
    std::vector<MultipartPart> multipart;

    // Longest wait for the connection (name lookup included).
    std::chrono::milliseconds connect_timeout{10000};
    // Longest time for the whole exchange; zero means no limit.
    std::chrono::milliseconds timeout{60000};
    // Longest stretch without a single byte moving once connected; zero
    // means no such limit. Whole seconds are what counts.
    std::chrono::milliseconds read_timeout{0};
    bool follow_redirects = false;

    // Whether the request may reach the server twice. When a kept connection
    // closes after the request went out but before any answer, the server
    // may or may not have acted on it; only a replay-safe request is then
    // sent again on a fresh connection, any other ends in HttpError (other).
    // GET and HEAD always are; set it for a request the server recognises
    // when repeated (one with an idempotency key).
    bool replay_safe = false;
    bool is_replay_safe() const { return replay_safe || method == "GET" || method == "HEAD"; }

    // Most bytes of answer body accepted, streamed or kept; a longer answer
    // ends the exchange with HttpError::Kind::too_large. The default is far
    // above any answer the application expects.
    std::size_t max_response_bytes = kDefaultMaxResponseBytes;

    // Streaming: when set, the body of the answer is handed over piece by
    // piece instead of being kept; returning false stops the transfer.
    std::function<bool(std::string_view)> on_body;

    // Called once with the status and headers of the final answer (after
    // any redirects), right before its first body byte; an answer without a
    // body never calls it. Returning false stops the transfer (cancelled),
    // so a download can refuse an error page before writing any of it.
    std::function<bool(long status, const std::vector<HttpHeader>& headers)> on_response_start;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<HttpHeader> headers;

    // The value of the first header of that name, ignoring letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// An exchange that produced no status at all.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        connect,          // no connection (refused, no route, name not found)
        connect_timeout,  // no connection within the connect time-out
        read_timeout,     // connected and request sent, no complete answer in time
        cancelled,        // stopped by shutdown() or by the body receiver
        too_large,        // the body went beyond HttpRequest::max_response_bytes
        other,
    };

    // Why no connection worked or why it broke, where the transport knows
    // more than the kind says.
    enum class Cause {
        unknown,
        refused,         // the address answered and refused the connection
        no_route,        // no network, or no route to the address
        name_not_found,  // the name did not resolve (DNS)
        tls,             // the secure connection failed (certificate, handshake)
        dropped,         // the connection closed before a whole answer came
    };

    // `host` is the server's name as the address gives it (with its port,
    // never with user information); empty when not known.
    HttpError(Kind kind, const std::string& message, std::string host = {}, Cause cause = Cause::unknown)
        : std::runtime_error(message), m_kind(kind), m_cause(cause), m_host(std::move(host)) {}
    Kind kind() const noexcept { return m_kind; }
    Cause cause() const noexcept { return m_cause; }
    const std::string& host() const noexcept { return m_host; }
    bool is_timeout() const noexcept { return m_kind == Kind::connect_timeout || m_kind == Kind::read_timeout; }

private:
    Kind m_kind;
    Cause m_cause;
    std::string m_host;
};

// Blocking HTTP exchanges, safe to use from several threads at once. Each
// call runs on the caller's thread; connections are kept and reused.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Any status is an answer; only a failure to get one throws HttpError.
    virtual HttpResponse send(const HttpRequest& request) = 0;

    // Ends exchanges in progress with HttpError::Kind::cancelled and makes
    // every later one fail the same way at once. Used when the process quits
    // so no thread waits out a slow server.
    virtual void shutdown() = 0;
};

// The client of the process, on libcurl.
std::unique_ptr<HttpClient> make_http_client();

} // namespace murmo::platform
