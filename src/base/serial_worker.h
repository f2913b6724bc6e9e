#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace murmo::base {

// One background thread that runs the tasks given to it, one at a time, in
// the order they fall due; tasks due at the same moment run in the order
// they were posted. The thread starts with the first task. A task that
// throws is abandoned silently; tasks report their own failures.
class SerialWorker {
public:
    SerialWorker() = default;
    // Runs what is still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Due at once: after every task posted before it that is due by now.
    void post(std::function<void()> task);
    // Due once `delay` has passed. Tasks posted meanwhile that fall due
    // earlier run before it.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Whether no task is running and none is due (a delayed task whose time
    // has not come does not count).
    bool idle() const;
    // Waits until idle(), for at most `limit`. True when it is.
    bool wait_idle(std::chrono::milliseconds limit);
    // Runs what is still queued, the delayed tasks at once, then ends the
    // thread. Not to be called alongside post; a later post starts a new
    // thread.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    struct Task {
        Clock::time_point due;
        std::function<void()> run;
    };

    void run();
    bool idle_locked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;  // by due time, then by posting
    bool m_busy = false;       // a task is running
    bool m_quitting = false;
    std::thread m_thread;
};

} // namespace murmo::base
