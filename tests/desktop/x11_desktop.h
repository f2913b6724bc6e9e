#pragma once

// Helpers for tests and benchmarks on a real X server: a client that injects
// key events through XTEST, a focused window that receives them, and a log of
// the events a listener reported.
#include "platform/env.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace murmo::test {

// Inside scripts/with-desktop a missing X server is a failure, elsewhere a
// reason to skip.
inline bool desktop_required() { return platform::get_env("MURMO_REQUIRE_DESKTOP").value_or("") == "1"; }

// Events reported on another thread, waited for with a time limit.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    // The events once at least `count` arrived (or the time ran out), after a
    // short quiet period that lets unexpected extra events show up too.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
        }
        return snapshot_after_quiet(std::chrono::milliseconds(150));
    }

    std::vector<std::string> snapshot_after_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::this_thread::sleep_for(quiet);
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Another X client that types through XTEST. Keys it left down are released
// when it closes, so no test leaves a modifier stuck for the next one.
class XInjector {
public:
    XInjector() = default;
    ~XInjector() {
        if (m_display == nullptr) return;
        for (const unsigned keycode : m_down) XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    XInjector(const XInjector&) = delete;
    XInjector& operator=(const XInjector&) = delete;

    // An empty text when the injector is ready, else what is missing.
    std::string open() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return "no X11 display (DISPLAY unset or unreachable)";
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(m_display, &event_base, &error_base, &major, &minor)) {
            return "the X server has no XTEST extension";
        }
        return {};
    }

    unsigned keycode(KeySym sym) const { return XKeysymToKeycode(m_display, sym); }
    bool has_key(KeySym sym) const { return keycode(sym) != 0; }

    void press(KeySym sym) { send(sym, true); }
    void release(KeySym sym) { send(sym, false); }
    void tap(KeySym sym) {
        press(sym);
        release(sym);
    }
    // A click of a mouse button where the pointer is (a turn of the wheel:
    // buttons 4 and 5).
    void click(unsigned button) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XFlush(m_display);
    }
    void sync() { XSync(m_display, False); }
    Display* display() const { return m_display; }

private:
    void send(KeySym sym, bool down) {
        const unsigned code = keycode(sym);
        if (code == 0) return;
        XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
        XFlush(m_display);
        if (down) {
            m_down.insert(code);
        } else {
            m_down.erase(code);
        }
    }

    Display* m_display = nullptr;
    std::set<unsigned> m_down;
};

// A mapped, focused window of its own client that records the key events it
// receives as "+keycode" and "-keycode".
class XWindowReceiver {
public:
    XWindowReceiver() = default;
    ~XWindowReceiver() {
        if (m_display == nullptr) return;
        if (m_window != 0) XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    XWindowReceiver(const XWindowReceiver&) = delete;
    XWindowReceiver& operator=(const XWindowReceiver&) = delete;

    bool open() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return false;
        const int screen = XDefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, XDefaultRootWindow(m_display), 10, 10, 200, 100, 0,
                                      XBlackPixel(m_display, screen), XWhitePixel(m_display, screen));
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        XMapRaised(m_display, m_window);
        if (!wait_event(MapNotify)) return false;
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus == m_window;
    }

    // Takes the whole keyboard, as an open menu or a screen locker does.
    bool grab_keyboard() {
        const int status = XGrabKeyboard(m_display, m_window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(m_display, False);
        return status == GrabSuccess;
    }

    std::vector<std::string> wait_for_keys(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            XEvent event;
            if (!next_event(event, deadline)) break;
            if (event.type == KeyPress) m_keys.push_back("+" + std::to_string(event.xkey.keycode));
            if (event.type == KeyRelease) m_keys.push_back("-" + std::to_string(event.xkey.keycode));
        }
        return m_keys;
    }

private:
    bool wait_event(int type) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        XEvent event;
        while (next_event(event, deadline)) {
            if (event.type == type) return true;
        }
        return false;
    }

    bool next_event(XEvent& event, std::chrono::steady_clock::time_point deadline) {
        while (XPending(m_display) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{XConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
        XNextEvent(m_display, &event);
        return true;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    std::vector<std::string> m_keys;
};

} // namespace murmo::test
