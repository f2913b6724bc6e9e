#pragma once

#include "core/async/background_tasks.h"
#include "storage/settings.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace murmo::core {

// While protected storage is not ready (no Secret Service yet, a locked
// keyring) the security migration is tried again after growing waits (the
// last one repeats), and whenever the user asks for a dictation, until it
// succeeds. The credential store may take its whole deadline to answer, so
// every try runs on a worker. Main thread only.
class SecurityRetry {
public:
    SecurityRetry(storage::Settings& settings, std::function<void(storage::Settings&)> migration,
                  std::vector<std::chrono::milliseconds> delays, std::function<void()> on_ready);
    // Waits for a try that is still running.
    ~SecurityRetry();

    SecurityRetry(const SecurityRetry&) = delete;
    SecurityRetry& operator=(const SecurityRetry&) = delete;

    bool storage_ready() const;
    // Schedules the first try unless protected storage is ready.
    void start();
    // Tries at once unless protected storage is ready or a try is running.
    void retry_now();
    bool running() const { return m_running.load(); }

private:
    void schedule();
    void on_finished();

    storage::Settings& m_settings;
    std::function<void(storage::Settings&)> m_migration;
    std::vector<std::chrono::milliseconds> m_delays;
    std::function<void()> m_on_ready;
    std::size_t m_attempt = 0;
    std::atomic<bool> m_running{false};
    QTimer m_timer;
    QObject m_results;
    // The tries; declared last, so they are joined first.
    BackgroundTasks m_tasks{"the security retry"};
};

} // namespace murmo::core
