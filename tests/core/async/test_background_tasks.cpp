// Work off the main thread: results come back on the context's thread, never
// to a context that is gone, a task that throws reports nothing, and the
// owner's end stops and waits for what still runs.
#include "core/async/background_tasks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace murmo::core {
namespace {

using namespace std::chrono_literals;

// One application object for all tests of the process, created by the first caller, whose thread
// becomes the one that events are delivered on. The arguments are static because Qt goes on
// referring to them.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "background_tasks_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop by hand, since results reach this thread as events and would otherwise wait
// forever. The condition is checked once more at the end, so one that came true in the last round
// still counts.
bool spin_until(const std::function<bool()>& done, int limit_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(BackgroundTasksTest, ResultArrivesOnTheContextThreadAfterTheWorkRanElsewhere) {
    app();
    BackgroundTasks tasks("test");
    QObject context;
    // Plain variables are enough here: the work ends before its result is delivered, and the test
    // reads them after it has seen the delivery.
    std::thread::id worked_on;
    std::thread::id delivered_on;
    int result = 0;
    tasks.run(
        &context,
        [&] {
            worked_on = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            delivered_on = std::this_thread::get_id();
            result = value;
        });
    bool void_done = false;
    tasks.run(&context, [] {}, [&] { void_done = true; });
    ASSERT_TRUE(spin_until([&] { return result == 42 && void_done; }));
    EXPECT_NE(worked_on, std::this_thread::get_id());
    EXPECT_EQ(delivered_on, std::this_thread::get_id());
    // Seeing the result does not prove that the worker has left, so the count is read only after
    // waiting for idle.
    EXPECT_TRUE(tasks.wait_idle(2s));
    EXPECT_EQ(tasks.running(), 0u);
}

TEST(BackgroundTasksTest, ContextGoneMeansNoDeliveryAndTheTaskIsAskedToStop) {
    app();
    BackgroundTasks tasks("test");
    auto context = std::make_unique<QObject>();
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> delivered{false};
    tasks.run(
        context.get(),
        [&](std::stop_token stop) {
            // At most 500 naps of 10 ms, about 5 s, so a stop request that never comes ends in a
            // failed check and not in a hang.
            for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
            saw_stop = stop.stop_requested();
            return 1;
        },
        [&](int) { delivered = true; });
    context.reset();
    ASSERT_TRUE(tasks.wait_idle(5s));
    EXPECT_TRUE(saw_stop.load());
    // Gives a delivery that was queued by mistake the chance to run; without this the next check
    // would pass for the wrong reason.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered.load());
}

TEST(BackgroundTasksTest, StepsArriveOnTheContextThreadInOrderBeforeTheResult) {
    app();
    BackgroundTasks tasks("test");
    QObject context;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    bool delivered = false;
    tasks.run(
        &context,
        [&](std::stop_token, const BackgroundTasks::Progress& progress) {
            for (int step = 1; step <= 3; ++step) {
                // The step number is captured by value, because the loop has moved on by the time
                // the callback runs on the other thread.
                progress([step, &seen, &threads] {
                    seen.push_back(step);
                    threads.push_back(std::this_thread::get_id());
                });
            }
            return 4;
        },
        [&](int last) {
            seen.push_back(last);
            delivered = true;
        });
    ASSERT_TRUE(spin_until([&] { return delivered; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    for (const auto thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());

    // A step delivered does not let go of the context: once it is gone, the
    // later steps and the result are dropped.
    auto gone = std::make_unique<QObject>();
    std::atomic<bool> first_seen{false};
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    tasks.run(
        gone.get(),
        [&](std::stop_token, const BackgroundTasks::Progress& progress) {
            progress([&] { first_seen = true; });
            while (!destroyed.load()) std::this_thread::sleep_for(1ms);
            progress([&] { ++late; });
            return 0;
        },
        [&](int) { ++late; });
    ASSERT_TRUE(spin_until([&] { return first_seen.load(); }));
    gone.reset();
    // Set only after the context is destroyed, so the worker's second step is certain to find it
    // gone.
    destroyed = true;
    ASSERT_TRUE(tasks.wait_idle(5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(late.load(), 0);
}

TEST(BackgroundTasksTest, ThrowingWorkDeliversNothingAndLaterTasksStillRun) {
    app();
    BackgroundTasks tasks("test");
    QObject context;
    bool delivered = false;
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // which does not fit a delivery taking an int.
    tasks.run(
        &context, []() -> int { throw std::runtime_error("disk gone"); }, [&](int) { delivered = true; });
    int later = 0;
    tasks.run(&context, [] { return 7; }, [&](int value) { later = value; });
    ASSERT_TRUE(spin_until([&] { return later == 7; }));
    EXPECT_FALSE(delivered);
}

TEST(BackgroundTasksTest, DestructionStopsAndJoinsRunningTasks) {
    app();
    std::atomic<bool> ended{false};
    QElapsedTimer timer;
    {
        BackgroundTasks tasks("test");
        tasks.run([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            ended = true;
        });
        // Lets the task get going first. The timer starts just before the scope closes, so it
        // measures the destructor alone; the task polls every 5 ms, far inside the 2 s allowed.
        std::this_thread::sleep_for(20ms);
        timer.start();
    }
    EXPECT_TRUE(ended.load());
    EXPECT_LT(timer.elapsed(), 2000);
}

} // namespace
} // namespace murmo::core
