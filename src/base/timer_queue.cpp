#include "base/timer_queue.h"

#include "base/logging.h"

#include <atomic>
#include <exception>

namespace murmo::base {
namespace {

constexpr auto log = &base::component_logger<"core.timer_queue">;

} // namespace

TimerHandle::~TimerHandle() = default;

class TimerQueue::Timer final : public TimerHandle {
public:
    explicit Timer(std::function<void()> callback) : m_callback(std::move(callback)) {}

    void cancel() override { m_cancelled.store(true, std::memory_order_release); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // Only the worker touches the callback, and only once.
    std::function<void()> take_callback() {
        std::function<void()> callback = std::move(m_callback);
        m_callback = nullptr;
        return callback;
    }

private:
    std::atomic<bool> m_cancelled{false};
    std::function<void()> m_callback;
};

TimerQueue::TimerQueue() : m_worker([this] { run(); }) {}

TimerQueue::~TimerQueue() { stop(); }

std::shared_ptr<TimerHandle> TimerQueue::schedule(int delay_ms, std::function<void()> callback) {
    auto timer = std::make_shared<Timer>(std::move(callback));
    const auto due = Clock::now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return timer;
        m_pending.emplace(Key{due, m_next_sequence++}, timer);
    }
    m_wake.notify_one();
    return timer;
}

void TimerQueue::stop() {
    std::map<Key, std::shared_ptr<Timer>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_pending);
    }
    m_wake.notify_one();
    // Joining from inside a callback would wait for ourselves; the worker
    // leaves its loop as soon as that callback returns.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) {
        m_worker.join();
    }
    // The worker is gone (or is us), so nobody else touches the callbacks.
    // Release them now rather than when the last handle goes away.
    for (auto& entry : dropped) entry.second->take_callback();
}

void TimerQueue::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        if (Clock::now() < first->first.first) {
            m_wake.wait_until(lock, first->first.first);
            continue;
        }
        const std::shared_ptr<Timer> timer = std::move(first->second);
        m_pending.erase(first);
        if (timer->cancelled()) continue;

        lock.unlock();
        if (auto callback = timer->take_callback(); callback && !timer->cancelled()) {
            try {
                callback();
            } catch (const std::exception& error) {
                log()->error("Timer callback failed: {}", error.what());
            } catch (...) {
                log()->error("Timer callback failed with an unknown exception");
            }
        }
        lock.lock();
    }
}

} // namespace murmo::base
