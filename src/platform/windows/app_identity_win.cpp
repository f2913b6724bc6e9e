/*
 * Widens the application id to UTF-16, sets it for the whole process through the shell, and turns
 * a failed HRESULT into a std::runtime_error. Callers reach this only through the AppIdentity that
 * make_app_identity returns.
 */
#include "platform/app_identity.h"
#include "platform/windows/utf8_win.h"

#include <shobjidl.h>

#include <stdexcept>

namespace murmo::platform {
namespace {

// Groups the taskbar button and toast notifications under one identity.
class WindowsAppIdentity final : public AppIdentity {
public:
    void set_process_app_id(const std::string& app_id) override {
        const std::wstring wide = win::widen(app_id);
        const HRESULT hr = ::SetCurrentProcessExplicitAppUserModelID(wide.c_str());
        if (FAILED(hr)) {
            // The code is printed as signed decimal, so E_INVALIDARG reads -2147024809.
            throw std::runtime_error("SetCurrentProcessExplicitAppUserModelID failed: HRESULT " +
                                     std::to_string(static_cast<long>(hr)));
        }
    }
};

} // namespace

std::unique_ptr<AppIdentity> make_app_identity() {
    return std::make_unique<WindowsAppIdentity>();
}

} // namespace murmo::platform
