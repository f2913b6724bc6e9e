// The widget kit in a window, for looking at it and for tests.
//
//   ui_gallery [--theme dark|beige]
//       shows the kit on the desktop;
//   ui_gallery --screenshots DIR [--theme dark|beige]
//       writes DIR/kit_<theme>.png, the kit, and DIR/controls_<theme>.png,
//       the standard controls as the style sheet dresses them (both themes
//       without --theme), and exits;
//       runs without a display (offscreen) unless QT_QPA_PLATFORM says
//       otherwise; with --focus TEXT the control of that text (a button's
//       text, an accessible name, a setting row's title) has the keyboard
//       focus in the picture;
//   ui_gallery --report [--theme dark|beige]
//       shows the kit, prints "ready" once it is up, then one line for every
//       effect of the user's actions ("copied:...", "toggled:<title>:on",
//       "segment:<value>", "nav:<label>", "expanded:true"), and exits when
//       its standard input closes.
#include "gallery.h"

#include "ui/components/accessibility.h"
#include "ui/components/setting_row.h"
#include "ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using murmo::ui::Theme;

void print_line(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// The control a text names: a button's text or accessible name, a setting
// row's title.
QWidget* control_named(QWidget* root, const QString& text) {
    for (auto* row : root->findChildren<murmo::ui::SettingRow*>()) {
        if (row->title() == text) return row;
    }
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == text || button->accessibleName() == text) return button;
    }
    return nullptr;
}

int take_screenshots(QApplication& app, const QString& folder, const std::vector<Theme>& themes,
                     const QString& focus) {
    if (!QDir().mkpath(folder)) {
        std::cerr << "ui_gallery: cannot create " << folder.toStdString() << "\n";
        return 1;
    }
    for (const Theme theme : themes) {
        app.setStyleSheet(murmo::ui::get_stylesheet(theme));
        const QString name = QString::fromLatin1(murmo::ui::theme_name(theme).data());
        {
            auto controls = murmo::ui_gallery::build_controls_gallery(theme);
            controls->resize(controls->sizeHint().expandedTo(QSize(900, 0)));
            controls->show();
            QApplication::processEvents();
            if (QWidget* focused = controls->focusWidget()) focused->clearFocus();
            QApplication::processEvents();
            const QString path = QDir(folder).filePath(QStringLiteral("controls_%1.png").arg(name));
            if (!controls->grab().save(path)) {
                std::cerr << "ui_gallery: cannot write " << path.toStdString() << "\n";
                return 1;
            }
            print_line(path);
        }
        auto gallery = murmo::ui_gallery::build_gallery(theme, [](const QString&) {});
        gallery->resize(gallery->sizeHint().expandedTo(QSize(1120, 0)));
        gallery->show();
        QApplication::processEvents();
        murmo::ui_gallery::settle_for_screenshot(gallery.get());
        if (!focus.isEmpty()) {
            QWidget* control = control_named(gallery.get(), focus);
            if (control == nullptr) {
                std::cerr << "ui_gallery: no control \"" << focus.toStdString() << "\"\n";
                return 1;
            }
            gallery->activateWindow();
            control->setFocus(Qt::TabFocusReason);
        }
        QApplication::processEvents();
        const QString path = QDir(folder).filePath(QStringLiteral("kit_%1.png").arg(name));
        if (!gallery->grab().save(path)) {
            std::cerr << "ui_gallery: cannot write " << path.toStdString() << "\n";
            return 1;
        }
        print_line(path);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool screenshots = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--screenshots") screenshots = true;
    }
    if (screenshots && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ui_gallery"));
    murmo::ui::install_accessibility();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The widget kit in a window."));
    parser.addHelpOption();
    const QCommandLineOption theme_option(QStringLiteral("theme"), QStringLiteral("dark or beige"), QStringLiteral("theme"));
    const QCommandLineOption screenshots_option(QStringLiteral("screenshots"),
                                                QStringLiteral("write kit_<theme>.png into the folder and exit"),
                                                QStringLiteral("folder"));
    const QCommandLineOption report_option(QStringLiteral("report"),
                                           QStringLiteral("print the effects of actions; exit when stdin closes"));
    const QCommandLineOption focus_option(QStringLiteral("focus"),
                                          QStringLiteral("with --screenshots: the control that has the focus"),
                                          QStringLiteral("text"));
    parser.addOption(theme_option);
    parser.addOption(screenshots_option);
    parser.addOption(focus_option);
    parser.addOption(report_option);
    parser.process(app);

    std::vector<Theme> themes{Theme::dark, Theme::beige};
    if (parser.isSet(theme_option)) {
        const QString name = parser.value(theme_option);
        if (name != QLatin1String("dark") && name != QLatin1String("beige")) {
            std::cerr << "ui_gallery: --theme is dark or beige\n";
            return 2;
        }
        themes = {murmo::ui::theme_from_name(name.toStdString())};
    }

    if (parser.isSet(screenshots_option)) return take_screenshots(app, parser.value(screenshots_option), themes, parser.value(focus_option));

    const bool report = parser.isSet(report_option);
    const Theme theme = themes.front();
    app.setStyleSheet(murmo::ui::get_stylesheet(theme));
    auto gallery = murmo::ui_gallery::build_gallery(theme, [report](const QString& line) {
        if (report) print_line(line);
    });
    gallery->show();

    std::unique_ptr<QSocketNotifier> input;
    if (report) {
        // Standard input closing is the signal to leave.
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QApplication::quit();
            }
        });
        QTimer::singleShot(0, &app, [] { print_line(QStringLiteral("ready")); });
    }
    return QApplication::exec();
}
