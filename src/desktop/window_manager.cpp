/*
 * Reads and restores the focused window through a platform window system, turning its exceptions
 * into log lines and plain results. A handle from get_active_window can be passed later to
 * set_foreground_window; nothing is stored here between the two calls.
 */
#include "desktop/window_manager.h"

#include "base/logging.h"

#include <chrono>
#include <thread>

namespace murmo::desktop {
namespace {

constexpr auto log = &base::component_logger<"desktop.window">;

constexpr std::chrono::milliseconds kSettleTime{50};

} // namespace

// A null system is replaced by the null implementation, so the methods use m_system without
// checking it.
WindowManager::WindowManager(std::unique_ptr<platform::WindowSystem> system)
    : m_system(system ? std::move(system) : std::make_unique<platform::NullWindowSystem>()) {}

WindowHandle WindowManager::get_active_window() {
    try {
        return m_system->active_window();
    } catch (const std::exception& e) {
        log()->warn("Could not read the active window: {}", e.what());
        return 0;
    }
}

bool WindowManager::set_foreground_window(WindowHandle hwnd) {
    if (hwnd == 0) return false;
    // Starting from refused makes a throwing activation end like a refusal: it is logged, the wait
    // still runs and the result is false.
    platform::Activation result = platform::Activation::refused;
    try {
        result = m_system->activate_window(hwnd);
    } catch (const std::exception& e) {
        log()->warn("Could not activate window {:#x}: {}", hwnd, e.what());
    }
    if (result == platform::Activation::no_window) {
        log()->debug("Window {:#x} no longer exists", hwnd);
        return false;
    }
    if (result == platform::Activation::refused) log()->debug("Window {:#x} did not become active", hwnd);
    // Blocks the calling thread, after a refusal as well.
    std::this_thread::sleep_for(kSettleTime);
    return result == platform::Activation::activated;
}

} // namespace murmo::desktop
