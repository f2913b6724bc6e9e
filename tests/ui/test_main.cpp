// The widget tests need one QApplication for the whole run; they run on the
// offscreen platform of the test environment.
#include "ui/components/accessibility.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Offscreen also when ctest lists the tests, outside the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    murmo::ui::install_accessibility();
    return RUN_ALL_TESTS();
}
