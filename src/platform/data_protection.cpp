#include "platform/data_protection.h"

namespace murmo::platform {
namespace {

class DpapiProtector final : public DataProtector {
public:
    std::string protect(std::string_view data, const std::string& description) override {
        return protect_data(data, std::nullopt, description);
    }
    std::string unprotect(std::string_view data) override { return unprotect_data(data); }
};

} // namespace

std::unique_ptr<DataProtector> make_data_protector() { return std::make_unique<DpapiProtector>(); }

} // namespace murmo::platform
