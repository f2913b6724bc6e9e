#pragma once

// The shared part of the stand-in: one HTTP server on the loopback address
// (and the same endpoints over TLS on a second port), the state every
// simulated service keeps behind one lock, the request log and the control
// endpoints under /_standin that tests use to steer it. Each simulated
// service lives in its own file and plugs in as a `Service`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "speech_fixtures.h"
#include "tls.h"

namespace murmo::standin {

using Json = nlohmann::json;

// Seconds since the epoch, with the fraction.
double epoch_seconds();

// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The bytes of standard base64 text (padding optional); nothing when it is not.
std::optional<std::string> base64_decode(std::string_view text);
// The same, but only in the canonical form: padded to a multiple of four,
// no white space.
std::optional<std::string> base64_decode_strict(std::string_view text);

// The parameters of the URL's query only (httplib mixes in form fields).
httplib::Params url_query(const httplib::Request& req);

// Sets a JSON body on the answer.
void reply_json(httplib::Response& res, int status, const Json& body);

// The error shape the outside services answer with:
// {"error":{"message":..,"type":..[,"code":..]}}.
Json service_error(std::string_view message, std::string_view type,
                   std::string_view code = {});

// A random version-4 UUID in canonical lower-case text.
std::string random_uuid();

// What a planned fault does once its delay has passed.
enum class FaultKind {
    status,        // answers `status` with a server error, or with the chosen body
    close,         // promises a longer body than it sends, then drops the connection
    hang,          // never answers, until the faults are cleared or the server stops
    invalid_json,  // answers `status` (200) as JSON with a body cut short
};

// One planned misbehaviour of a service endpoint: the next `count` requests
// (-1: until cleared) wait `delay_ms`, then act by `kind`. For the `status`
// kind: when `status` > 0 they get that status with a server error instead of
// their normal answer; or, when `body` is set, that status (200 unless given)
// with exactly that body and `content_type`: a success that is not one, an
// HTML page, random bytes, a huge answer.
struct Fault {
    std::string endpoint;  // an endpoint name of the service, or "any"
    FaultKind kind = FaultKind::status;
    int status = 500;
    std::string message = "stand-in fault";
    int delay_ms = 0;
    int count = 1;
    std::optional<std::string> body;
    std::string content_type = "text/plain";
    // Set when taken: the service it was planned for, and how often that
    // service's faults had been cleared by then (see State::hang).
    std::string service;
    std::uint64_t generation = 0;
};

// Reads a fault from a control request; `endpoints` are the names the service
// accepts besides "any". Throws std::invalid_argument naming the bad member.
// Members: "endpoint", "kind" ("status", "close", "hang", "invalid_json"),
// "status", "message", "delay_ms", "count", and for a chosen answer of the
// `status` kind "body" (text) or "body_base64" (any bytes), "repeat" (the body
// that many times over, for large answers) and "content_type".
Fault parse_fault(const Json& body, const std::vector<std::string>& endpoints);

// Everything the services share. One mutex guards all of it, including the
// services' own tables (they lock `mutex()` around every access).
class State {
public:
    std::mutex& mutex() { return m_mutex; }

    // Request log. An entry is visible from the moment the request arrives,
    // with "status": null until it is answered.
    std::uint64_t log_open(Json entry);
    void log_close(std::uint64_t id, int status);
    Json log_snapshot();
    void log_clear();

    void add_fault(const std::string& service, Fault fault);
    void clear_faults(const std::string& service);
    // The first fault planned for that endpoint of the service, used up by one.
    std::optional<Fault> take_fault(const std::string& service, const std::string& endpoint);

    // The transcripts and corrections of the speech services. Guarded by the
    // mutex like everything else here.
    SpeechFixtures& fixtures() { return m_fixtures; }

    // Clears the log, every fault and the speech fixtures.
    void reset();

    // Waits, but returns early (false) once the server is stopping, so that a
    // slow answer never holds up shutdown.
    bool sleep_for(std::chrono::milliseconds duration);
    // Waits for a hanging fault to be released: true when the faults of its
    // service were cleared (or everything reset) since it was taken, false
    // when the server is stopping or `limit` has passed.
    bool hang(const Fault& fault, std::chrono::milliseconds limit);
    void begin_stop();
    // Returns once begin_stop() has been called.
    void wait_for_stop();

private:
    struct LogEntry {
        std::uint64_t id;
        Json entry;
    };
    struct PlannedFault {
        std::string service;
        Fault fault;
    };

    std::mutex m_mutex;
    // Wakes sleepers on stopping and hangs on the clearing of faults.
    std::condition_variable m_wake_cv;
    bool m_stopping = false;
    std::uint64_t m_next_id = 1;
    std::map<std::string, std::uint64_t> m_fault_generations;  // by service
    std::vector<LogEntry> m_log;
    std::vector<PlannedFault> m_faults;
    SpeechFixtures m_fixtures;
};

// Carries out a fault taken from the state: waits its delay, then acts by its
// kind, building error bodies with `error_body(status, message)`. True when it
// answered the request; false when the request is to get its normal answer
// after all (a mere delay, or a hang released by clearing the faults).
bool perform_fault(State& state, const Fault& fault, httplib::Response& res,
                   const std::function<Json(int status, std::string_view message)>& error_body);

// One simulated outside service.
class Service {
public:
    virtual ~Service() = default;
    // Registers its service endpoints and its own control endpoints. Called
    // once for the plain listener and once for the TLS one.
    virtual void install(httplib::Server& http) = 0;
    // Restores its tables to the start state. Called with the state lock held.
    virtual void reset_locked() = 0;
};

class Server {
public:
    Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    State& state() { return m_state; }
    void add(std::unique_ptr<Service> service);

    // Binds the plain listener and the TLS one to 127.0.0.1 only; port 0
    // lets the system choose (the TLS port is always chosen by the system).
    // Returns the bound plain port, or -1 on failure.
    int bind(int port);
    int tls_port() const { return m_tls_port; }
    // Serves on both until stop(); returns false if serving failed.
    bool serve();
    // May be called from any thread, also before serve().
    void stop();

private:
    void configure(httplib::Server& http);
    void install_control(httplib::Server& http);

    State m_state;
    TlsIdentity m_identity;
    httplib::Server m_http;
    std::unique_ptr<httplib::SSLServer> m_https;
    int m_tls_port = -1;
    std::vector<std::unique_ptr<Service>> m_services;
};

}  // namespace murmo::standin
