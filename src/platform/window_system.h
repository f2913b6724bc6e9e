#pragma once

#include <cstdint>
#include <memory>

namespace murmo::platform {

// A top-level window of the desktop as the windowing system names it (an X11
// window id, a Windows HWND). 0 names no window.
using NativeWindow = std::uint64_t;

enum class Activation {
    no_window,  // the window does not exist (any more); nothing was done
    refused,    // the window exists but did not become the active one
    activated,
};

// Finds and activates top-level windows of the user's desktop. Safe to call
// from any thread; implementations serialise their own access to the system.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The window that has the keyboard focus now, or 0 when there is none.
    virtual NativeWindow active_window() = 0;

    // Restores the window when it is minimised, raises it and gives it the
    // keyboard focus.
    virtual Activation activate_window(NativeWindow window) = 0;
};

// For systems without a windowing system we can reach: there is never an
// active window, and activation has nothing to do.
class NullWindowSystem final : public WindowSystem {
public:
    NativeWindow active_window() override { return 0; }
    Activation activate_window(NativeWindow) override { return Activation::activated; }
};

// Linux: X11 with the EWMH protocol of the running window manager, or plain
// focus handling without one. Windows: user32. Throws nothing; a display that
// cannot be reached behaves as an empty desktop.
std::unique_ptr<WindowSystem> make_window_system();

} // namespace murmo::platform
