// The floating bar of the real executable through a whole dictation: it
// widens in the recording colour, comes back to its idle line, and the
// window the user dictates into stays the active one all along and receives
// the text.
#include "e2e/desktop_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// Last: the X headers define names Qt uses.
#include "ui/floating/x11_probe.h"

namespace murmo {
namespace {

using namespace std::chrono_literals;
using test::kTarget;
using test::pump_for;
using test::pump_until;

using FloatingBarDesktopTest = test::DesktopDictationFixture;

// The bar is the only window murmo shows: its visible window of the bar's size.
std::uint64_t find_bar(qint64 pid, const test::X11Probe& x) {
    std::istringstream ids(test::run_command("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                             " 2>/dev/null"));
    std::uint64_t id = 0;
    while (ids >> id) {
        const auto where = x.geometry(id);
        if (where && where->height() <= 16 && where->width() <= 72) return id;
    }
    return 0;
}

// What a watcher saw of the screen every few milliseconds.
struct Watch {
    std::mutex mutex;
    std::set<std::pair<int, int>> sizes;  // width, height
    int samples = 0;
    int focus_lost = 0;
    bool recording_colour = false;
};

TEST_F(FloatingBarDesktopTest, TheBarFollowsADictationAndTheTargetKeepsTheFocus) {
    start_murmo();
    test::X11Probe x;
    ASSERT_TRUE(x.ok());
    std::uint64_t bar = 0;
    ASSERT_TRUE(pump_until([&] { return (bar = find_bar(m_murmo->processId(), x)) != 0; }, 10s)) << log_text();
    ASSERT_TRUE(pump_until([&] { return x.geometry(bar) == QRect(618, 776, 44, 6); }, 5s))
        << "the idle line from the start";

    test::PasteTarget target(kTarget, QStringLiteral("floating"));
    ASSERT_TRUE(target.ready());
    const std::uint64_t target_window = target.window();
    ASSERT_TRUE(pump_until([&] { return x.active_window() == target_window; }, 5s));

    Watch watch;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        test::X11Probe own;  // a connection of this thread's own
        while (!stop.load()) {
            const auto active = own.active_window();
            const auto where = own.geometry(bar);
            bool red = false;
            if (where && where->width() == 72) {
                XImage* image = XGetImage(own.display(), DefaultRootWindow(own.display()), where->center().x(),
                                          where->top(), 1, 1, AllPlanes, ZPixmap);
                if (image != nullptr) {
                    const unsigned long value = XGetPixel(image, 0, 0);
                    red = value == 0xDC2626UL;
                    XDestroyImage(image);
                }
            }
            {
                std::lock_guard lock(watch.mutex);
                ++watch.samples;
                if (active != target_window) ++watch.focus_lost;
                if (where) watch.sizes.emplace(where->width(), where->height());
                watch.recording_colour = watch.recording_colour || red;
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    dictate();
    const bool pasted = target.wait_for_text("Isto e um teste do murmo.", 20s);
    // Success, then the idle line again.
    pump_for(2s);
    stop = true;
    watcher.join();
    ASSERT_TRUE(pasted) << target.text() << "\n" << log_text();

    std::lock_guard lock(watch.mutex);
    EXPECT_GT(watch.samples, 100);
    EXPECT_EQ(watch.focus_lost, 0) << "samples in which the target was not the active window";
    EXPECT_TRUE(watch.sizes.count({72, 16})) << "widened while recording";
    EXPECT_TRUE(watch.recording_colour) << "in the recording colour";
    EXPECT_EQ(x.geometry(bar), QRect(618, 776, 44, 6)) << "back to the idle line";
    for (const char* line : {"| INFO | ui.floating | Floating bar: Recording", "| INFO | ui.floating | Floating bar: Processing",
                             "| INFO | ui.floating | Floating bar: Success"}) {
        EXPECT_EQ(log_count(line), 1u) << line;
    }
    EXPECT_GE(log_count("| INFO | ui.floating | Floating bar: Idle"), 2u);
}

} // namespace
} // namespace murmo
