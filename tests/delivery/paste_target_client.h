#pragma once

// Drives the paste target (tests/delivery/paste_target.cpp) from the Qt main
// thread of a test or benchmark.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace murmo::test {

// Serves the main thread's events (clipboard requests of other clients, our
// own queued clipboard work, child process output) until `done` or timeout.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    QTimer wakeup;  // keeps WaitForMoreEvents from sleeping past the deadline
    wakeup.start(1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

class PasteTarget {
public:
    PasteTarget(const QString& program, const QString& title,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setProcessEnvironment(environment);
        _process.start(program, {title});
    }
    ~PasteTarget() { close(); }
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    // Waits until the window is shown.
    bool shown() {
        return pump_until([&] {
            _read();
            return _window != 0;
        });
    }
    // Waits until the window is shown and active.
    bool ready() {
        return pump_until([&] {
            _read();
            return _window != 0 && _active;
        });
    }
    std::uint64_t window() const { return _window; }
    bool active() {
        _read();
        return _active;
    }
    bool minimized() {
        _read();
        return _minimized;
    }
    std::string text() {
        _read();
        return _text;
    }
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return pump_until([&] { return text() == expected; }, timeout);
    }
    bool wait_for(const std::function<bool()>& condition) {
        return pump_until([&] {
            _read();
            return condition();
        });
    }
    void close() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }

private:
    void _read() {
        while (_process.canReadLine()) {
            const QByteArray line = _process.readLine().chopped(1);
            if (line.startsWith("WINDOW ")) {
                _window = line.mid(7).toULongLong();
            } else if (line == "ACTIVE") {
                _active = true;
            } else if (line == "INACTIVE") {
                _active = false;
            } else if (line == "STATE minimized") {
                _minimized = true;
            } else if (line == "STATE normal") {
                _minimized = false;
            } else if (line.startsWith("TEXT ")) {
                _text = line.mid(5).toStdString();
            }
        }
    }

    QProcess _process;
    std::uint64_t _window = 0;
    bool _active = false;
    bool _minimized = false;
    std::string _text;
};

} // namespace murmo::test
