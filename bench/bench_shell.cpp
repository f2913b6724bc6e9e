// The application's presence on the desktop, measured on the real
// executable in the test session with a tray host (trayer):
//   - start to the icon docked in the tray;
//   - processor time of the whole process while recording, the floating bar
//     animating and the level arriving every 50 ms;
//   - processor time at idle with the bar switched off;
//   - resident memory at idle with the tray and the bar;
//   - a click on the tray's "open" entry to the hidden main window on the
//     screen again;
//   - resident memory with the main window open.
#include "qt_app.h"
#include "support/test_support.h"
#include "ui/tray/tray_host.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/floating/x11_probe.h"  // X headers last

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// User plus system time of a process so far, in seconds.
double cpu_seconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double resident_mib(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

int command(const std::string& line) {
    return std::system(line.c_str());
}

// The tray host of the session (tests/ui/tray), started once for all the
// benchmarks here.
murmo::test::TrayHost& tray_host() {
    static murmo::test::TrayHost host;
    return host;
}

int docked() {
    return static_cast<int>(murmo::test::docked_windows().size());
}

class Murmo {
public:
    explicit Murmo(bool floating) {
        // Onboarding done, signed in locally: the main window opens on its
        // home page.
        murmo::test::write_file(data_dir() / "config.json",
                                std::string("{\"dictation_fx\": false, \"onboarding_completed\": true, "
                                            "\"onboarding_version\": 2, \"auth_token\": \"local:bench@murmo.dev\", "
                                            "\"show_floating\": ") +
                                    (floating ? "true" : "false") + "}");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), qs((m_tmp / "data").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), qs((m_tmp / "config").string()));
        env.insert(QStringLiteral("MURMO_LOG_LEVEL"), QStringLiteral("DEBUG"));
        // A recording starts; its transcription fails at once afterwards.
        env.insert(QStringLiteral("MURMO_ALLOW_LOCAL_STT"), QStringLiteral("1"));
        env.insert(QStringLiteral("GROQ_API_KEY"), QStringLiteral("gsk_bench"));
        env.insert(QStringLiteral("GROQ_BASE_URL"), QStringLiteral("http://127.0.0.1:9/openai/v1"));
        env.insert(QStringLiteral("MURMO_RELEASES_OWNER"), QString());
        env.insert(QStringLiteral("MURMO_ALLOW_LOCAL_AUTH"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Murmo() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }

    void start() { m_process.start(QStringLiteral(MURMO_EXECUTABLE), QStringList{}); }
    // Started and in its event loop; the benchmark is skipped otherwise.
    bool start_and_wait(benchmark::State& state) {
        start();
        if (wait_for("Event loop started")) return true;
        state.SkipWithError("murmo did not start");
        return false;
    }
    bool wait_for(const char* text, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_out.contains(text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            m_process.waitForReadyRead(20);
            m_out += m_process.readAll();
        }
        return true;
    }
    qint64 pid() const { return m_process.processId(); }
    fs::path data_dir() const { return m_tmp / "data" / "murmo"; }

private:
    murmo::test::TempDir m_tmp;
    QProcess m_process;
    QByteArray m_out;
};

void BM_StartToTrayIcon(benchmark::State& state) {
    if (!tray_host().ready()) {
        state.SkipWithError("trayer does not run");
        return;
    }
    for (auto _ : state) {
        const int before = docked();
        Murmo murmo(true);
        const auto begin = std::chrono::steady_clock::now();
        murmo.start();
        bool shown = false;
        while (std::chrono::steady_clock::now() - begin < 10s) {
            if (docked() > before) {
                shown = true;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        const auto end = std::chrono::steady_clock::now();
        if (!shown) {
            state.SkipWithError("the icon never docked");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}
BENCHMARK(BM_StartToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Per cent of one core over `seconds` of the process's life.
double cpu_percent(qint64 pid, std::chrono::seconds seconds) {
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(seconds);
    return 100.0 * (cpu_seconds(pid) - before) / static_cast<double>(seconds.count());
}

void BM_CpuWhileRecording(benchmark::State& state) {
    tray_host().ready();
    for (auto _ : state) {
        Murmo murmo(true);
        if (!murmo.start_and_wait(state)) break;
        std::this_thread::sleep_for(2s);
        command("xdotool keydown ctrl+shift");
        if (!murmo.wait_for("Floating bar: Recording")) {
            command("xdotool keyup ctrl+shift");
            state.SkipWithError("no recording started");
            break;
        }
        std::this_thread::sleep_for(1s);
        state.counters["cpu_percent"] = cpu_percent(murmo.pid(), 10s);
        command("xdotool keyup ctrl+shift");
    }
}
BENCHMARK(BM_CpuWhileRecording)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleBarHidden(benchmark::State& state) {
    tray_host().ready();
    for (auto _ : state) {
        Murmo murmo(false);
        if (!murmo.start_and_wait(state)) break;
        std::this_thread::sleep_for(3s);
        state.counters["cpu_percent"] = cpu_percent(murmo.pid(), 20s);
    }
}
BENCHMARK(BM_IdleBarHidden)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleResidentMemory(benchmark::State& state) {
    tray_host().ready();
    for (auto _ : state) {
        Murmo murmo(true);
        if (!murmo.start_and_wait(state)) break;
        std::this_thread::sleep_for(4s);
        state.counters["rss_mib"] = resident_mib(murmo.pid());
    }
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kSecond)->Iterations(1);

// Whether the main window is mapped on the screen.
bool main_window_showing() {
    return command("xdotool search --onlyvisible --name '^MURMO - Voice Transcription$' >/dev/null 2>&1") == 0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void BM_TrayOpenToMainWindow(benchmark::State& state) {
    // The menu reader runs as a child process served by an event loop.
    murmo::bench::ensure_qt_application();
    if (!tray_host().ready() || !murmo::test::start_accessibility_bus()) {
        state.SkipWithError("no tray host or accessibility bus");
        return;
    }
    Murmo murmo(true);
    if (!murmo.start_and_wait(state)) return;
    std::vector<murmo::test::XWindow> icons;
    if (!wait_until([&] { return !(icons = murmo::test::docked_icons_of(murmo.pid())).empty(); }, 15s) ||
        !wait_until(main_window_showing, 10s)) {
        state.SkipWithError("no icon or no main window");
        return;
    }
    for (auto _ : state) {
        const std::string found =
            murmo::test::run_command("xdotool search --onlyvisible --name '^MURMO - Voice Transcription$'");
        murmo::test::X11Probe x11;
        if (found.empty() || !x11.ok()) {
            state.SkipWithError("no window to close");
            break;
        }
        x11.request_close(std::stoull(found));
        if (!wait_until([] { return !main_window_showing(); }, 10s)) {
            state.SkipWithError("the window did not close");
            break;
        }
        // The start's notification balloon may still lie over the icon (no
        // notification server here): try again until the menu shows.
        std::vector<murmo::test::MenuEntry> entries;
        auto open = entries.end();
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (open == entries.end() && std::chrono::steady_clock::now() < give_up) {
            entries = murmo::test::open_menu_at(murmo.pid(), icons[0].centre_x(), icons[0].centre_y());
            open = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "🎤 Abrir MURMO"; });
            if (open == entries.end()) {
                command("xdotool key Escape");
                std::this_thread::sleep_for(1s);
            }
        }
        if (open == entries.end()) {
            state.SkipWithError("no open entry in the menu");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        murmo::test::click_at(open->x + open->width / 2, open->y + open->height / 2);
        if (!wait_until(main_window_showing, 10s)) {
            state.SkipWithError("the window did not come back");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}
BENCHMARK(BM_TrayOpenToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MainWindowResidentMemory(benchmark::State& state) {
    tray_host().ready();
    for (auto _ : state) {
        Murmo murmo(true);
        if (!murmo.start_and_wait(state)) break;
        if (!wait_until(main_window_showing, 10s)) {
            state.SkipWithError("no main window");
            break;
        }
        std::this_thread::sleep_for(4s);
        state.counters["rss_mib"] = resident_mib(murmo.pid());
    }
}
BENCHMARK(BM_MainWindowResidentMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
