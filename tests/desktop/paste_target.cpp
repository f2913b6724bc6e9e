// A window with one text field, used as the receiving end of synthetic
// pastes and typing. It reports on standard output, one line each:
//   WINDOW <id>        its X window id, once shown
//   ACTIVE / INACTIVE  when it gains or loses the active state
//   STATE minimized / STATE normal
//   TEXT <utf-8>       every change of the field's text
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QWindow>

#include <cstdio>

namespace {

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString title = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("paste target");

    QLineEdit field;
    field.setWindowTitle(title);
    field.resize(480, 40);
    QObject::connect(&field, &QLineEdit::textChanged, &field,
                     [](const QString& text) { report("TEXT " + text.toUtf8()); });
    field.show();
    field.activateWindow();
    field.setFocus();

    QWindow* window = field.windowHandle();
    QObject::connect(window, &QWindow::activeChanged, &field,
                     [window] { report(window->isActive() ? "ACTIVE" : "INACTIVE"); });
    QObject::connect(window, &QWindow::windowStateChanged, &field, [](Qt::WindowState state) {
        report(state == Qt::WindowMinimized ? "STATE minimized" : "STATE normal");
    });
    report("WINDOW " + QByteArray::number(static_cast<qulonglong>(field.winId())));
    return app.exec();
}
