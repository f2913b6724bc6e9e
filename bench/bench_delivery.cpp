// Delivery into a real second X client. Needs an X server (scripts/bench runs
// inside the test desktop); without one the benchmarks report an error.
#include "desktop/paste_target_client.h"
#include "desktop/clipboard_manager.h"
#include "desktop/window_manager.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using murmo::test::PasteTarget;
using murmo::test::pump_until;

// One GUI application for the process, on the main thread, with the X11
// platform so the clipboard is the real one.
bool ensure_gui() {
    static std::unique_ptr<QGuiApplication> app;
    if (app) return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "murmo_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
    return true;
}

// From the paste_to_active_field call on a worker thread to the text showing
// in the target's field, less the fixed 50 ms the paste waits for the
// clipboard to settle.
void BM_PasteIntoTarget(benchmark::State& state) {
    if (!ensure_gui()) {
        state.SkipWithError("no X server (DISPLAY)");
        return;
    }
    PasteTarget target(QStringLiteral(MURMO_PASTE_TARGET), QStringLiteral("bench"));
    if (!target.ready()) {
        state.SkipWithError("the paste target did not come up");
        return;
    }
    murmo::desktop::ClipboardManager clipboard;
    std::string expected;
    int round = 0;
    for (auto _ : state) {
        const std::string piece = " medição " + std::to_string(++round);
        expected += piece;
        std::atomic<bool> finished{false};
        const auto started = std::chrono::steady_clock::now();
        std::thread worker([&] {
            clipboard.paste_to_active_field(piece);
            finished = true;
        });
        const bool arrived = pump_until([&] { return target.text() == expected; }, 5000ms);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        pump_until([&] { return finished.load(); }, 5000ms);
        worker.join();
        if (!arrived) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed - 50ms).count());
    }
}
BENCHMARK(BM_PasteIntoTarget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Activation of a window behind another one through the window manager.
void BM_ActivateWindow(benchmark::State& state) {
    if (!ensure_gui()) {
        state.SkipWithError("no X server (DISPLAY)");
        return;
    }
    PasteTarget first(QStringLiteral(MURMO_PASTE_TARGET), QStringLiteral("first"));
    PasteTarget second(QStringLiteral(MURMO_PASTE_TARGET), QStringLiteral("second"));
    if (!first.ready() || !second.ready()) {
        state.SkipWithError("the paste targets did not come up");
        return;
    }
    murmo::desktop::WindowManager windows;
    bool flip = false;
    for (auto _ : state) {
        const auto window = (flip = !flip) ? first.window() : second.window();
        std::atomic<bool> finished{false};
        bool ok = false;
        const auto started = std::chrono::steady_clock::now();
        std::thread worker([&] {
            ok = windows.set_foreground_window(window);
            finished = true;
        });
        pump_until([&] { return finished.load(); }, 5000ms);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        worker.join();
        if (!ok) {
            state.SkipWithError("the window did not become active");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed - 50ms).count());
    }
}
BENCHMARK(BM_ActivateWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
