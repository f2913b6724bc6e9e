#include "core/async/background_tasks.h"

#include "base/logging.h"

#include <QMetaObject>

#include <optional>

namespace murmo::core {
namespace {

constexpr auto log = &base::component_logger<"core.background">;

} // namespace

// Shared by a task and the context it reports to. The context's end takes
// the lock, so a result is either posted before the context is destroyed
// (and then dropped with the context's other pending events) or not at all.
struct BackgroundTasks::Delivery {
    std::mutex mutex;
    QObject* context = nullptr;
    std::stop_source stop;
    QMetaObject::Connection watch;
};

BackgroundTasks::BackgroundTasks(std::string name) : m_name(std::move(name)) {}

BackgroundTasks::~BackgroundTasks() {
    request_stop();
    std::list<Task> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    // Joined here: the jthreads' destructors wait for the tasks.
    tasks.clear();
}

std::shared_ptr<BackgroundTasks::Delivery> BackgroundTasks::watch(QObject* context) {
    if (context == nullptr) return nullptr;
    auto delivery = std::make_shared<Delivery>();
    delivery->context = context;
    // Runs inside the context's destructor, on its thread.
    delivery->watch = QObject::connect(
        context, &QObject::destroyed, context,
        [weak = std::weak_ptr<Delivery>(delivery)] {
            if (const auto guard = weak.lock()) {
                std::lock_guard lock(guard->mutex);
                guard->context = nullptr;
                guard->stop.request_stop();
            }
        },
        Qt::DirectConnection);
    return delivery;
}

void BackgroundTasks::post(const std::shared_ptr<Delivery>& delivery, std::function<void()> deliver, bool last) {
    if (!delivery) return;
    std::lock_guard lock(delivery->mutex);
    if (delivery->context == nullptr) return;
    // Queued events to one receiver run in the order they were posted.
    QMetaObject::invokeMethod(
        delivery->context,
        [delivery, deliver = std::move(deliver), last] {
            if (last) QObject::disconnect(delivery->watch);
            deliver();
        },
        Qt::QueuedConnection);
}

void BackgroundTasks::Progress::operator()(std::function<void()> step) const {
    post(m_delivery, std::move(step), false);
}

void BackgroundTasks::start(std::shared_ptr<Delivery> delivery, std::function<void(std::stop_token)> body) {
    std::lock_guard lock(m_mutex);
    // Threads that have finished are joined now: they wait on nothing.
    m_tasks.remove_if([](const Task& task) { return task.finished; });
    Task& task = m_tasks.emplace_back();
    task.thread = std::jthread([this, &task, delivery = std::move(delivery), body = std::move(body)](
                                   std::stop_token own) {
        // Stopped by the owner (own) or by the context's end (the delivery's).
        std::stop_source combined;
        std::stop_callback from_owner(own, [&combined] { combined.request_stop(); });
        std::optional<std::stop_callback<std::function<void()>>> from_context;
        if (delivery) {
            from_context.emplace(delivery->stop.get_token(), std::function<void()>([&combined] { combined.request_stop(); }));
        }
        body(combined.get_token());
        std::lock_guard done(m_mutex);
        task.finished = true;
        m_changed.notify_all();
    });
}

void BackgroundTasks::request_stop() {
    std::lock_guard lock(m_mutex);
    for (Task& task : m_tasks) task.thread.request_stop();
}

std::size_t BackgroundTasks::running() const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Task& task : m_tasks) count += task.finished ? 0 : 1;
    return count;
}

bool BackgroundTasks::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] {
        for (const Task& task : m_tasks) {
            if (!task.finished) return false;
        }
        return true;
    });
}

void BackgroundTasks::log_failure(const char* what) const {
    log()->error("Background task of {} failed: {}", m_name, what);
}

} // namespace murmo::core
