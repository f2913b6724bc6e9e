#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace murmo::bench {

// The benchmarks that need an event loop or widgets share one application
// object for the whole run.
inline void ensure_qt_application() {
    static int argc = 1;
    static char name[] = "murmo_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}

} // namespace murmo::bench
