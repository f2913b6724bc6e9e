#pragma once

// Runs the test notification server (notification_server.cpp) on the session
// bus and collects the Notify calls it reports.

#include "desktop/paste_target_client.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <vector>

#ifndef MURMO_NOTIFICATION_SERVER
#error "MURMO_NOTIFICATION_SERVER must name the notification_server program"
#endif

namespace murmo::test {

class TestNotificationServer {
public:
    // Starts the server; with `refuse` it answers every call with an error,
    // with `markup` it takes bodies as markup.
    explicit TestNotificationServer(bool refuse = false, bool markup = false) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args;
        if (refuse) args << QStringLiteral("--refuse");
        if (markup) args << QStringLiteral("--markup");
        m_process.start(QStringLiteral(MURMO_NOTIFICATION_SERVER), args);
    }
    ~TestNotificationServer() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    TestNotificationServer(const TestNotificationServer&) = delete;
    TestNotificationServer& operator=(const TestNotificationServer&) = delete;

    // Waits until the server owns its name on the bus.
    bool ready() {
        return pump_until([&] {
            read();
            return m_ready || m_process.state() == QProcess::NotRunning;
        }) && m_ready;
    }

    // The calls so far of the process `pid` (other programs of the test
    // session may notify too).
    std::vector<QJsonObject> calls_from(qint64 pid) {
        read();
        std::vector<QJsonObject> out;
        for (const QJsonObject& call : m_calls) {
            if (call.value(QStringLiteral("sender_pid")).toInteger() == pid) out.push_back(call);
        }
        return out;
    }

    bool wait_for_calls(qint64 pid, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return pump_until([&] { return calls_from(pid).size() >= count; }, timeout);
    }

private:
    void read() {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "READY") m_ready = true;
            if (line.startsWith("NOTIFY ")) m_calls.push_back(QJsonDocument::fromJson(line.mid(7)).object());
        }
    }

    QProcess m_process;
    bool m_ready = false;
    std::vector<QJsonObject> m_calls;
};

} // namespace murmo::test
