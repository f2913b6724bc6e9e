#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace murmo::core {

// The way work leaves the main thread and comes back. Each task runs on a
// thread of its own, owned by this object; its result is handed to `done` on
// the thread of a context object (through that thread's event loop), and
// dropped when the context is destroyed first, which also asks the task to
// stop through its std::stop_token.
//
// The destructor asks every task to stop and waits for them: the owner makes
// sure its tasks end promptly once asked (the network connections they use
// are shut down first, the files they touch answer at once). No thread is
// ever detached.
class BackgroundTasks {
    // What a task and its context share (background_tasks.cpp).
    struct Delivery;

public:
    // `name` appears in the log when a task throws.
    explicit BackgroundTasks(std::string name);
    ~BackgroundTasks();

    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // What a task's `work` may take after its stop token to hand steps to
    // its context while it runs: each step runs on the context's thread, in
    // the order given and before `done`; dropped once the context is gone.
    class Progress {
    public:
        void operator()(std::function<void()> step) const;

    private:
        friend class BackgroundTasks;
        explicit Progress(std::shared_ptr<Delivery> delivery) : m_delivery(std::move(delivery)) {}
        std::shared_ptr<Delivery> m_delivery;
    };

    // Runs `work(stop_token, progress)`, `work(stop_token)` or `work()` on a
    // worker thread, then `done(result)` (or `done()` for work without a
    // result) on the thread `context` lives on, unless `context` is gone by
    // then. A `work` that throws is logged and `done` is not called. Any
    // thread.
    template <class Work, class Done>
    void run(QObject* context, Work work, Done done);

    // Work whose result nobody waits for. Any thread.
    template <class Work>
    void run(Work work);

    // Asks every running task to stop; later tasks are still started.
    void request_stop();
    // Tasks still running.
    std::size_t running() const;
    // Waits until no task runs, for at most `limit`; true when none does.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    // Runs `body` on a new thread; `body` gets the task's stop token.
    void start(std::shared_ptr<Delivery> delivery, std::function<void(std::stop_token)> body);
    // Connects `context`'s end to `delivery`; null when context is null.
    static std::shared_ptr<Delivery> watch(QObject* context);
    // Runs `deliver` on the context's thread while the context lives; the
    // `last` one lets go of the context.
    static void post(const std::shared_ptr<Delivery>& delivery, std::function<void()> deliver, bool last = true);
    void log_failure(const char* what) const;

    template <class Work>
    static decltype(auto) call(Work& work, std::stop_token token, const std::shared_ptr<Delivery>& delivery) {
        if constexpr (std::is_invocable_v<Work&, std::stop_token, const Progress&>) {
            return work(std::move(token), Progress(delivery));
        } else {
            return call(work, std::move(token));
        }
    }

    template <class Work>
    static decltype(auto) call(Work& work, std::stop_token token) {
        if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
            return work(std::move(token));
        } else {
            return work();
        }
    }

    struct Task {
        std::jthread thread;
        bool finished = false;
    };

    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Task> m_tasks;
};

template <class Work, class Done>
void BackgroundTasks::run(QObject* context, Work work, Done done) {
    auto delivery = watch(context);
    start(delivery, [this, delivery, work = std::move(work), done = std::move(done)](std::stop_token token) mutable {
        using Result = decltype(call(work, token, delivery));
        try {
            if constexpr (std::is_void_v<Result>) {
                call(work, token, delivery);
                post(delivery, [done = std::move(done)]() mutable { done(); });
            } else {
                auto result = call(work, token, delivery);
                post(delivery, [done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                });
            }
        } catch (const std::exception& e) {
            log_failure(e.what());
        } catch (...) {
            log_failure("unknown exception");
        }
    });
}

template <class Work>
void BackgroundTasks::run(Work work) {
    start(nullptr, [this, work = std::move(work)](std::stop_token token) mutable {
        try {
            call(work, token);
        } catch (const std::exception& e) {
            log_failure(e.what());
        } catch (...) {
            log_failure("unknown exception");
        }
    });
}

} // namespace murmo::core
