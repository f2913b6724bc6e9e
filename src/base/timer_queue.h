#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace murmo::base {

// A pending one-shot timer that can be called off.
class TimerHandle {
public:
    virtual ~TimerHandle();
    // Marks the timer so it no longer fires. Never blocks and never waits for
    // a callback that is already running; a callback taken off the queue just
    // before the call may still run.
    virtual void cancel() = 0;
};

// One-shot timers run in order of their due time by a single worker thread
// owned by the queue. Callbacks run without any lock of the queue held, so a
// callback may schedule or cancel timers; an exception escaping a callback is
// logged and swallowed.
class TimerQueue {
public:
    TimerQueue();
    // Stops the worker; pending timers are dropped without running.
    ~TimerQueue();

    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Runs `callback` on the worker thread once `delay_ms` milliseconds have
    // passed (at once when zero or less). After stop() the timer never fires.
    std::shared_ptr<TimerHandle> schedule(int delay_ms, std::function<void()> callback);

    // Ends the worker after the callback it may be running and drops every
    // pending timer. Waits for the worker unless called from one of its own
    // callbacks. Calling it again does nothing.
    void stop();

private:
    class Timer;
    using Clock = std::chrono::steady_clock;
    // Keyed by due time and then by scheduling order, so timers due at the
    // same instant fire in the order they were scheduled.
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, std::shared_ptr<Timer>> m_pending;
    std::uint64_t m_next_sequence = 0;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace murmo::base
