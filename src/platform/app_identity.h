#pragma once

#include <memory>
#include <string>

namespace murmo::platform {

// Tells the desktop shell which application this process belongs to, so that
// its windows and notifications are grouped under one identity.
class AppIdentity {
public:
    virtual ~AppIdentity() = default;

    // Throws std::runtime_error when the shell refuses the identity.
    virtual void set_process_app_id(const std::string& app_id) = 0;
};

class NullAppIdentity final : public AppIdentity {
public:
    void set_process_app_id(const std::string&) override {}
};

// The implementation of the operating system this build targets.
std::unique_ptr<AppIdentity> make_app_identity();

} // namespace murmo::platform
