#pragma once

#include "core/app/signal_hubs.h"
#include "core/async/background_tasks.h"
#include "storage/history.h"
#include "storage/settings.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>

namespace murmo::core {

// Saves that fail (a full disk, a read-only data folder) keep their data in
// memory; this tells the user once per run of failures and saves again on a
// timer until a save succeeds. Failures may be seen on any thread; the rest
// happens on the main thread.
class SaveWatch {
public:
    // `history` may be null.
    SaveWatch(storage::Settings& settings, storage::TranscriptionHistory* history, UiDispatcher& dispatcher,
              std::chrono::milliseconds retry_interval);
    // Detaches from the stores and waits for a retry that is running.
    ~SaveWatch();

    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    // Set from the first failed history save until the history is saved again.
    const std::atomic<bool>& history_failure_reported() const { return m_history_reported; }

private:
    enum class Store { history, settings };
    std::function<void(const std::string&)> reporter(Store store);
    void on_failed(Store store, const std::string& error);
    void retry();
    void on_retried(bool history_saved, bool settings_saved);

    storage::Settings& m_settings;
    storage::TranscriptionHistory* m_history;
    UiDispatcher& m_dispatcher;
    std::chrono::milliseconds m_retry_interval;
    std::atomic<bool> m_history_reported{false};
    std::atomic<bool> m_settings_reported{false};
    bool m_retry_running = false;
    QTimer m_timer;
    QObject m_results;
    // The retry's disk work; declared last, so it is joined first.
    BackgroundTasks m_tasks{"the save watch"};
};

} // namespace murmo::core
