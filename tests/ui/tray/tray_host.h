#pragma once

// A real system tray on the test desktop: trayer, an XEmbed tray host, on
// the top right of the screen; the icons docked into it, read from the X
// window tree; and the menu an icon opens, read through AT-SPI.

#include "desktop/paste_target_client.h"
#include "support/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef MURMO_READ_MENU_SCRIPT
#error "MURMO_READ_MENU_SCRIPT must name tests/ui/tray/read_menu.py"
#endif
#ifndef MURMO_ATSPI_PYTHON
#error "MURMO_ATSPI_PYTHON must name the Python with the AT-SPI bindings"
#endif

namespace murmo::test {

// A window of the X tree, at its place on the screen.
struct XWindow {
    std::uint64_t id = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// The named windows inside trayer's panel: the icons it docked.
inline std::vector<XWindow> docked_windows() {
    const std::string tree = run_command("xwininfo -root -tree 2>/dev/null");
    // `   0xa00006 "MURMO": ("murmo" "MURMO")  22x30+0+0  +1257+1`
    static const std::regex line_format(
        R"re(^( *)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+)re"
        R"re((\d+)x(\d+)[+-]+\d+[+-]+\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::vector<XWindow> out;
    std::size_t panel_indent = std::string::npos;
    std::istringstream lines(tree);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, line_format)) continue;
        const std::size_t indent = m[1].length();
        if (panel_indent != std::string::npos && indent <= panel_indent) panel_indent = std::string::npos;
        if (panel_indent == std::string::npos) {
            if (m[4].str().find("\"trayer\"") != std::string::npos && m[3].str() == "panel") panel_indent = indent;
            continue;
        }
        if (!m[3].matched) continue;
        out.push_back(XWindow{
            .id = std::stoull(m[2].str(), nullptr, 16),
            .name = m[3].str(),
            .x = std::stoi(m[7].str()),
            .y = std::stoi(m[8].str()),
            .width = std::stoi(m[5].str()),
            .height = std::stoi(m[6].str()),
        });
    }
    return out;
}

// The docked icons that belong to the process `pid`.
inline std::vector<XWindow> docked_icons_of(qint64 pid) {
    std::set<std::uint64_t> own;
    std::istringstream ids(run_command("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::uint64_t id = 0; ids >> id;) own.insert(id);
    std::vector<XWindow> out;
    for (const XWindow& window : docked_windows()) {
        if (own.count(window.id) != 0) out.push_back(window);
    }
    return out;
}

// trayer on the top right of the screen, for the life of the object.
class TrayHost {
public:
    TrayHost() {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                         QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
                         QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
                         QStringLiteral("--transparent"), QStringLiteral("false")});
    }
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Waits until its panel is on the screen and owns the tray.
    bool ready() {
        return pump_until(
            [] { return run_command("xwininfo -root -tree 2>/dev/null").find("\"panel\": (\"panel\" \"trayer\")") !=
                        std::string::npos; },
            std::chrono::seconds(10));
    }

    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// One entry of a menu as AT-SPI shows it.
struct MenuEntry {
    std::string role;  // "menu item", "separator"
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Right-clicks at (x, y) and returns the entries of the popup menu the
// process `pid` shows then, read through AT-SPI (read_menu.py); empty when
// none showed. The process must have been started with its accessibility
// bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) after start_accessibility_bus().
inline std::vector<MenuEntry> open_menu_at(qint64 pid, int x, int y) {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(MURMO_ATSPI_PYTHON),
                 {QStringLiteral(MURMO_READ_MENU_SCRIPT), QString::number(pid), QString::number(x),
                  QString::number(y)});
    if (!pump_until([&] { return reader.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) {
        reader.kill();
        reader.waitForFinished(5000);
        return {};
    }
    std::vector<MenuEntry> out;
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject item = QJsonDocument::fromJson(line).object();
        out.push_back(MenuEntry{
            .role = item.value(QStringLiteral("role")).toString().toStdString(),
            .name = item.value(QStringLiteral("name")).toString().toStdString(),
            .x = item.value(QStringLiteral("x")).toInt(),
            .y = item.value(QStringLiteral("y")).toInt(),
            .width = item.value(QStringLiteral("width")).toInt(),
            .height = item.value(QStringLiteral("height")).toInt(),
        });
    }
    return out;
}

// The accessibility bus of the session, started before the programs that
// are to appear on it (Qt joins it only when it is already there).
inline bool start_accessibility_bus() {
    int status = 0;
    run_command("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress "
                ">/dev/null 2>&1",
                &status);
    return status == 0;
}

// Moves the pointer there and clicks `button` (1 left, 3 right).
inline bool click_at(int x, int y, int button = 1) {
    int status = 0;
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                    std::to_string(button),
                &status);
    return status == 0;
}

inline bool press_key(const std::string& key) {
    int status = 0;
    run_command("xdotool key " + key, &status);
    return status == 0;
}

} // namespace murmo::test
