/*
 * Runs a small window program as a child process and turns its printed lines into state a test can
 * query. Lines wait in the pipe until read() takes them, so nearly every query calls it first, and
 * the waits repeat it while events are served. The event loop has to turn during a wait, since
 * both the child's output and its clipboard requests reach the test through it. The child lives no
 * longer than the object that started it.
 */
#pragma once

// Drives the paste target (tests/desktop/paste_target.cpp) from the Qt main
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

// Used for its side effect of serving events for a fixed time; the condition is constantly false,
// so only the deadline ends it.
inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

class PasteTarget {
public:
    // Only standard output is kept for parsing, and error output is passed through to the test's
    // own. The constructor returns before the window exists, so call shown() or ready() before
    // relying on window().
    PasteTarget(const QString& program, const QString& title,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(environment);
        m_process.start(program, {title});
    }
    ~PasteTarget() { close(); }
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    // Waits until the window is shown.
    bool shown() {
        return pump_until([&] {
            read();
            return m_window != 0;
        });
    }
    // Waits until the window is shown and active.
    bool ready() {
        return pump_until([&] {
            read();
            return m_window != 0 && m_active;
        });
    }
    // Returns the last parsed id without looking for new output; 0 means that no WINDOW line has
    // been read yet.
    std::uint64_t window() const { return m_window; }
    bool active() {
        read();
        return m_active;
    }
    bool minimized() {
        read();
        return m_minimized;
    }
    std::string text() {
        read();
        return m_text;
    }
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return pump_until([&] { return text() == expected; }, timeout);
    }
    // New output is read before each check, so the condition sees current values even through
    // window(), which does not read by itself.
    bool wait_for(const std::function<bool()>& condition) {
        return pump_until([&] {
            read();
            return condition();
        });
    }
    // Does nothing when the child has already ended, so an explicit call followed by the
    // destructor is fine. Otherwise it can block for up to 3 seconds before the kill and as long
    // again after it.
    void close() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    void read() {
        // Takes complete lines only and drains all of them, so after ACTIVE and INACTIVE in one
        // batch the window counts as inactive.
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().chopped(1);
            if (line.startsWith("WINDOW ")) {
                m_window = line.mid(7).toULongLong();
            } else if (line == "ACTIVE") {
                m_active = true;
            } else if (line == "INACTIVE") {
                m_active = false;
            } else if (line == "STATE minimized") {
                m_minimized = true;
            } else if (line == "STATE normal") {
                m_minimized = false;
            } else if (line.startsWith("TEXT ")) {
                // Cuts the 5 characters of the prefix and keeps the rest, spaces included. An
                // emptied field sends the bare prefix and so gives an empty text.
                m_text = line.mid(5).toStdString();
            }
        }
    }

    QProcess m_process;
    std::uint64_t m_window = 0;
    bool m_active = false;
    bool m_minimized = false;
    std::string m_text;
};

} // namespace murmo::test
