#include "platform/window_system.h"

#include "platform/linux/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace murmo::platform {
namespace {

using namespace std::chrono_literals;

// How long an activation may take to show in the window manager's state.
constexpr auto kActivationTimeout = 500ms;
// How long a restored window may take to become viewable without a window
// manager before the focus is set.
constexpr auto kMapTimeout = 300ms;
constexpr auto kPollInterval = 5ms;

// EWMH source indication: a pager or other direct user action, which window
// managers honour without focus-stealing checks.
constexpr long kSourcePager = 2;
constexpr long kNetWmStateRemove = 0;
constexpr long kIconicState = 3;  // ICCCM WM_STATE

struct Atoms {
    Atom active_window = None;
    Atom supporting_wm_check = None;
    Atom wm_state = None;
    Atom net_wm_state = None;
    Atom net_wm_state_hidden = None;
};

// Values of a 32-bit property (delivered by Xlib as longs), or nothing when
// the window has no such property.
std::optional<std::vector<unsigned long>> read_property(Display* display, Window window, Atom property,
                                                        Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type,
                                          &actual_format, &count, &remaining, &data);
    if (status != Success || actual_type == None || actual_format != 32) {
        if (data != nullptr) XFree(data);
        return std::nullopt;
    }
    std::vector<unsigned long> values;
    values.reserve(count);
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i]);
    XFree(data);
    return values;
}

class X11WindowSystem final : public WindowSystem {
public:
    NativeWindow active_window() override {
        auto lock = m_connection.lock();
        Display* display = ready_display();
        if (display == nullptr) return 0;
        x11::ErrorTrap trap(display);
        const Window window = active_window(display);
        return trap.sync() == 0 ? window : 0;
    }

    Activation activate_window(NativeWindow target) override {
        if (target == 0) return Activation::no_window;
        const auto window = static_cast<Window>(target);
        bool ewmh = false;
        {
            auto lock = m_connection.lock();
            Display* display = ready_display();
            if (display == nullptr) return Activation::refused;
            x11::ErrorTrap trap(display);
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.sync() != 0) {
                return Activation::no_window;
            }
            if (window == DefaultRootWindow(display)) return Activation::refused;
            const bool minimised = is_minimised(display, window);
            if (attributes.map_state == IsUnmapped && !minimised) {
                // Withdrawn by its owner (a closed dialog, a window hidden to
                // the tray): not brought back behind the owner's back.
                return Activation::refused;
            }
            ewmh = window_manager_present(display);
            if (minimised) restore(display, window, ewmh);
            if (ewmh) {
                send_activation(display, window);
            } else {
                XRaiseWindow(display, window);
            }
            if (trap.sync() != 0) return Activation::refused;
        }
        if (!ewmh && !focus_when_viewable(window)) return Activation::refused;
        return wait_until_active(window) ? Activation::activated : Activation::refused;
    }

private:
    Display* ready_display() {
        Display* display = m_connection.display();
        if (display != nullptr && m_atoms_generation != m_connection.generation()) {
            m_atoms.active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
            m_atoms.supporting_wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
            m_atoms.wm_state = XInternAtom(display, "WM_STATE", False);
            m_atoms.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
            m_atoms.net_wm_state_hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
            m_atoms_generation = m_connection.generation();
        }
        return display;
    }

    // An EWMH window manager announces itself with a check window on the root
    // that names itself; a stale property of a manager that died does not.
    bool window_manager_present(Display* display) {
        const auto root_check =
            read_property(display, DefaultRootWindow(display), m_atoms.supporting_wm_check, XA_WINDOW);
        if (!root_check || root_check->empty() || root_check->front() == 0) return false;
        x11::ErrorTrap trap(display);
        const auto own_check =
            read_property(display, static_cast<Window>(root_check->front()), m_atoms.supporting_wm_check, XA_WINDOW);
        if (trap.sync() != 0) return false;
        return own_check && !own_check->empty() && own_check->front() == root_check->front();
    }

    Window active_window(Display* display) {
        if (window_manager_present(display)) {
            const auto active =
                read_property(display, DefaultRootWindow(display), m_atoms.active_window, XA_WINDOW);
            if (active) return active->empty() ? None : static_cast<Window>(active->front());
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot) return None;
        return top_level_of(display, focus);
    }

    // The child of the root that contains `window`; inside a reparenting
    // frame, the client window that carries WM_STATE.
    Window top_level_of(Display* display, Window window) {
        const Window root = DefaultRootWindow(display);
        if (window == root) return None;
        Window current = window;
        for (int depth = 0; depth < 64; ++depth) {
            Window root_return = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, current, &root_return, &parent, &children, &count) == 0) return None;
            if (children != nullptr) XFree(children);
            if (parent == root || parent == None) break;
            current = parent;
        }
        if (read_property(display, current, m_atoms.wm_state, m_atoms.wm_state)) return current;
        if (const Window client = find_client(display, current, 3); client != None) return client;
        return current;
    }

    Window find_client(Display* display, Window window, int depth) {
        if (depth == 0) return None;
        Window root_return = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return None;
        Window found = None;
        for (unsigned int i = 0; i < count && found == None; ++i) {
            if (read_property(display, children[i], m_atoms.wm_state, m_atoms.wm_state)) found = children[i];
        }
        for (unsigned int i = 0; i < count && found == None; ++i) {
            found = find_client(display, children[i], depth - 1);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    bool is_minimised(Display* display, Window window) {
        if (const auto state = read_property(display, window, m_atoms.wm_state, m_atoms.wm_state);
            state && !state->empty() && static_cast<long>(state->front()) == kIconicState) {
            return true;
        }
        if (const auto states = read_property(display, window, m_atoms.net_wm_state, XA_ATOM)) {
            for (const unsigned long atom : *states) {
                if (atom == m_atoms.net_wm_state_hidden) return true;
            }
        }
        return false;
    }

    void send_root_message(Display* display, Window window, Atom type, const std::vector<long>& data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.serial = 0;
        event.xclient.send_event = True;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }

    // ICCCM: a client leaves the iconic state by mapping its window; EWMH
    // window managers also drop the hidden state on request.
    void restore(Display* display, Window window, bool ewmh) {
        XMapWindow(display, window);
        if (ewmh) {
            send_root_message(display, window, m_atoms.net_wm_state,
                               {kNetWmStateRemove, static_cast<long>(m_atoms.net_wm_state_hidden), 0, 1, 0});
        }
    }

    void send_activation(Display* display, Window window) {
        const auto current = read_property(display, DefaultRootWindow(display), m_atoms.active_window, XA_WINDOW);
        const long requestor = current && !current->empty() ? static_cast<long>(current->front()) : 0;
        send_root_message(display, window, m_atoms.active_window, {kSourcePager, CurrentTime, requestor, 0, 0});
    }

    // Without a window manager the focus can only go to a viewable window,
    // and a window that was just mapped becomes viewable a moment later.
    bool focus_when_viewable(Window window) {
        const auto deadline = std::chrono::steady_clock::now() + kMapTimeout;
        for (;;) {
            {
                auto lock = m_connection.lock();
                Display* display = ready_display();
                if (display == nullptr) return false;
                x11::ErrorTrap trap(display);
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.sync() != 0) return false;
                if (attributes.map_state == IsViewable) {
                    XSetInputFocus(display, window, RevertToParent, CurrentTime);
                    return trap.sync() == 0;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    bool wait_until_active(Window window) {
        const auto deadline = std::chrono::steady_clock::now() + kActivationTimeout;
        for (;;) {
            {
                auto lock = m_connection.lock();
                Display* display = ready_display();
                if (display == nullptr) return false;
                x11::ErrorTrap trap(display);
                const Window active = active_window(display);
                if (trap.sync() == 0 && active == window) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    x11::Connection m_connection;
    Atoms m_atoms;
    unsigned m_atoms_generation = 0;
};

} // namespace

std::unique_ptr<WindowSystem> make_window_system() { return std::make_unique<X11WindowSystem>(); }

} // namespace murmo::platform
