#include "platform/launcher.h"

#include "base/logging.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murmo::platform {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = base::get_logger("platform.launcher");
    return logger;
}

// Runs `xdg-open <target>` in a session of its own, in `folder` (when not
// empty), with /dev/null for its standard streams and no other descriptor of
// ours. The child is reaped by a thread of its own, so a handler that keeps
// running (a browser started in the foreground) leaves no zombie behind.
bool spawn_xdg_open(const std::string& target, const std::filesystem::path& folder) {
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
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

class XdgLauncher final : public DesktopLauncher {
public:
    bool open_url(const std::string& url) override { return !url.empty() && spawn_xdg_open(url, {}); }

    bool start_installer(const std::filesystem::path& installer) override {
        return !installer.empty() && spawn_xdg_open(installer.string(), installer.parent_path());
    }
};

} // namespace

std::unique_ptr<DesktopLauncher> make_desktop_launcher() {
    return std::make_unique<XdgLauncher>();
}

} // namespace murmo::platform
