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

namespace murmo::core {
namespace {

using namespace std::chrono_literals;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "background_tasks_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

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
            for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
            saw_stop = stop.stop_requested();
            return 1;
        },
        [&](int) { delivered = true; });
    context.reset();
    ASSERT_TRUE(tasks.wait_idle(5s));
    EXPECT_TRUE(saw_stop.load());
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered.load());
}

TEST(BackgroundTasksTest, ThrowingWorkDeliversNothingAndLaterTasksStillRun) {
    app();
    BackgroundTasks tasks("test");
    QObject context;
    bool delivered = false;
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
        std::this_thread::sleep_for(20ms);
        timer.start();
    }
    EXPECT_TRUE(ended.load());
    EXPECT_LT(timer.elapsed(), 2000);
}

} // namespace
} // namespace murmo::core
