#pragma once

#include "platform/window_system.h"

#include <cstdint>
#include <memory>

namespace murmo::desktop {

// A top-level window's native handle as an integer; 0 means none.
using WindowHandle = std::uint64_t;

// Remembers which window the user worked in and brings it back to the
// foreground later. Callable from any thread; nothing throws.
class WindowManager {
public:
    explicit WindowManager(std::unique_ptr<platform::WindowSystem> system = platform::make_window_system());

    // The window with the keyboard focus, 0 when there is none.
    WindowHandle get_active_window();

    // Restores the window if minimised and activates it, then waits 50 ms so
    // it can take the focus. False for 0, for a window that no longer exists
    // (returned at once) and when the window did not become active.
    bool set_foreground_window(WindowHandle hwnd);

private:
    std::unique_ptr<platform::WindowSystem> m_system;
};

} // namespace murmo::desktop
