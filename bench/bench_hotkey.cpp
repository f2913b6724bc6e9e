// The global hotkey. The manager's work per key event on a fake keyboard (a
// combination with a key, and a shortcut of a modifier-only one), and
// on a real X server the latency from a key event another client injects
// (XTEST, flushed) to the callback on the listener thread.
#include <benchmark/benchmark.h>

#include "desktop/hotkey_manager.h"
#include "fakes/fake_keyboard.h"
#include "platform/keyboard_listener.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__)
// Xlib's macros (None, Bool, ...) come last.
#include "desktop/x11_desktop.h"

#include <X11/keysym.h>
#endif

namespace {

using namespace murmo;
using platform::Key;
using platform::KeyName;
using Clock = std::chrono::steady_clock;

// One combination pressed and released per iteration, with the clock moved
// past the debounce between events.
void BM_HotkeyManagerPressRelease(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    auto keyboard = std::make_shared<test::FakeKeyboardListener::State>();
    double now = 1000.0;
    desktop::HotkeyManager manager(test::FakeKeyboardListener::factory(keyboard), [&] { return now += 1.0; });
    manager.set_hotkey("ctrl+alt+g");
    std::int64_t reports = 0;
    manager.start_listening([&](desktop::HotkeyEvent) { ++reports; });
    for (auto _ : state) {
        manager.on_press(KeyName::ctrl_l);
        manager.on_press(KeyName::alt_l);
        manager.on_press(Key::of_char(U'g'));
        manager.on_release(Key::of_char(U'g'));
        manager.on_release(KeyName::alt_l);
        manager.on_release(KeyName::ctrl_l);
    }
    benchmark::DoNotOptimize(reports);
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_HotkeyManagerPressRelease);

// Ctrl+Shift+Right with the hotkey "ctrl+shift": a press, then its
// cancellation as a shortcut.
void BM_HotkeyManagerShortcutChord(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    auto keyboard = std::make_shared<test::FakeKeyboardListener::State>();
    double now = 1000.0;
    desktop::HotkeyManager manager(test::FakeKeyboardListener::factory(keyboard), [&] { return now += 1.0; });
    manager.set_hotkey("ctrl+shift");
    std::int64_t cancelled = 0;
    manager.start_listening([&](desktop::HotkeyEvent event) { cancelled += event == desktop::HotkeyEvent::cancelled; });
    const Key right = Key::of_code(0xff53);
    for (auto _ : state) {
        manager.on_press(KeyName::ctrl_l);
        manager.on_press(KeyName::shift_l);
        manager.on_press(right);
        manager.on_release(right);
        manager.on_release(KeyName::shift_l);
        manager.on_release(KeyName::ctrl_l);
    }
    if (cancelled != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a chord was not cancelled");
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_HotkeyManagerShortcutChord);

#if defined(__linux__)

// Spins until `counter` passes `target` or a second went by; false on time-out.
bool wait_past(const std::atomic<int>& counter, int target) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (counter.load(std::memory_order_acquire) < target) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Press of Shift_L (harmless to whatever has the focus) until the listener's
// press callback ran; the release is waited for outside the timing.
void BM_X11KeyEventToCallback(benchmark::State& state) {
    test::XInjector injector;
    if (const std::string problem = injector.open(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::atomic<int> presses{0};
    std::atomic<int> releases{0};
    std::atomic<Clock::rep> pressed_at{0};
    auto listener = platform::make_keyboard_listener();
    const bool started = listener->start(
        [&](const Key&) {
            pressed_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            presses.fetch_add(1, std::memory_order_release);
        },
        [&](const Key&) { releases.fetch_add(1, std::memory_order_release); });
    if (!started) {
        state.SkipWithError(listener->last_error().c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const auto sent = Clock::now();
        injector.press(XK_Shift_L);
        if (!wait_past(presses, n + 1)) {
            state.SkipWithError("the listener did not report the press");
            break;
        }
        const auto seen = Clock::time_point(Clock::duration(pressed_at.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(seen - sent).count());
        injector.release(XK_Shift_L);
        if (!wait_past(releases, n + 1)) {
            state.SkipWithError("the listener did not report the release");
            break;
        }
        ++n;
    }
    listener->stop();
}
BENCHMARK(BM_X11KeyEventToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole path the controller relies on: XTEST Ctrl then Shift, until the
// manager's callback reported the combination pressed.
void BM_X11HotkeyPressToCallback(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    test::XInjector injector;
    if (const std::string problem = injector.open(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    double now = 1000.0;
    desktop::HotkeyManager manager({}, [&] { return now += 1.0; });  // no debounce waits
    manager.set_hotkey("ctrl+shift");
    std::atomic<int> pressed{0};
    std::atomic<int> released{0};
    std::atomic<Clock::rep> pressed_at{0};
    manager.start_listening([&](desktop::HotkeyEvent event) {
        if (event == desktop::HotkeyEvent::pressed) {
            pressed_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            pressed.fetch_add(1, std::memory_order_release);
        } else {
            released.fetch_add(1, std::memory_order_release);
        }
    });
    if (!manager.is_listening()) {
        state.SkipWithError("no keyboard listener on this desktop");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        injector.press(XK_Control_L);
        const auto sent = Clock::now();
        injector.press(XK_Shift_L);
        if (!wait_past(pressed, n + 1)) {
            state.SkipWithError("the manager did not report the press");
            break;
        }
        const auto seen = Clock::time_point(Clock::duration(pressed_at.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(seen - sent).count());
        injector.release(XK_Shift_L);
        injector.release(XK_Control_L);
        if (!wait_past(released, n + 1)) {
            state.SkipWithError("the manager did not report the release");
            break;
        }
        ++n;
    }
    manager.stop_listening();
}
BENCHMARK(BM_X11HotkeyPressToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

#endif

} // namespace
