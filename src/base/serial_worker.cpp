#include "base/serial_worker.h"

#include "base/logging.h"

#include <algorithm>

namespace murmo::base {

SerialWorker::~SerialWorker() { finish(); }

void SerialWorker::post(std::function<void()> task) { post_after(std::chrono::milliseconds(0), std::move(task)); }

void SerialWorker::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    const Clock::time_point due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    // After every task due no later: the order of posting among equals.
    const auto at = std::upper_bound(m_tasks.begin(), m_tasks.end(), due,
                                     [](Clock::time_point time, const Task& queued) { return time < queued.due; });
    m_tasks.insert(at, Task{due, std::move(task)});
    if (!m_thread.joinable()) {
        m_quitting = false;
        m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

bool SerialWorker::idle_locked() const {
    return !m_busy && (m_tasks.empty() || m_tasks.front().due > Clock::now());
}

bool SerialWorker::idle() const {
    std::lock_guard lock(m_mutex);
    return idle_locked();
}

bool SerialWorker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return idle_locked(); });
}

void SerialWorker::finish() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_quitting = true;
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    thread.join();
}

void SerialWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_tasks.empty()) {
            if (m_quitting) return;
            m_changed.wait(lock);
            continue;
        }
        // A copy: a task posted meanwhile may move the queue's elements.
        const Clock::time_point due = m_tasks.front().due;
        if (!m_quitting && due > Clock::now()) {
            m_changed.wait_until(lock, due);
            continue;
        }
        std::function<void()> task = std::move(m_tasks.front().run);
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; one that escapes is a fault.
            component_logger<"base.worker">()->error("A worker task failed: {}", current_exception_text());
        }
        task = nullptr;  // whatever it holds goes before it counts as done
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace murmo::base
