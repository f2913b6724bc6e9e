#pragma once

#include <filesystem>

namespace murmo::storage {

// Configures the process-wide log in the data folder ("logs/murmo.log"), at
// the level MURMO_LOG_LEVEL names (INFO when unset). A second call adds
// nothing and returns the same path; never throws.
std::filesystem::path setup_logging();

} // namespace murmo::storage
