#include "platform/data_protection.h"

namespace murmo::platform {

std::string protect_data(std::string_view, const std::optional<std::string>&, const std::string&) {
    throw DpapiError("DPAPI is available only on Windows.");
}

std::string unprotect_data(std::string_view, const std::optional<std::string>&) {
    throw DpapiError("DPAPI is available only on Windows.");
}

bool dpapi_available() { return false; }

} // namespace murmo::platform
