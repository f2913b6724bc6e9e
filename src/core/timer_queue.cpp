#include "core/timer_queue.h"

#include "storage/logging.h"

#include <atomic>
#include <exception>

namespace murmo::core {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("core.timer_queue");
    return logger;
}

} // namespace

TimerHandle::~TimerHandle() = default;

class TimerQueue::Timer final : public TimerHandle {
public:
    explicit Timer(std::function<void()> callback) : _callback(std::move(callback)) {}

    void cancel() override { _cancelled.store(true, std::memory_order_release); }
    bool cancelled() const { return _cancelled.load(std::memory_order_acquire); }

    // Only the worker touches the callback, and only once.
    std::function<void()> take_callback() {
        std::function<void()> callback = std::move(_callback);
        _callback = nullptr;
        return callback;
    }

private:
    std::atomic<bool> _cancelled{false};
    std::function<void()> _callback;
};

TimerQueue::TimerQueue() : _worker([this] { _run(); }) {}

TimerQueue::~TimerQueue() { stop(); }

std::shared_ptr<TimerHandle> TimerQueue::schedule(int delay_ms, std::function<void()> callback) {
    auto timer = std::make_shared<Timer>(std::move(callback));
    const auto due = Clock::now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0);
    {
        std::lock_guard lock(_mutex);
        if (_stopping) return timer;
        _pending.emplace(Key{due, _next_sequence++}, timer);
    }
    _wake.notify_one();
    return timer;
}

void TimerQueue::stop() {
    std::map<Key, std::shared_ptr<Timer>> dropped;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        dropped.swap(_pending);
    }
    _wake.notify_one();
    // Joining from inside a callback would wait for ourselves; the worker
    // leaves its loop as soon as that callback returns.
    if (_worker.joinable() && _worker.get_id() != std::this_thread::get_id()) {
        _worker.join();
    }
    // The worker is gone (or is us), so nobody else touches the callbacks.
    // Release them now rather than when the last handle goes away.
    for (auto& entry : dropped) entry.second->take_callback();
}

void TimerQueue::_run() {
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        if (_pending.empty()) {
            _wake.wait(lock);
            continue;
        }
        const auto first = _pending.begin();
        if (Clock::now() < first->first.first) {
            _wake.wait_until(lock, first->first.first);
            continue;
        }
        const std::shared_ptr<Timer> timer = std::move(first->second);
        _pending.erase(first);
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

} // namespace murmo::core
