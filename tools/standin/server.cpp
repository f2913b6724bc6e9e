#include "server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace murmo::standin {

namespace {

// Worker threads of the HTTP server. Delayed answers each hold one while
// they wait, so there are enough for a test to keep several in flight.
constexpr std::size_t kWorkerThreads = 32;

// An idle kept-alive connection holds its worker this long; short, because
// stopping waits for every worker.
constexpr time_t kKeepAliveSeconds = 1;

// The largest answer body a fault may plan.
constexpr std::uint64_t kMaxFaultBody = std::uint64_t{64} << 20;

}  // namespace

double epoch_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

std::string random_hex(std::size_t bytes) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(engine() & 0xffU);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15U]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15U]);
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xffU));
        }
    }
    if (pending >= 6) return std::nullopt;  // one character too many for whole bytes
    return out;
}

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Client-sent text may be malformed UTF-8; it is shown, never refused.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

Json service_error(std::string_view message, std::string_view type, std::string_view code) {
    Json error = {{"message", message}, {"type", type}};
    if (!code.empty()) error["code"] = code;
    return Json{{"error", error}};
}

Fault parse_fault(const Json& body, const std::vector<std::string>& endpoints) {
    if (!body.is_object()) throw std::invalid_argument("the fault must be a JSON object");
    Fault fault;
    fault.endpoint = "any";
    if (body.contains("endpoint")) {
        const auto& endpoint = body["endpoint"];
        const bool known = endpoint.is_string() &&
                           (endpoint == "any" ||
                            std::find(endpoints.begin(), endpoints.end(), endpoint.get<std::string>()) !=
                                endpoints.end());
        if (!known) throw std::invalid_argument("`endpoint` names no endpoint of this service");
        fault.endpoint = endpoint.get<std::string>();
    }
    if (body.contains("status")) {
        const auto& status = body["status"];
        if (!status.is_number_integer() || status.get<int>() < 0 || status.get<int>() > 599) {
            throw std::invalid_argument("`status` must be 0 or an HTTP status");
        }
        fault.status = status.get<int>();
    }
    if (body.contains("message")) {
        if (!body["message"].is_string()) throw std::invalid_argument("`message` must be a string");
        fault.message = body["message"].get<std::string>();
    }
    if (body.contains("delay_ms")) {
        const auto& delay = body["delay_ms"];
        if (!delay.is_number_integer() || delay.get<int>() < 0) {
            throw std::invalid_argument("`delay_ms` must be a non-negative integer");
        }
        fault.delay_ms = delay.get<int>();
    }
    if (body.contains("count")) {
        const auto& count = body["count"];
        if (!count.is_number_integer() || (count.get<int>() < 1 && count.get<int>() != -1)) {
            throw std::invalid_argument("`count` must be a positive integer or -1");
        }
        fault.count = count.get<int>();
    }
    if (body.contains("body") && body.contains("body_base64")) {
        throw std::invalid_argument("give `body` or `body_base64`, not both");
    }
    if (body.contains("body")) {
        if (!body["body"].is_string()) throw std::invalid_argument("`body` must be a string");
        fault.body = body["body"].get<std::string>();
    }
    if (body.contains("body_base64")) {
        const auto& encoded = body["body_base64"];
        if (encoded.is_string()) fault.body = base64_decode(encoded.get<std::string>());
        if (!fault.body) throw std::invalid_argument("`body_base64` must be a base64 string");
    }
    if (body.contains("repeat")) {
        const auto& repeat = body["repeat"];
        if (!fault.body) throw std::invalid_argument("`repeat` needs a `body`");
        if (!repeat.is_number_integer() || repeat.get<std::int64_t>() < 1 ||
            static_cast<std::uint64_t>(repeat.get<std::int64_t>()) * fault.body->size() > kMaxFaultBody) {
            throw std::invalid_argument("`repeat` must be a positive integer that keeps the body under 64 MiB");
        }
        std::string repeated;
        repeated.reserve(fault.body->size() * repeat.get<std::size_t>());
        for (std::int64_t i = 0; i < repeat.get<std::int64_t>(); ++i) repeated += *fault.body;
        fault.body = std::move(repeated);
    }
    if (body.contains("content_type")) {
        const auto& type = body["content_type"];
        if (!fault.body) throw std::invalid_argument("`content_type` needs a `body`");
        if (!type.is_string()) throw std::invalid_argument("`content_type` must be a string");
        fault.content_type = type.get<std::string>();
    }
    if (fault.body) {
        if (!body.contains("status")) fault.status = 200;
        if (fault.status < 100) throw std::invalid_argument("a fault with a `body` needs an HTTP `status`");
    }
    if (fault.status == 0 && fault.delay_ms == 0) {
        throw std::invalid_argument("a fault needs a `status` or a `delay_ms`");
    }
    return fault;
}

std::uint64_t State::log_open(Json entry) {
    std::lock_guard lock(m_mutex);
    const auto id = m_next_id++;
    entry["status"] = nullptr;
    m_log.push_back({id, std::move(entry)});
    return id;
}

void State::log_close(std::uint64_t id, int status) {
    std::lock_guard lock(m_mutex);
    // The log may have been cleared while the request was being answered;
    // then the entry is gone for good.
    for (auto& item : m_log) {
        if (item.id == id) {
            item.entry["status"] = status;
            return;
        }
    }
}

Json State::log_snapshot() {
    std::lock_guard lock(m_mutex);
    Json out = Json::array();
    for (const auto& item : m_log) out.push_back(item.entry);
    return out;
}

void State::log_clear() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void State::add_fault(const std::string& service, Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back({service, std::move(fault)});
}

void State::clear_faults(const std::string& service) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_faults, [&](const PlannedFault& planned) { return planned.service == service; });
}

std::optional<Fault> State::take_fault(const std::string& service, const std::string& endpoint) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->service != service) continue;
        if (it->fault.endpoint != "any" && it->fault.endpoint != endpoint) continue;
        Fault taken = it->fault;
        if (it->fault.count > 0 && --it->fault.count == 0) m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

void State::reset() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_faults.clear();
}

bool State::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return !m_stop_cv.wait_for(lock, duration, [this] { return m_stopping; });
}

void State::begin_stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop_cv.notify_all();
}

Server::Server() {
    m_http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    m_http.set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this, Nagle plus
    // the client's delayed acknowledgement add ~40 ms to every answer on a
    // kept-alive connection, which no real service shows.
    m_http.set_tcp_nodelay(true);
    // One line per request; header values (the keys among them) never appear.
    m_http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "standin: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    install_control();
}

void Server::add(std::unique_ptr<Service> service) {
    service->install(m_http);
    m_services.push_back(std::move(service));
}

int Server::bind(int port) {
    static const std::string host = "127.0.0.1";
    if (port == 0) return m_http.bind_to_any_port(host);
    return m_http.bind_to_port(host, port) ? port : -1;
}

bool Server::serve() { return m_http.listen_after_bind(); }

void Server::stop() {
    m_state.begin_stop();
    m_http.stop();
}

void Server::install_control() {
    m_http.Get("/_standin/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    m_http.Get("/_standin/requests", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, m_state.log_snapshot());
    });
    m_http.Delete("/_standin/requests", [this](const httplib::Request&, httplib::Response& res) {
        m_state.log_clear();
        reply_json(res, 200, Json{{"ok", true}});
    });
    m_http.Post("/_standin/reset", [this](const httplib::Request&, httplib::Response& res) {
        m_state.reset();
        {
            std::lock_guard lock(m_state.mutex());
            for (const auto& service : m_services) service->reset_locked();
        }
        reply_json(res, 200, Json{{"ok", true}});
    });
}

}  // namespace murmo::standin
