#include "platform/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace murmo::platform {
namespace {

// The write end of the self-pipe, read by the signal handler. Only one
// watcher can own the process's signal dispositions at a time.
std::atomic<int> g_signal_write_fd{-1};

extern "C" void on_quit_signal(int signo) {
    const int saved_errno = errno;
    const int fd = g_signal_write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] auto n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

class PosixQuitSignalWatcher final : public QuitSignalWatcher {
public:
    ~PosixQuitSignalWatcher() override { stop(); }

    bool start(Callback on_quit) override {
        std::lock_guard lock(_mutex);
        if (_thread.joinable()) {
            return true;
        }
        int signal_pipe[2];
        int stop_pipe[2];
        if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
            ::close(signal_pipe[0]);
            ::close(signal_pipe[1]);
            return false;
        }
        _signal_read = signal_pipe[0];
        _signal_write = signal_pipe[1];
        _stop_read = stop_pipe[0];
        _stop_write = stop_pipe[1];
        g_signal_write_fd.store(_signal_write);

        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &_old_int);
        ::sigaction(SIGTERM, &action, &_old_term);

        _thread = std::thread([this, cb = std::move(on_quit)] { run(cb); });
        return true;
    }

    void stop() override {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            return;
        }
        ::sigaction(SIGINT, &_old_int, nullptr);
        ::sigaction(SIGTERM, &_old_term, nullptr);
        g_signal_write_fd.store(-1);
        const unsigned char byte = 0;
        [[maybe_unused]] auto n = ::write(_stop_write, &byte, 1);
        _thread.join();
        for (int* fd : {&_signal_read, &_signal_write, &_stop_read, &_stop_write}) {
            ::close(*fd);
            *fd = -1;
        }
    }

private:
    void run(const Callback& cb) const {
        pollfd fds[2] = {{_signal_read, POLLIN, 0}, {_stop_read, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                unsigned char byte = 0;
                while (::read(_signal_read, &byte, 1) == 1) {
                    if (cb) {
                        cb(static_cast<int>(byte));
                    }
                }
            }
        }
    }

    std::mutex _mutex;
    std::thread _thread;
    int _signal_read = -1;
    int _signal_write = -1;
    int _stop_read = -1;
    int _stop_write = -1;
    struct sigaction _old_int {};
    struct sigaction _old_term {};
};

} // namespace

std::unique_ptr<QuitSignalWatcher> make_quit_signal_watcher() {
    return std::make_unique<PosixQuitSignalWatcher>();
}

} // namespace murmo::platform
