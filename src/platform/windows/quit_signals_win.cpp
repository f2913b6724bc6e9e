#include "platform/quit_signals.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace murmo::platform {
namespace {

std::mutex g_mutex;
QuitSignalWatcher::Callback g_callback;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI on_console_event(DWORD event) {
    QuitSignalWatcher::Callback cb;
    {
        std::lock_guard lock(g_mutex);
        cb = g_callback;
    }
    if (!cb) {
        return FALSE;
    }
    cb(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

class WindowsQuitSignalWatcher final : public QuitSignalWatcher {
public:
    ~WindowsQuitSignalWatcher() override { stop(); }

    bool start(Callback on_quit) override {
        {
            std::lock_guard lock(g_mutex);
            g_callback = std::move(on_quit);
        }
        return ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }

    void stop() override {
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
        std::lock_guard lock(g_mutex);
        g_callback = nullptr;
    }
};

} // namespace

std::unique_ptr<QuitSignalWatcher> make_quit_signal_watcher() {
    return std::make_unique<WindowsQuitSignalWatcher>();
}

} // namespace murmo::platform
