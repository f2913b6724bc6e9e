/*
 * Hands the command line to run_application and returns its result.
 */
#include "ui/app/widget_shell.h"

int main(int argc, char** argv) {
    return murmo::ui::run_application(argc, argv);
}
