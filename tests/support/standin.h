#pragma once

// Starts the stand-in server for the outside services (murmo_standin) as a
// child process on the loopback address, and steers it through its control
// endpoints. A target using it calls murmo_use_standin() in CMake.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef MURMO_STANDIN_EXECUTABLE
#error "MURMO_STANDIN_EXECUTABLE must name the murmo_standin program (see murmo_use_standin in CMake)"
#endif

extern char** environ;

namespace murmo::test {

// Lower-case hexadecimal SHA-256, as the stand-in reports digests.
inline std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15U]);
    }
    return out;
}

class Standin {
public:
    static constexpr const char* kGroqKey = "gsk_standin_test";

    // Starts the server and waits (10 s at most) for the line telling its
    // address. Throws std::runtime_error with whatever it printed otherwise.
    explicit Standin(std::vector<std::string> extra_args = {}) {
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
            close_fds({out[0], out[1], in[0], in[1]});
            throw std::runtime_error(std::string("stand-in: pipe failed: ") + std::strerror(errno));
        }

        std::vector<std::string> args = {MURMO_STANDIN_EXECUTABLE, "--exit-on-stdin-eof"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        // The child gets the read end of one pipe as stdin and the write end
        // of the other as stdout; every other end closes on exec. Our write
        // end of its stdin is what keeps it alive: if this process dies the
        // server sees end-of-file and exits.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Whatever this process blocks or ignores, the server must still hear
        // the signals that stop it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close_fds({out[1], in[0]});
        m_stdin = in[1];
        if (spawned != 0) {
            m_pid = -1;
            close_fds({out[0]});
            close_stdin();
            throw std::runtime_error(std::string("stand-in: could not start ") + argv[0] + ": " +
                                     std::strerror(spawned));
        }

        const std::string line = read_line(out[0], std::chrono::seconds(10));
        close_fds({out[0]});
        static const std::string prefix = "MURMO_STANDIN LISTENING ";
        const auto colon = line.rfind(':');
        if (line.rfind(prefix, 0) == 0 && colon != std::string::npos && colon > prefix.size()) {
            m_host = line.substr(prefix.size(), colon - prefix.size());
            try {
                m_port = std::stoi(line.substr(colon + 1));
            } catch (const std::exception&) {
                m_port = 0;
            }
        }
        if (m_port <= 0) {
            stop();
            throw std::runtime_error("stand-in did not report its address; it printed: '" + line + "'");
        }
    }

    ~Standin() { stop(); }
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    int port() const { return m_port; }
    // The address it reported listening on.
    const std::string& host() const { return m_host; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string groq_base_url() const { return base_url() + "/openai/v1"; }
    // The same API as a keyless server on this machine answers it.
    std::string local_base_url() const { return base_url() + "/local/v1"; }
    // The backend's paths (/auth/v1, /rest/v1, /functions/v1) start at the root.
    std::string backend_url() const { return base_url(); }
    // The same endpoints over TLS with a self-signed certificate.
    std::string https_base_url() {
        if (!m_tls_port) m_tls_port = get("/_standin/tls").at("port").get<int>();
        return "https://127.0.0.1:" + std::to_string(*m_tls_port);
    }

    void set_transcripts(const nlohmann::json& body) { post("/_standin/groq/transcripts", body); }
    void set_corrections(const nlohmann::json& body) { post("/_standin/groq/corrections", body); }
    void add_fault(const nlohmann::json& body) { post("/_standin/groq/fault", body); }
    void clear_faults() { check(client().Delete("/_standin/groq/fault"), "DELETE /_standin/groq/fault"); }
    nlohmann::json requests() const {
        auto cli = client();
        return nlohmann::json::parse(check(cli.Get("/_standin/requests"), "GET /_standin/requests"));
    }
    void clear_requests() { check(client().Delete("/_standin/requests"), "DELETE /_standin/requests"); }
    // Clears the log, the faults, the speech fixtures, all of the backend
    // (users, settings, tables, issued tokens; the keys stay) and all of the
    // releases (repositories, files, delivery plans, the rate limit).
    void reset() { post("/_standin/reset", nlohmann::json::object()); }

    // --- the backend ---

    // {"anon_key", "service_role_key", "jwt_secret"}: fixed for the run.
    nlohmann::json backend_keys() {
        if (!m_backend_keys) m_backend_keys = get("/_standin/backend/keys");
        return *m_backend_keys;
    }
    std::string anon_key() { return backend_keys().at("anon_key").get<std::string>(); }
    // Replaces the accounts: an array of {"email", "password", "id"}.
    void set_backend_users(const nlohmann::json& users) { post("/_standin/backend/users", users); }
    // Any of "access_token_lifetime_s" (3600), "min_app_version" (a version
    // text, or null for none) and "correction_pending" (false); the others
    // keep their values.
    // Where the backend's function calls go: the functions' own server
    // (an http:// base address) instead of the built-in simulation.
    void set_functions_upstream(const std::string& url) {
        post("/_standin/backend/functions", {{"upstream", url.empty() ? nlohmann::json() : nlohmann::json(url)}});
    }
    void set_backend_config(const nlohmann::json& config) { post("/_standin/backend/config", config); }
    // A session for that account as sign-in would give it, but with an access
    // token living `lifetime_s` seconds (negative: expired already):
    // {"access_token", "refresh_token", ...}.
    nlohmann::json issue_tokens(const std::string& email, int lifetime_s) {
        return post("/_standin/backend/tokens", {{"email", email}, {"lifetime_s", lifetime_s}});
    }
    // Ends every session of that account: its refresh tokens stop working.
    void revoke_sessions(const std::string& email) { post("/_standin/backend/revoke", {{"email", email}}); }
    // {"endpoint": "token" | "user" | "recover" | "client_events" |
    // "support_tickets" | "transcribe" | "transcribe_stream" |
    // "transcribe_postprocess" | "any", "kind": "status" | "close" | "hang" |
    // "invalid_json", "status", "body", "content_type", "delay_ms", "count"}.
    void add_backend_fault(const nlohmann::json& fault) { post("/_standin/backend/fault", fault); }
    void clear_backend_faults() {
        check(client().Delete("/_standin/backend/fault"), "DELETE /_standin/backend/fault");
    }
    // The stored rows of "client_events", "support_tickets", "transcriptions"
    // or "password_recoveries", oldest first.
    nlohmann::json backend_rows(const std::string& table) { return get("/_standin/backend/rows/" + table); }
    // The request log's entries of the backend.
    nlohmann::json backend_requests() const {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& entry : requests()) {
            if (entry.value("service", "") == "backend") out.push_back(entry);
        }
        return out;
    }
    // --- GitHub's releases ---

    // The API's paths (/repos/...) and the download addresses start at the root.
    std::string releases_api_url() const { return base_url(); }
    // Stores the bytes as a file for assets to point at:
    // {"id", "size", "sha256"}.
    nlohmann::json add_release_file(const std::string& bytes) {
        auto cli = client();
        cli.set_read_timeout(std::chrono::seconds(120));
        cli.set_write_timeout(std::chrono::seconds(120));
        return nlohmann::json::parse(check(cli.Post("/_standin/releases/files", bytes, "application/octet-stream"),
                                           "POST /_standin/releases/files"));
    }
    // The same for a file on disk (an absolute path), read whenever it is
    // downloaded.
    nlohmann::json add_release_file_from_path(const std::string& path) {
        auto cli = client();
        cli.set_read_timeout(std::chrono::seconds(120));
        const std::string target = "/_standin/releases/files/from-path";
        return nlohmann::json::parse(check(cli.Post(target.c_str(), nlohmann::json({{"path", path}}).dump(),
                                                    "application/json"),
                                           "POST " + target));
    }
    // Replaces the repository's releases, newest first: an array of
    // {"tag_name", "name", "draft", "prerelease", "body", "published_at",
    // "assets": [{"name", "file", "size", "digest", "content_type", "label"}]}.
    // Returns {"releases": [...]} as the API shows them, with their ids.
    nlohmann::json set_releases(const std::string& owner, const std::string& repo, const nlohmann::json& releases) {
        return post("/_standin/releases/repos/" + owner + "/" + repo, {{"releases", releases}});
    }
    // Plans the next `count` object downloads (-1: until cleared):
    // {"chunked", "bytes_per_second", "cut_after_bytes", "count"}.
    void set_release_delivery(const nlohmann::json& plan) { post("/_standin/releases/delivery", plan); }
    void clear_release_delivery() {
        check(client().Delete("/_standin/releases/delivery"), "DELETE /_standin/releases/delivery");
    }
    // {"endpoint": "latest" | "list" | "download" | "object" | "any", ...} as
    // for the other services.
    void add_releases_fault(const nlohmann::json& fault) { post("/_standin/releases/fault", fault); }
    void clear_releases_faults() {
        check(client().Delete("/_standin/releases/fault"), "DELETE /_standin/releases/fault");
    }
    // {"rate_limit": N}: the API answers N more requests this hour, then
    // refuses them; null: no limit (the default).
    void set_releases_config(const nlohmann::json& config) { post("/_standin/releases/config", config); }
    // The request log's entries of the releases.
    nlohmann::json releases_requests() const {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& entry : requests()) {
            if (entry.value("service", "") == "releases") out.push_back(entry);
        }
        return out;
    }

    // What the request log shows instead of a secret.
    static std::string fingerprint(std::string_view value) { return "sha256:" + sha256_hex(value).substr(0, 16); }

    // Closes the server's standard input, which makes it exit on its own.
    void close_stdin() {
        close_fds({m_stdin});
        m_stdin = -1;
    }

    // Asks the server to stop (SIGTERM), kills it after 5 s, and reaps it.
    // Returns its exit code, or 128 + the signal that ended it. Repeated
    // calls return the same value.
    int stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            close_stdin();
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            pid_t reaped = 0;
            while ((reaped = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (reaped == 0) {
                ::kill(m_pid, SIGKILL);
                reaped = ::waitpid(m_pid, &status, 0);
            }
            if (reaped == m_pid) {
                m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            m_pid = -1;
        }
        close_stdin();
        return m_exit_status;
    }

private:
    static void close_fds(std::initializer_list<int> fds) {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }

    static std::string read_line(int fd, std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return text;
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return text;
            char c = 0;
            const auto n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return text;
            text.push_back(c);
        }
    }

    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_connection_timeout(std::chrono::seconds(5));
        cli.set_read_timeout(std::chrono::seconds(10));
        return cli;
    }

    static std::string check(const httplib::Result& result, const std::string& what) {
        if (!result) throw std::runtime_error("stand-in " + what + ": " + httplib::to_string(result.error()));
        if (result->status < 200 || result->status >= 300) {
            throw std::runtime_error("stand-in " + what + ": status " + std::to_string(result->status) + ": " +
                                     result->body);
        }
        return result->body;
    }

    nlohmann::json post(const std::string& path, const nlohmann::json& body) {
        const auto text = check(client().Post(path.c_str(), body.dump(), "application/json"), "POST " + path);
        return nlohmann::json::parse(text, nullptr, false);
    }

    nlohmann::json get(const std::string& path) const {
        auto cli = client();
        return nlohmann::json::parse(check(cli.Get(path.c_str()), "GET " + path));
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::string m_host;
    int m_exit_status = -1;
    std::optional<int> m_tls_port;
    std::optional<nlohmann::json> m_backend_keys;
};

}  // namespace murmo::test
