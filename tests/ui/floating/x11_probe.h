#pragma once

// What the X server says of windows, read over a connection of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QRect>  // before the X headers

#include <cstdint>
#include <optional>

namespace murmo::test {

class X11Probe {
public:
    X11Probe() : m_display(XOpenDisplay(nullptr)) {}
    ~X11Probe() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool ok() const { return m_display != nullptr; }
    Display* display() const { return m_display; }

    // The window the window manager calls active, 0 when none.
    std::uint64_t active_window() const {
        const Atom property = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::uint64_t window = 0;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), property, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (count == 1) window = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
        }
        return window;
    }

    // Where a window is on the screen, or nothing once it is gone.
    std::optional<QRect> geometry(std::uint64_t window) const {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, window, &attributes) == 0) return std::nullopt;
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
    }

    bool viewable(std::uint64_t window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // A panel along the bottom edge that keeps `height` pixels for itself,
    // as a task bar does.
    Window add_bottom_panel(int height) {
        const int screen = DefaultScreen(m_display);
        const int width = DisplayWidth(m_display, screen);
        const int screen_height = DisplayHeight(m_display, screen);
        const Window panel = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, screen_height - height,
                                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                                 0x202020);
        const Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                        1);
        // left, right, top, bottom, then the start and end of each edge's span.
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
        const Atom partial = XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False);
        XChangeProperty(m_display, panel, partial, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 12);
        const long simple[4] = {0, 0, 0, height};
        const Atom plain = XInternAtom(m_display, "_NET_WM_STRUT", False);
        XChangeProperty(m_display, panel, plain, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(simple), 4);
        XMapWindow(m_display, panel);
        XFlush(m_display);
        return panel;
    }

    // Asks the window manager to close a window, as its close button does
    // (_NET_CLOSE_WINDOW; the manager then sends WM_DELETE_WINDOW).
    void request_close(std::uint64_t window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager or task bar
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
    }

    void destroy(Window window) {
        XDestroyWindow(m_display, window);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

} // namespace murmo::test
