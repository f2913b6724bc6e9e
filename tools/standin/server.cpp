#include "server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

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

// A hanging answer gives up after this long even if nobody releases it.
constexpr auto kLongestHang = std::chrono::minutes(10);

// What a cut-short answer promises and what it actually sends.
constexpr std::string_view kCutShortBody = R"({"message":"this answer never arrives in full","data":{"id":"0)";
constexpr std::size_t kCutShortSent = 16;

// The body of an `invalid_json` fault: an object that stops half-way.
constexpr std::string_view kTruncatedJson = R"({"data":{"id":"5b1f2c3d","text":"isto e)";

FaultKind parse_kind(const Json& value) {
    if (value == "status") return FaultKind::status;
    if (value == "close") return FaultKind::close;
    if (value == "hang") return FaultKind::hang;
    if (value == "invalid_json") return FaultKind::invalid_json;
    throw std::invalid_argument("`kind` must be \"status\", \"close\", \"hang\" or \"invalid_json\"");
}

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

std::string random_uuid() {
    std::string hex = random_hex(16);
    hex[12] = '4';
    // The variant: the top two bits of that digit are 10.
    static const char* variant = "89ab";
    hex[16] = variant[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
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

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto padding = text.find('=');
    if (padding != std::string_view::npos && padding < text.size() - 2) return std::nullopt;
    if (padding == text.size() - 2 && text.back() != '=') return std::nullopt;
    return base64_decode(text);
}

httplib::Params url_query(const httplib::Request& req) {
    httplib::Params params;
    const auto mark = req.target.find('?');
    if (mark != std::string::npos) httplib::detail::parse_query_text(req.target.substr(mark + 1), params);
    return params;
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
    if (body.contains("kind")) fault.kind = parse_kind(body["kind"]);
    if (fault.kind != FaultKind::status) {
        for (const char* member : {"body", "body_base64", "repeat", "content_type"}) {
            if (body.contains(member)) {
                throw std::invalid_argument(std::string("`") + member + "` belongs to faults of the \"status\" kind");
            }
        }
        if (fault.kind == FaultKind::hang && body.contains("status")) {
            throw std::invalid_argument("a hanging fault answers no `status`");
        }
        fault.status = 200;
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
    if (fault.kind == FaultKind::status && fault.status == 0 && fault.delay_ms == 0) {
        throw std::invalid_argument("a fault needs a `status` or a `delay_ms`");
    }
    if ((fault.kind == FaultKind::close || fault.kind == FaultKind::invalid_json) && fault.status < 100) {
        throw std::invalid_argument("this kind of fault needs an HTTP `status`");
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
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_faults, [&](const PlannedFault& planned) { return planned.service == service; });
        ++m_fault_generations[service];
    }
    m_wake_cv.notify_all();
}

std::optional<Fault> State::take_fault(const std::string& service, const std::string& endpoint) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->service != service) continue;
        if (it->fault.endpoint != "any" && it->fault.endpoint != endpoint) continue;
        Fault taken = it->fault;
        taken.service = service;
        taken.generation = m_fault_generations[service];
        if (it->fault.count > 0 && --it->fault.count == 0) m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

void State::reset() {
    {
        std::lock_guard lock(m_mutex);
        m_log.clear();
        m_faults.clear();
        for (auto& [service, generation] : m_fault_generations) ++generation;
        m_fixtures.reset();
    }
    m_wake_cv.notify_all();
}

bool State::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return !m_wake_cv.wait_for(lock, duration, [this] { return m_stopping; });
}

bool State::hang(const Fault& fault, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    const auto released = [&] { return m_fault_generations[fault.service] != fault.generation; };
    m_wake_cv.wait_for(lock, limit, [&] { return m_stopping || released(); });
    return !m_stopping && released();
}

void State::begin_stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake_cv.notify_all();
}

void State::wait_for_stop() {
    std::unique_lock lock(m_mutex);
    m_wake_cv.wait(lock, [this] { return m_stopping; });
}

bool perform_fault(State& state, const Fault& fault, httplib::Response& res,
                   const std::function<Json(int status, std::string_view message)>& error_body) {
    const auto shutting_down = [&] {
        reply_json(res, 503, error_body(503, "the stand-in is shutting down"));
        return true;
    };
    if (fault.delay_ms > 0 && !state.sleep_for(std::chrono::milliseconds(fault.delay_ms))) return shutting_down();
    switch (fault.kind) {
        case FaultKind::status:
            if (fault.status == 0) return false;
            if (fault.body) {
                res.status = fault.status;
                res.set_content(*fault.body, fault.content_type);
            } else {
                reply_json(res, fault.status, error_body(fault.status, fault.message));
            }
            return true;
        case FaultKind::close:
            res.status = fault.status;
            // A provider that gives up part-way makes the server drop the
            // connection with the promised length unmet.
            res.set_content_provider(kCutShortBody.size(), "application/json",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(kCutShortBody.data(), kCutShortSent);
                                         return false;
                                     });
            return true;
        case FaultKind::hang:
            if (state.hang(fault, kLongestHang)) return false;
            return shutting_down();
        case FaultKind::invalid_json:
            res.status = fault.status;
            res.set_content(std::string(kTruncatedJson), "application/json");
            return true;
    }
    return false;
}

Server::Server() : m_identity(make_self_signed_identity()) {
    m_https = std::make_unique<httplib::SSLServer>(m_identity.certificate.get(), m_identity.key.get());
    if (!m_https->is_valid()) throw std::runtime_error("the TLS listener could not be set up");
    configure(m_http);
    configure(*m_https);
}

void Server::configure(httplib::Server& http) {
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this, Nagle plus
    // the client's delayed acknowledgement add ~40 ms to every answer on a
    // kept-alive connection, which no real service shows.
    http.set_tcp_nodelay(true);
    // One line per request; header values (the keys among them) never appear.
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "standin: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    install_control(http);
}

void Server::add(std::unique_ptr<Service> service) {
    service->install(m_http);
    service->install(*m_https);
    m_services.push_back(std::move(service));
}

int Server::bind(int port) {
    static const std::string host = "127.0.0.1";
    const int bound = port == 0 ? m_http.bind_to_any_port(host) : (m_http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return -1;
    m_tls_port = m_https->bind_to_any_port(host);
    return m_tls_port > 0 ? bound : -1;
}

bool Server::serve() {
    struct Listener {
        httplib::Server* http;
        std::atomic<bool> done{false};
        bool served = false;
        std::thread thread;
    };
    std::array<Listener, 2> listeners;
    listeners[0].http = &m_http;
    listeners[1].http = m_https.get();
    for (auto& listener : listeners) {
        listener.thread = std::thread([this, &listener] {
            listener.served = listener.http->listen_after_bind();
            listener.done = true;
            // One listener ending on its own ends the other too.
            m_state.begin_stop();
        });
    }
    m_state.wait_for_stop();
    for (auto& listener : listeners) {
        // stop() does nothing to a listener that has not started yet.
        while (!listener.done && !listener.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!listener.done) listener.http->stop();
        listener.thread.join();
    }
    return listeners[0].served && listeners[1].served;
}

void Server::stop() { m_state.begin_stop(); }

void Server::install_control(httplib::Server& http) {
    http.Get("/_standin/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    http.Get("/_standin/tls", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, Json{{"port", m_tls_port}});
    });
    http.Get("/_standin/requests", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, m_state.log_snapshot());
    });
    http.Delete("/_standin/requests", [this](const httplib::Request&, httplib::Response& res) {
        m_state.log_clear();
        reply_json(res, 200, Json{{"ok", true}});
    });
    http.Post("/_standin/reset", [this](const httplib::Request&, httplib::Response& res) {
        m_state.reset();
        {
            std::lock_guard lock(m_state.mutex());
            for (const auto& service : m_services) service->reset_locked();
        }
        reply_json(res, 200, Json{{"ok", true}});
    });
}

}  // namespace murmo::standin
