#include "storage/file_io.h"

#include <chrono>

namespace murmo::storage {

long long unix_time_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace murmo::storage
