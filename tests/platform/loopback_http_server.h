#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the transport's tests. It reads
// every request whole (headers and a Content-Length body), records it, and
// lets the test say per request what happens next: an answer on a connection
// that stays open, a close without a single byte of answer, a redirect, or an
// answer held back until the test releases it. Each connection has a thread
// of its own, so held requests do not stop the others. Everything waits in
// short polls and the server stops by itself after kLifetime at the latest.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::test {

class LoopbackHttpServer {
public:
    static constexpr std::chrono::seconds kLifetime{60};

    struct Request {
        std::size_t index = 0;       // in the order the server finished reading them
        std::size_t connection = 0;  // in the order the server accepted them
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    enum class Reply {
        answer,    // 200 with a small JSON body; the connection stays open
        close,     // the connection closes without a byte of answer
        redirect,  // 307 to "/moved" on this server
        hold,      // answered once release() is called
    };
    using Script = std::function<Reply(const Request&)>;

    explicit LoopbackHttpServer(Script script = {}) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_listener);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_accepting.join();
        for (std::thread& t : m_connections) t.join();  // no new ones once accepting ended
        ::close(m_listener);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Whether `count` requests have been read within `within`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds within) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [&] { return m_requests.size() >= count; });
    }
    // Held requests get their answers, and later ones are not held any more.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    bool over() const {
        std::lock_guard lock(m_mutex);
        return m_stopping || std::chrono::steady_clock::now() - m_started > kLifetime;
    }

    // Waits up to 50 ms for `fd` to be readable.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    void accept_loop() {
        std::size_t count = 0;
        while (!over()) {
            if (!readable(m_listener)) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::size_t number = count++;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    // Reads into `buffer` until it holds `wanted` bytes; false when the peer
    // closed first or the server is stopping.
    bool fill(int fd, std::string& buffer, std::size_t wanted) {
        char chunk[16384];
        while (buffer.size() < wanted) {
            if (over()) return false;
            if (!readable(fd)) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next request on the connection, taken off the front of `buffer`.
    bool read_request(int fd, std::string& buffer, Request& request) {
        std::size_t end = buffer.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (!fill(fd, buffer, buffer.size() + 1)) return false;
            end = buffer.find("\r\n\r\n");
        }
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        const auto space = first.find(' ');
        request.method = first.substr(0, space);
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            const auto value_start = line.find_first_not_of(' ', colon + 1);
            request.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
        }
        const auto length = request.headers.find("content-length");
        const std::size_t size = length == request.headers.end() ? 0 : std::stoul(length->second);
        if (!fill(fd, buffer, size)) return false;
        request.body = buffer.substr(0, size);
        buffer.erase(0, size);
        return true;
    }

    static void send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void serve(int fd, std::size_t connection) {
        std::string buffer;
        for (;;) {
            Request request;
            request.connection = connection;
            if (!read_request(fd, buffer, request)) break;
            {
                std::lock_guard lock(m_mutex);
                request.index = m_requests.size();
                m_requests.push_back(request);
            }
            m_changed.notify_all();
            const Reply reply = m_script ? m_script(request) : Reply::answer;
            if (reply == Reply::close) break;
            if (reply == Reply::redirect) {
                send_all(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            if (reply == Reply::hold) {
                std::unique_lock lock(m_mutex);
                const auto deadline = m_started + kLifetime;
                if (!m_changed.wait_until(lock, deadline, [&] { return m_released || m_stopping; }) || m_stopping) {
                    break;
                }
            }
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;  // guarded by m_mutex while accepting
    std::thread m_accepting;
};

} // namespace murmo::test
