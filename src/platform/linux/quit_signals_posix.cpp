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
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable()) {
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
        m_signal_read = signal_pipe[0];
        m_signal_write = signal_pipe[1];
        m_stop_read = stop_pipe[0];
        m_stop_write = stop_pipe[1];
        g_signal_write_fd.store(m_signal_write);

        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_old_int);
        ::sigaction(SIGTERM, &action, &m_old_term);

        m_thread = std::thread([this, cb = std::move(on_quit)] { run(cb); });
        return true;
    }

    void stop() override {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        ::sigaction(SIGINT, &m_old_int, nullptr);
        ::sigaction(SIGTERM, &m_old_term, nullptr);
        g_signal_write_fd.store(-1);
        const unsigned char byte = 0;
        [[maybe_unused]] auto n = ::write(m_stop_write, &byte, 1);
        m_thread.join();
        for (int* fd : {&m_signal_read, &m_signal_write, &m_stop_read, &m_stop_write}) {
            ::close(*fd);
            *fd = -1;
        }
    }

private:
    void run(const Callback& cb) const {
        pollfd fds[2] = {{m_signal_read, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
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
                while (::read(m_signal_read, &byte, 1) == 1) {
                    if (cb) {
                        cb(static_cast<int>(byte));
                    }
                }
            }
        }
    }

    std::mutex m_mutex;
    std::thread m_thread;
    int m_signal_read = -1;
    int m_signal_write = -1;
    int m_stop_read = -1;
    int m_stop_write = -1;
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
};

} // namespace

std::unique_ptr<QuitSignalWatcher> make_quit_signal_watcher() {
    return std::make_unique<PosixQuitSignalWatcher>();
}

} // namespace murmo::platform
