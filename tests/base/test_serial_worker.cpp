// The worker that opens and closes the recorder's streams: a delayed task
// (the end of a linger) waits for its time without holding back the tasks
// posted after it, does not count as work to wait for, and runs at once when
// the worker finishes.
#include "base/serial_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SerialWorkerTest, DelayedTasksWaitWithoutHoldingBackTheOthers) {
    SerialWorker worker;
    std::mutex mutex;
    std::vector<int> order;
    const auto note = [&](int n) {
        return [&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
        };
    };
    const auto so_far = [&] {
        std::lock_guard lock(mutex);
        return order;
    };
    worker.post_after(60s, note(1));
    worker.post_after(100ms, note(2));
    worker.post(note(3));
    worker.post(note(4));
    EXPECT_TRUE(worker.wait_idle(5s)) << "a task not yet due counted as work";
    ASSERT_GE(so_far().size(), 2u);
    EXPECT_EQ(so_far()[0], 3);
    EXPECT_EQ(so_far()[1], 4);

    const auto until = Clock::now() + 5s;
    while (so_far().size() < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(so_far(), (std::vector<int>{3, 4, 2}));
    EXPECT_TRUE(worker.wait_idle(5s));

    const auto before = Clock::now();
    worker.finish();
    EXPECT_LT(Clock::now() - before, 5s) << "finish waited for the delayed task's time";
    EXPECT_EQ(so_far(), (std::vector<int>{3, 4, 2, 1}));
}

} // namespace
} // namespace murmo::base
