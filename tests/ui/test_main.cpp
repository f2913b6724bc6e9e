// The widget tests need one QApplication for the whole run; they run on the
// offscreen platform of the test environment.
#include "ui/app/fonts.h"
#include "ui/components/accessibility.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Offscreen also when ctest lists the tests, outside the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    murmo::ui::install_accessibility();
#ifdef MURMO_TEST_FONTS_DIR
    // The text and icon fonts the program ships, as it loads them.
    murmo::ui::load_fonts(MURMO_TEST_FONTS_DIR);
#endif
    return RUN_ALL_TESTS();
}
