#include "storage/log_setup.h"

#include "base/logging.h"
#include "platform/env.h"
#include "storage/paths.h"

namespace murmo::storage {

std::filesystem::path setup_logging() {
    base::LogSetup setup;
    setup.prepare_file = [] { return get_log_path(); };
    setup.intended_file = [] { return get_app_data_dir() / "logs" / "murmo.log"; };
    setup.level = platform::get_env("MURMO_LOG_LEVEL").value_or("INFO");
    return base::setup_logging(setup);
}

} // namespace murmo::storage
