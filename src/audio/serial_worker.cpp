#include "audio/serial_worker.h"

namespace murmo::audio {

SerialWorker::~SerialWorker() { finish(); }

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (!_thread.joinable()) {
        _quitting = false;
        _thread = std::thread([this] { _run(); });
    }
    _changed.notify_all();
}

bool SerialWorker::idle() const {
    std::lock_guard lock(_mutex);
    return _tasks.empty() && !_busy;
}

bool SerialWorker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, limit, [this] { return _tasks.empty() && !_busy; });
}

void SerialWorker::finish() {
    std::thread thread;
    {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) return;
        _quitting = true;
        thread = std::move(_thread);
    }
    _changed.notify_all();
    thread.join();
}

void SerialWorker::_run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _quitting || !_tasks.empty(); });
        if (_tasks.empty()) return;  // quitting with nothing left
        std::function<void()> task = std::move(_tasks.front());
        _tasks.pop_front();
        _busy = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task reports its own failures.
        }
        task = nullptr;  // whatever it holds goes before it counts as done
        lock.lock();
        _busy = false;
        _changed.notify_all();
    }
}

} // namespace murmo::audio
