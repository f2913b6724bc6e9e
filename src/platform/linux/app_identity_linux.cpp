#include "platform/app_identity.h"

#include <sys/prctl.h>

namespace murmo::platform {
namespace {

// On Linux desktops the identity is the application name and the desktop
// file name, which the toolkit announces once its application object exists.
// What is left for the process itself is the name shown by ps and top.
class LinuxAppIdentity final : public AppIdentity {
public:
    void set_process_app_id(const std::string&) override {
        ::prctl(PR_SET_NAME, "murmo", 0, 0, 0);
    }
};

} // namespace

std::unique_ptr<AppIdentity> make_app_identity() {
    return std::make_unique<LinuxAppIdentity>();
}

} // namespace murmo::platform
