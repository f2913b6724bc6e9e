// murmo_standin: stands in on 127.0.0.1 for the outside services the
// application talks to, so that tests can run without a network.
//
//   murmo_standin [--port N] [--groq-key KEY] [--jwt-secret SECRET]
//                 [--data-dir DIR] [--exit-on-stdin-eof]
//
// After binding it prints "MURMO_STANDIN LISTENING 127.0.0.1:<port>" on one
// line of standard output, then serves until SIGTERM or SIGINT (or, with
// --exit-on-stdin-eof, until its standard input is closed). The same
// endpoints are served over TLS on a port of the system's choice, which
// GET /_standin/tls tells. The backend signs its tokens with SECRET (random
// when not given) and keeps its tables in DIR (a temporary folder when not
// given); the database is removed at exit.

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "backend_service.h"
#include "groq_service.h"
#include "releases_service.h"
#include "server.h"

namespace {

struct Options {
    int port = 0;
    std::string groq_key = "gsk_standin_test";
    std::string jwt_secret;
    std::string data_dir;
    bool exit_on_stdin_eof = false;
};

[[noreturn]] void usage_error(const std::string& problem) {
    std::fprintf(stderr, "murmo_standin: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: murmo_standin [--port N] [--groq-key KEY] [--jwt-secret SECRET] [--data-dir DIR] "
                 "[--exit-on-stdin-eof]\n");
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") {
            const auto text = value();
            char* end = nullptr;
            errno = 0;
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
                usage_error("not a port: " + text);
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--groq-key") {
            options.groq_key = value();
            if (options.groq_key.empty()) usage_error("the Groq key must not be empty");
        } else if (arg == "--jwt-secret") {
            options.jwt_secret = value();
            if (options.jwt_secret.empty()) usage_error("the JWT secret must not be empty");
        } else if (arg == "--data-dir") {
            options.data_dir = value();
            if (options.data_dir.empty()) usage_error("the data folder must not be empty");
        } else if (arg == "--exit-on-stdin-eof") {
            options.exit_on_stdin_eof = true;
        } else {
            usage_error("unknown argument: " + std::string(arg));
        }
    }
    return options;
}

// Signals only write a byte here; the watcher thread does the stopping.
int g_wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const char byte = 's';
    [[maybe_unused]] const auto written = ::write(g_wake_pipe[1], &byte, 1);
}

// Returns once a stop signal arrives, the wake pipe is written, or (when
// watched) standard input reaches its end.
void wait_for_stop(bool watch_stdin) {
    pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = watch_stdin ? 2 : 1;
    char buffer[256];
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (count == 2 && fds[1].revents != 0) {
            const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    if (::pipe(g_wake_pipe) != 0) {
        std::perror("murmo_standin: pipe");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

    std::unique_ptr<murmo::standin::Server> made;
    try {
        made = std::make_unique<murmo::standin::Server>();
        made->add(std::make_unique<murmo::standin::GroqService>(made->state(), options.groq_key));
        made->add(std::make_unique<murmo::standin::BackendService>(made->state(), options.jwt_secret,
                                                                   options.data_dir));
        made->add(std::make_unique<murmo::standin::ReleasesService>(made->state()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmo_standin: could not set up: %s\n", e.what());
        return 1;
    }
    murmo::standin::Server& server = *made;

    const int port = server.bind(options.port);
    if (port <= 0) {
        std::fprintf(stderr, "murmo_standin: could not bind 127.0.0.1:%d\n", options.port);
        return 1;
    }
    std::printf("MURMO_STANDIN LISTENING 127.0.0.1:%d\n", port);
    std::fflush(stdout);

    std::thread watcher([&] {
        wait_for_stop(options.exit_on_stdin_eof);
        server.stop();
    });

    const bool served = server.serve();
    // Wakes the watcher when serving ended on its own.
    on_stop_signal(0);
    watcher.join();
    std::fprintf(stderr, "murmo_standin: stopped\n");
    return served ? 0 : 1;
}
