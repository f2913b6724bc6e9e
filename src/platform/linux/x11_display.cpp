#include "platform/linux/x11_display.h"

#include <map>

namespace murmo::platform::x11 {
namespace {

// Displays opened here, with the first error code seen since their trap was
// last set. The error handler is process-wide, so errors of displays that are
// not ours go on to whatever handler was installed before.
struct Registry {
    std::mutex mutex;
    std::map<Display*, int> first_error;
    std::map<Display*, bool> lost;
    XErrorHandler previous = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: handlers may run at exit
    return *r;
}

int on_error(Display* display, XErrorEvent* event) {
    Registry& r = registry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(r.mutex);
        if (const auto it = r.first_error.find(display); it != r.first_error.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        previous = r.previous;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

// Called when the server connection breaks; returning keeps the process
// alive and leaves the display unusable.
void on_connection_lost(Display* display, void*) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.lost[display] = true;
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        Registry& r = registry();
        XErrorHandler previous = XSetErrorHandler(&on_error);
        std::lock_guard lock(r.mutex);
        r.previous = previous == &on_error ? nullptr : previous;
    });
}

bool is_lost(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.lost.find(display);
    return it != r.lost.end() && it->second;
}

} // namespace

Connection::~Connection() {
    if (m_display == nullptr) return;
    const bool lost = is_lost(m_display);
    if (!lost) XCloseDisplay(m_display);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.first_error.erase(m_display);
    r.lost.erase(m_display);
}

Display* Connection::display() {
    if (m_display != nullptr && is_lost(m_display)) {
        // A dead connection cannot be closed cleanly; it is left behind.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.first_error.erase(m_display);
        r.lost.erase(m_display);
        m_display = nullptr;
    }
    if (m_display == nullptr) {
        install_handler_once();
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return nullptr;
        XSetIOErrorExitHandler(display, &on_connection_lost, nullptr);
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            r.first_error[display] = 0;
            r.lost[display] = false;
        }
        m_display = display;
        ++m_generation;
    }
    return m_display;
}

ErrorTrap::ErrorTrap(Display* display) : m_display(display) {
    XSync(m_display, False);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    int& first = r.first_error[m_display];
    m_outer_error = first;
    first = 0;
}

// Errors seen inside this scope are this scope's; an enclosing trap keeps
// what it had seen before.
ErrorTrap::~ErrorTrap() {
    XSync(m_display, False);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.first_error[m_display] = m_outer_error;
}

int ErrorTrap::sync() {
    XSync(m_display, False);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.first_error.find(m_display);
    return it != r.first_error.end() ? it->second : 0;
}

} // namespace murmo::platform::x11
