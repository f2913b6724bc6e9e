#include "platform/launcher.h"

#include "base/logging.h"

#include "base/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murmo::platform {
namespace {

constexpr auto log = &base::component_logger<"platform.launcher">;

constexpr auto kFirstLook = std::chrono::milliseconds(50);
constexpr auto kLongestLookPause = std::chrono::milliseconds(1000);

// Reaps the programs a launcher started, so that none is left a zombie: one
// thread, from the first program on, that looks whether they ended, more
// seldom the longer they run (a handler may run as long as the browser it
// started in the foreground). Its end stops the thread at once; a program
// still running then is reaped by whoever adopts it once this process is
// gone (init, or the session's subreaper).
class ChildReaper {
public:
    ChildReaper() = default;
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    void adopt(pid_t pid) {
        std::lock_guard lock(m_mutex);
        m_children.push_back(pid);
        m_added = true;
        if (!m_thread.joinable()) m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
        m_changed.notify_all();
    }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        auto pause = kFirstLook;
        while (!stop.stop_requested()) {
            std::erase_if(m_children, [](pid_t pid) {
                int status = 0;
                const pid_t ended = ::waitpid(pid, &status, WNOHANG);
                return ended == pid || (ended < 0 && errno != EINTR);
            });
            m_added = false;
            if (m_children.empty()) {
                m_changed.wait(lock, stop, [this] { return m_added; });
                pause = kFirstLook;
            } else if (m_changed.wait_for(lock, stop, pause, [this] { return m_added; })) {
                pause = kFirstLook;  // a new program, soon looked at
            } else {
                pause = std::min(pause * 2, kLongestLookPause);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<pid_t> m_children;
    bool m_added = false;
    std::jthread m_thread;  // last: stopped and joined first
};

// Runs `xdg-open <target>` in a session of its own, in `folder` (when not
// empty), with /dev/null for its standard streams and no other descriptor of
// ours; the child is handed to `reaper`.
bool spawn_xdg_open(const std::string& target, const std::filesystem::path& folder, ChildReaper& reaper) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const std::string dir = folder.string();
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this process blocks, the handler gets a clean signal mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK));

    std::string program = "xdg-open";
    std::string argument = target;
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        log()->warn("Could not start xdg-open: {}", std::strerror(failed));
        return false;
    }
    reaper.adopt(pid);
    return true;
}

class XdgLauncher final : public DesktopLauncher {
public:
    bool open_url(const std::string& url) override {
        if (url.empty()) return false;
        if (!is_web_address(url)) {
            log()->warn("Refused to open {}: not a web address", url);
            return false;
        }
        return spawn_xdg_open(url, {}, m_reaper);
    }

    bool start_installer(const std::filesystem::path& installer) override {
        return !installer.empty() && spawn_xdg_open(installer.string(), installer.parent_path(), m_reaper);
    }

private:
    ChildReaper m_reaper;
};

constexpr auto kPackageToolTime = std::chrono::seconds(10);
constexpr std::size_t kLongestFieldOutput = 4096;

// What `dpkg-deb --field <package> Version` prints, when it ends well within
// kPackageToolTime; it is killed otherwise.
std::optional<std::string> dpkg_deb_version(const std::string& package) {
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK));

    std::string program = "dpkg-deb";
    std::string option = "--field";
    std::string path = package;
    std::string field = "Version";
    std::vector<char*> argv{program.data(), option.data(), path.data(), field.data(), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        log()->warn("Could not start dpkg-deb: {}", std::strerror(failed));
        return std::nullopt;
    }

    std::string output;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + kPackageToolTime;
    while (output.size() <= kLongestFieldOutput) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd reading{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&reading, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        log()->warn("dpkg-deb could not read the version of {}", package);
        return std::nullopt;
    }
    std::string version = base::trim(output);
    if (version.empty() || version.find('\n') != std::string::npos) return std::nullopt;
    return version;
}

} // namespace

std::unique_ptr<DesktopLauncher> make_desktop_launcher() {
    return std::make_unique<XdgLauncher>();
}

std::optional<std::string> read_package_version(const std::filesystem::path& package) {
    if (package.empty()) return std::nullopt;
    std::error_code ec;
    // Absolute, so the path can never read as an option.
    const std::filesystem::path absolute = std::filesystem::absolute(package, ec);
    if (ec) return std::nullopt;
    return dpkg_deb_version(absolute.string());
}

} // namespace murmo::platform
