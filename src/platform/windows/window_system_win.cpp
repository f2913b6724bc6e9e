#include "platform/window_system.h"

#include <windows.h>

#include <cstdint>

namespace murmo::platform {
namespace {

HWND to_hwnd(NativeWindow window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

class Win32WindowSystem final : public WindowSystem {
public:
    NativeWindow active_window() override {
        return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
    }

    Activation activate_window(NativeWindow window) override {
        const HWND hwnd = to_hwnd(window);
        if (hwnd == nullptr || !IsWindow(hwnd)) return Activation::no_window;
        ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
        const DWORD caller = GetCurrentThreadId();
        const DWORD owner = GetWindowThreadProcessId(hwnd, nullptr);
        const bool attach = caller != owner;
        if (attach) AttachThreadInput(caller, owner, TRUE);
        const BOOL result = SetForegroundWindow(hwnd);
        if (attach) AttachThreadInput(caller, owner, FALSE);
        return result != 0 ? Activation::activated : Activation::refused;
    }
};

} // namespace

std::unique_ptr<WindowSystem> make_window_system() { return std::make_unique<Win32WindowSystem>(); }

} // namespace murmo::platform
