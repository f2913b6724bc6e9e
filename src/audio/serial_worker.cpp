/*
 * One mutex guards the queue, both flags and the thread handle. Callers queue work through post(),
 * which starts the thread when none is held, and run() takes tasks off the front with the lock
 * released while each one executes.
 */
#include "audio/serial_worker.h"

namespace murmo::audio {

SerialWorker::~SerialWorker() { finish(); }

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (!m_thread.joinable()) {
        m_quitting = false;
        m_thread = std::thread([this] { run(); });
    }
    // Wakes every waiter, because wait_idle() callers share this variable with the worker.
    m_changed.notify_all();
}

bool SerialWorker::idle() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.empty() && !m_busy;
}

bool SerialWorker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_tasks.empty() && !m_busy; });
}

void SerialWorker::finish() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_quitting = true;
        // Moved out so that the join happens unlocked; run() needs the mutex to drain the queue.
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    thread.join();
}

void SerialWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quitting || !m_tasks.empty(); });
        if (m_tasks.empty()) return;  // quitting with nothing left
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Set under the same lock as the pop, so idle() cannot miss the task in between.
        m_busy = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task reports its own failures.
        }
        task = nullptr;  // whatever it holds goes before it counts as done
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace murmo::audio
