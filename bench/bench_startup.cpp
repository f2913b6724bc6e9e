// Process start to the first turn of the event loop, banner logged: the time a
// user waits between launching MURMO and the hotkey being live.
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_StartupToEventLoop(benchmark::State& state) {
    murmo::test::TempDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((tmp / "data").string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((tmp / "config").string()));
    env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        const auto begin = std::chrono::steady_clock::now();
        process.start(QStringLiteral(MURMO_EXECUTABLE), QStringList{});
        QByteArray out;
        bool ready = false;
        while (!ready && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            ready = out.contains("Event loop started");
        }
        const auto end = std::chrono::steady_clock::now();
        if (!ready) {
            state.SkipWithError("murmo did not reach its event loop");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        process.terminate();
        process.waitForFinished(10000);
    }
}
BENCHMARK(BM_StartupToEventLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
