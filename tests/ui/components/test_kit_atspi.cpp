// The kit as assistive technology sees it on the real desktop: the gallery
// runs on the session's X server with Qt's AT-SPI bridge on, and a Python
// client (Debian's pyatspi) finds its controls by their names and presses
// them through the AT-SPI action interface. The gallery prints what each
// action did.
#include "platform/env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <set>
#include <string>

#include <sys/types.h>

namespace murmo::ui {
namespace {

// Inside scripts/with-desktop a missing desktop is a failure, elsewhere a
// reason to skip.
bool desktop_required() {
    return platform::get_env("MURMO_REQUIRE_DESKTOP").value_or("") == "1";
}

class KitAtSpi : public testing::Test {
protected:
    void SetUp() override {
        if (!platform::get_env("DISPLAY")) {
            if (desktop_required()) FAIL() << "no X server (DISPLAY) inside the test desktop";
            GTEST_SKIP() << "needs an X server and a session bus (run inside scripts/with-desktop)";
        }
        if (!platform::get_env("DBUS_SESSION_BUS_ADDRESS")) {
            if (desktop_required()) FAIL() << "no session bus inside the test desktop";
            GTEST_SKIP() << "needs a session bus";
        }
        QProcess probe;
        probe.start(QStringLiteral(MURMO_ATSPI_PYTHON), {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (!probe.waitForFinished(20000) || probe.exitCode() != 0) {
            if (desktop_required()) FAIL() << "python3-pyatspi is missing (scripts/deps)";
            GTEST_SKIP() << "python3-pyatspi is missing";
        }

        // The accessibility bus of the session. When one runs already, this
        // one leaves at once and the running one serves.
        // Its output, and that of the buses it starts, never goes to ctest's
        // pipe: a process still holding it would keep the test open.
        m_launcher.setStandardOutputFile(QProcess::nullDevice());
        m_launcher.setStandardErrorFile(QProcess::nullDevice());
        m_launcher.start(QStringLiteral(MURMO_ATSPI_BUS_LAUNCHER), {QStringLiteral("--launch-immediately")});
        ASSERT_TRUE(m_launcher.waitForStarted(5000)) << "cannot start " << MURMO_ATSPI_BUS_LAUNCHER;

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_gallery.setProcessEnvironment(environment);
        m_gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_gallery.start(QStringLiteral(MURMO_UI_GALLERY), {QStringLiteral("--report")});
        ASSERT_TRUE(m_gallery.waitForStarted(5000));
        ASSERT_TRUE(wait_for_line("ready", 20000)) << "the gallery did not come up";
    }

    void TearDown() override {
        if (m_gallery.state() != QProcess::NotRunning) {
            m_gallery.closeWriteChannel();
            if (!m_gallery.waitForFinished(5000)) {
                m_gallery.kill();
                m_gallery.waitForFinished(2000);
            }
        }
        if (m_launcher.state() != QProcess::NotRunning) {
            // Ours served the session: the registry its bus started goes
            // too (it would outlive the bus).
            if (m_registry_pid > 0) ::kill(static_cast<pid_t>(m_registry_pid), SIGTERM);
            m_launcher.terminate();
            if (!m_launcher.waitForFinished(5000)) {
                m_launcher.kill();
                m_launcher.waitForFinished(2000);
            }
        }
    }

    // Waits until the gallery printed that line.
    bool wait_for_line(const std::string& line, int limit_ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limit_ms) {
            while (m_gallery.canReadLine()) {
                m_lines.insert(QString::fromUtf8(m_gallery.readLine()).trimmed().toStdString());
            }
            if (m_lines.count(line) == 1) return true;
            if (m_gallery.state() == QProcess::NotRunning) return false;
            m_gallery.waitForReadyRead(100);
        }
        return false;
    }

    // Runs the AT-SPI client with these steps; its output.
    std::string drive(const QStringList& steps, int* exit_code) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral(MURMO_ATSPI_SCRIPT), QStringLiteral("--pid"),
                              QString::number(m_gallery.processId())};
        arguments << steps;
        client.start(QStringLiteral(MURMO_ATSPI_PYTHON), arguments);
        if (!client.waitForFinished(90000)) {
            client.kill();
            client.waitForFinished(2000);
        }
        *exit_code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        const QString output = QString::fromUtf8(client.readAll());
        static const QRegularExpression registry(QStringLiteral("^registry-pid (\\d+)$"),
                                                 QRegularExpression::MultilineOption);
        if (const auto match = registry.match(output); match.hasMatch()) m_registry_pid = match.captured(1).toLongLong();
        return output.toStdString();
    }

    QProcess m_launcher;
    QProcess m_gallery;
    std::set<std::string> m_lines;
    qint64 m_registry_pid = 0;
};

TEST_F(KitAtSpi, ControlsAreFoundByNameAndPressedThroughTheirActions) {
    int status = -1;
    const std::string output = drive(
        {
            QStringLiteral("exists heading=SOM"),
            QStringLiteral("exists panel=Estilo de correção"),
            QStringLiteral("exists animation=Nível de áudio"),
            QStringLiteral("exists push button=Informações sobre Palavras hoje"),
            QStringLiteral("press push button=Copiar"),
            QStringLiteral("press push button=Ver mais"),
            QStringLiteral("exists push button=Ver menos"),
            QStringLiteral("press check box=Efeitos sonoros"),
            QStringLiteral("press check box=Silenciar música"),
            QStringLiteral("press radio button=Formal"),
            QStringLiteral("press push button=Histórico"),
        },
        &status);
    EXPECT_EQ(status, 0) << output;
    // The client saw the new states...
    EXPECT_NE(output.find("ok press check box=Efeitos sonoros checked=False"), std::string::npos) << output;
    EXPECT_NE(output.find("ok press check box=Silenciar música checked=True"), std::string::npos) << output;
    EXPECT_NE(output.find("ok press radio button=Formal checked=True"), std::string::npos) << output;
    EXPECT_NE(output.find("ok press push button=Histórico checked=True"), std::string::npos) << output;

    // ...and the application did what a click does.
    for (const char* line : {"copied:Bom dia, pessoal! Passan", "expanded:true", "toggled:Efeitos sonoros:off",
                             "toggled:Silenciar música:on", "segment:formal", "nav:Histórico"}) {
        EXPECT_TRUE(wait_for_line(line, 5000)) << "the gallery did not report " << line << "\n" << output;
    }
}

} // namespace
} // namespace murmo::ui

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
