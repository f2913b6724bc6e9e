// The widget tests of Qt's own texts and of text from outside the program,
// run as on a system whose language is none: LANG and LC_ALL are "C" before
// the application exists, and the application starts as the program's does
// (the widget interface's start-up: translations, fonts).
#include "ui/app/widget_shell.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    // MURMO_TEST_FONTS_DIR is <assets root>/assets/fonts.
    murmo::ui::WidgetShell().application_created(std::filesystem::path(MURMO_TEST_FONTS_DIR).parent_path().parent_path());
    return RUN_ALL_TESTS();
}
