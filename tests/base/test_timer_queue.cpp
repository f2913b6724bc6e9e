#include "base/timer_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo::base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A flag the test can wait on.
class Signal {
public:
    // Notifies under the lock: the waiter may destroy the signal as soon as
    // it sees the flag.
    void set() {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

TEST(TimerQueue, FiresByDueTimeOnOneWorkerThread) {
    struct Entry {
        int delay_ms;
        int id;
    };
    // Scheduled in this order; due times differ by 50 ms except the last two,
    // which share one delay and keep their scheduling order.
    const Entry entries[] = {{150, 3}, {50, 1}, {100, 2}, {0, 0}, {200, 4}, {200, 5}};

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    Signal all_fired;
    base::TimerQueue queue;
    for (const Entry& entry : entries) {
        queue.schedule(entry.delay_ms, [&, id = entry.id] {
            std::lock_guard lock(mutex);
            order.push_back(id);
            threads.push_back(std::this_thread::get_id());
            if (order.size() == std::size(entries)) all_fired.set();
        });
    }
    ASSERT_TRUE(all_fired.wait());

    std::lock_guard lock(mutex);
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4, 5));
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(TimerQueue, CancelledTimersDoNotFireAndFailuresDoNotStopTheWorker) {
    std::atomic<bool> cancelled_ran{false};
    std::atomic<bool> kept_ran{false};
    Signal done;
    base::TimerQueue queue;

    auto cancelled = queue.schedule(30, [&] { cancelled_ran = true; });
    queue.schedule(10, [] { throw std::runtime_error("boom"); });
    queue.schedule(20, [] { throw 42; });
    queue.schedule(30, [&] { kept_ran = true; });
    queue.schedule(80, [&] { done.set(); });
    cancelled->cancel();
    cancelled->cancel();  // a second cancel is harmless

    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(cancelled_ran);
    EXPECT_TRUE(kept_ran);
}

// The controller cancels with its mutex held while a timer callback may be
// waiting for that mutex, so cancel must not wait for a running callback.
TEST(TimerQueue, CancelDoesNotWaitForARunningCallback) {
    Signal entered;
    Signal release;
    Signal finished;
    base::TimerQueue queue;
    auto running = queue.schedule(0, [&] {
        entered.set();
        release.wait();
        finished.set();
    });
    ASSERT_TRUE(entered.wait());

    running->cancel();  // would hang here if cancel waited for the callback
    release.set();
    EXPECT_TRUE(finished.wait());
}

TEST(TimerQueue, CallbacksMayScheduleAndCancel) {
    std::atomic<bool> victim_ran{false};
    Signal done;
    base::TimerQueue queue;
    auto victim = queue.schedule(60, [&] { victim_ran = true; });
    queue.schedule(0, [&] {
        victim->cancel();
        queue.schedule(100, [&] { done.set(); });
    });
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(victim_ran);
}

TEST(TimerQueue, DestructionDropsPendingTimers) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<base::TimerHandle> handle;
    const auto started = std::chrono::steady_clock::now();
    {
        base::TimerQueue queue;
        handle = queue.schedule(10'000, [ran] { *ran = true; });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(ran.use_count(), 1) << "the dropped callback should be released";
    handle->cancel();  // the handle outlives its queue
}

TEST(TimerQueue, NothingFiresAfterStop) {
    std::atomic<bool> ran{false};
    base::TimerQueue queue;
    queue.stop();
    queue.schedule(0, [&] { ran = true; });
    queue.stop();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace murmo::base
