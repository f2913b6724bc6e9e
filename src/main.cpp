#include "core/app/app_entry.h"

int main(int argc, char** argv) {
    return murmo::core::murmo_main(argc, argv);
}
