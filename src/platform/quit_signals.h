#pragma once

#include <functional>
#include <memory>

namespace murmo::platform {

// Watches for the system's requests to end the process (SIGINT and SIGTERM on
// Unix, console close and Ctrl+C on Windows) and reports them on a thread of
// its own, never inside a signal handler.
class QuitSignalWatcher {
public:
    using Callback = std::function<void(int signal_number)>;

    virtual ~QuitSignalWatcher() = default;

    // Starts watching; the callback may run on any thread. Returns false when
    // the watcher could not be installed.
    virtual bool start(Callback on_quit) = 0;
    virtual void stop() = 0;
};

class NullQuitSignalWatcher final : public QuitSignalWatcher {
public:
    bool start(Callback) override { return true; }
    void stop() override {}
};

std::unique_ptr<QuitSignalWatcher> make_quit_signal_watcher();

} // namespace murmo::platform
