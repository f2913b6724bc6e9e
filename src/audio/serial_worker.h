#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace murmo::audio {

// One background thread that runs the tasks given to it, one at a time, in
// the order they were posted. The thread starts with the first task. A task
// that throws is abandoned silently; tasks report their own failures.
class SerialWorker {
public:
    SerialWorker() = default;
    // Runs what is still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);
    // Whether every task posted so far has finished.
    bool idle() const;
    // Waits until every task posted so far has finished, for at most `limit`.
    // True when they have.
    bool wait_idle(std::chrono::milliseconds limit);
    // Runs what is still queued, then ends the thread. Not to be called
    // alongside post; a later post starts a new thread.
    void finish();

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;  // a task is running
    bool m_quitting = false;
    std::thread m_thread;
};

} // namespace murmo::audio
