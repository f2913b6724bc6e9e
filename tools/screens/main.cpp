// murmo_screens --out DIR [--assets DIR]
//
// Renders the floating bar in each of its states, the tray menu, the main
// window's pages and the onboarding's steps, in both themes, into DIR as PNG
// files, at a size a reviewer can read.
#include "screens.h"

#include "ui/app/widget_shell.h"
#include "ui/floating/floating_bar.h"
#include "ui/theme/theme.h"
#include "ui/tray/tray_manager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using murmo::ui::ColorRole;
using murmo::ui::FloatingBar;
using murmo::ui::Palette;

// The picture on a backdrop of the theme, scaled, with a caption below.
QImage framed(const QPixmap& picture, int scale, const QString& caption, const Palette& palette) {
    const QSize shown = picture.size() * scale;
    const int width = std::max(shown.width() + 80, 360);
    const int height = shown.height() + 90;
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(palette.color(ColorRole::background));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale == 1);
    painter.drawPixmap(QRect(QPoint((width - shown.width()) / 2, 24), shown), picture);
    QFont font(QStringLiteral("Manrope"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(palette.color(ColorRole::foreground_dim));
    painter.drawText(QRect(0, shown.height() + 40, width, 30), Qt::AlignCenter, caption);
    return canvas;
}

} // namespace

namespace murmo::screens {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool save(const QImage& image, const QDir& out, const QString& name) {
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "murmo_screens: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace murmo::screens

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder of the pictures."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("assets"), QStringLiteral("Folder holding assets/ (default: next to this program)."),
                      QStringLiteral("dir")});
    parser.process(app);
    const QString out_path = parser.value(QStringLiteral("out"));
    if (out_path.isEmpty()) {
        std::fprintf(stderr, "usage: murmo_screens --out DIR [--assets DIR]\n");
        return 2;
    }
    QDir out(out_path);
    out.mkpath(QStringLiteral("."));
    const QString root = parser.isSet(QStringLiteral("assets")) ? parser.value(QStringLiteral("assets"))
                                                                 : QCoreApplication::applicationDirPath();
    murmo::ui::WidgetShell shell;
    shell.application_created(std::filesystem::path(root.toStdString()));

    struct BarState {
        const char* name;
        QString caption;
        std::function<void(FloatingBar&)> show;
        bool hovered;
    };
    const std::vector<BarState> states = {
        {"idle", QStringLiteral("Pronto (idle)"), [](FloatingBar& b) { b.show_idle(); }, false},
        {"idle_hover", QStringLiteral("Pronto, com o ponteiro em cima"), [](FloatingBar& b) { b.show_idle(); }, true},
        {"recording", QStringLiteral("Gravando"),
         [](FloatingBar& b) {
             b.show_recording();
             b.set_audio_level(0.12F);
         },
         false},
        {"processing", QStringLiteral("Processando"), [](FloatingBar& b) { b.show_processing(); }, false},
        {"success", QStringLiteral("Concluído"), [](FloatingBar& b) { b.show_success(0); }, false},
        {"error", QStringLiteral("Erro"), [](FloatingBar& b) {
             b.show_error({murmo::core::FailureKind::no_speech, "Nenhuma fala detectada"}, 0);
         }, false},
    };

    bool ok = true;
    for (const auto theme : {murmo::ui::Theme::dark, murmo::ui::Theme::beige}) {
        const QString theme_name = QString::fromUtf8(murmo::ui::theme_name(theme).data());
        app.setStyleSheet(murmo::ui::get_stylesheet(theme));
        const Palette palette = murmo::ui::get_colors(theme);

        for (const BarState& state : states) {
            FloatingBar bar;
            state.show(bar);
            bar.set_hovered(state.hovered);
            murmo::screens::settle(450);
            const QPixmap picture = bar.grab();
            ok = murmo::screens::save(framed(picture, 6, state.caption, palette), out,
                      QStringLiteral("bar_%1_%2").arg(QString::fromLatin1(state.name), theme_name)) &&
                 ok;
        }

        murmo::ui::TrayManager tray(std::filesystem::path(root.toStdString()) / "assets" / "icons" / "app.png");
        tray.start();
        if (QMenu* menu = tray.menu()) {
            menu->ensurePolished();
            menu->adjustSize();
            menu->popup(QPoint(200, 200));
            murmo::screens::settle(300);
            ok = murmo::screens::save(framed(menu->grab(), 1, QStringLiteral("Menu do ícone da bandeja"), palette), out,
                      QStringLiteral("tray_menu_%1").arg(theme_name)) &&
                 ok;
            menu->hide();
        }
        tray.stop();
        ok = murmo::screens::save(framed(QPixmap::fromImage(tray.icon_image()), 2, QStringLiteral("Ícone da bandeja"), palette), out,
                  QStringLiteral("tray_icon_%1").arg(theme_name)) &&
             ok;
        ok = murmo::screens::render_windows(out, std::filesystem::path(root.toStdString()), theme) && ok;
        ok = murmo::screens::render_pages(out, std::filesystem::path(root.toStdString()), theme) && ok;
    }
    return ok ? 0 : 1;
}
