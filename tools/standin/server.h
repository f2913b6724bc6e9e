#pragma once

// The shared part of the stand-in: one HTTP server on the loopback address,
// the state every simulated service keeps behind one lock, the request log
// and the control endpoints under /m_standin that tests use to steer it.
// Each simulated service lives in its own file and plugs in as a `Service`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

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

// Sets a JSON body on the answer.
void reply_json(httplib::Response& res, int status, const Json& body);

// The error shape the outside services answer with:
// {"error":{"message":..,"type":..[,"code":..]}}.
Json service_error(std::string_view message, std::string_view type,
                   std::string_view code = {});

// One planned misbehaviour of a service endpoint: the next `count` requests
// (-1: until cleared) wait `delay_ms`, then, when `status` > 0, get that status
// with a server error instead of their normal answer; or, when `body` is set,
// that status (200 unless given) with exactly that body and `content_type`:
// a success that is not one, an HTML page, random bytes, a huge answer.
struct Fault {
    std::string endpoint;  // an endpoint name of the service, or "any"
    int status = 500;
    std::string message = "stand-in fault";
    int delay_ms = 0;
    int count = 1;
    std::optional<std::string> body;
    std::string content_type = "text/plain";
};

// Reads a fault from a control request; `endpoints` are the names the service
// accepts besides "any". Throws std::invalid_argument naming the bad member.
// Members: "endpoint", "status", "message", "delay_ms", "count", and for a
// chosen answer "body" (text) or "body_base64" (any bytes), "repeat" (the body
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

    // Clears the log and every fault.
    void reset();

    // Waits, but returns early (false) once the server is stopping, so that a
    // slow answer never holds up shutdown.
    bool sleep_for(std::chrono::milliseconds duration);
    void begin_stop();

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
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::uint64_t m_next_id = 1;
    std::vector<LogEntry> m_log;
    std::vector<PlannedFault> m_faults;
};

// One simulated outside service.
class Service {
public:
    virtual ~Service() = default;
    // Registers its service endpoints and its own control endpoints.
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

    // Binds to 127.0.0.1 only; port 0 lets the system choose. Returns the
    // bound port, or -1 on failure.
    int bind(int port);
    // Serves until stop(); returns false if serving failed.
    bool serve();
    void stop();

private:
    void install_control();

    State m_state;
    httplib::Server m_http;
    std::vector<std::unique_ptr<Service>> m_services;
};

}  // namespace murmo::standin
