#include "platform/keyboard_listener.h"

#include "base/logging.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace murmo::platform {
namespace {

constexpr auto log = &base::component_logger<"platform.keyboard">;

// Latin-1 keysyms are their own code points; keysyms with the 0x01000000 bit
// carry any other code point. Legacy keysyms of other scripts stay codes.
std::uint32_t keysym_to_code_point(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        return static_cast<std::uint32_t>(sym);
    }
    if ((sym & 0xFF000000UL) == 0x01000000UL) {
        return static_cast<std::uint32_t>(sym & 0x00FFFFFFUL);
    }
    return 0;
}

Key key_for_keysym(KeySym sym, unsigned keycode) {
    switch (sym) {
    case XK_Control_L: return KeyName::ctrl_l;
    case XK_Control_R: return KeyName::ctrl_r;
    case XK_Shift_L: return KeyName::shift_l;
    case XK_Shift_R: return KeyName::shift_r;
    case XK_Alt_L:
    case XK_Meta_L: return KeyName::alt_l;
    case XK_Alt_R:
    case XK_Meta_R:
    // The right Alt key of layouts that make it AltGr (pt-BR ABNT2 among them).
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch: return KeyName::alt_r;
    case XK_Super_L:
    case XK_Hyper_L: return KeyName::cmd_l;
    case XK_Super_R:
    case XK_Hyper_R: return KeyName::cmd_r;
    case XK_space: return KeyName::space;
    case XK_Return:
    case XK_KP_Enter: return KeyName::enter;
    case XK_Tab:
    case XK_ISO_Left_Tab: return KeyName::tab;
    case XK_Escape: return KeyName::esc;
    default: break;
    }
    if (sym == NoSymbol) {
        // Keys without a symbol are still told apart by their keycode.
        return Key::of_code(0x20000000U | keycode);
    }
    KeySym lower = sym;
    KeySym upper = sym;
    XConvertCase(sym, &lower, &upper);
    if (const std::uint32_t c = keysym_to_code_point(lower); c != 0) {
        return Key::of_char(static_cast<char32_t>(c));
    }
    return Key::of_code(static_cast<std::uint32_t>(sym));
}

// Observes the X server's keyboard through XInput2 raw key events selected on
// the root window: the server copies every key press and release of the
// master keyboards to us, whoever has the focus or a grab, and nothing is
// taken from anyone. (The RECORD extension would serve too, but a server
// buffers recorded data of a context enabled after an earlier one was
// disabled, and the hotkey listener is restarted whenever the hotkey changes.)
// The connection belongs to the listener thread once it runs; start and stop
// only touch it before the thread exists and after it was joined.
class X11KeyboardListener final : public KeyboardListener {
public:
    ~X11KeyboardListener() override { stop(); }

    bool start(KeyCallback on_press, KeyCallback on_release) override {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable()) {
            return true;
        }
        m_error.clear();
        if (!open()) {
            close();
            return false;
        }
        m_on_press = std::move(on_press);
        m_on_release = std::move(on_release);
        m_folder.clear();
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
        m_thread.join();
        close();
        m_on_press = nullptr;
        m_on_release = nullptr;
    }

    std::string last_error() const override {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    bool open() {
        const char* display_name = std::getenv("DISPLAY");
        if (display_name == nullptr || *display_name == '\0') {
            m_error = "no X11 display: DISPLAY is not set (a Wayland session without Xwayland?)";
            return false;
        }
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) {
            m_error = std::string("cannot open the X11 display '") + display_name + "'";
            return false;
        }
        int event_base = 0;
        int error_base = 0;
        if (!XQueryExtension(m_display, "XInputExtension", &m_xi_opcode, &event_base, &error_base)) {
            m_error = "the X server has no XInput extension";
            return false;
        }
        // 2.1 and later deliver raw events to the root window even while
        // another client holds a grab.
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success) {
            m_error = "the X server's XInput is older than 2.0";
            return false;
        }

        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask_bits, XI_RawKeyPress);
        XISetMask(mask_bits, XI_RawKeyRelease);
        XISetMask(mask_bits, XI_RawButtonPress);
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof mask_bits;
        mask.mask = mask_bits;
        XISelectEvents(m_display, XDefaultRootWindow(m_display), &mask, 1);

        // Keyboard mapping changes, so that keycodes keep naming the right keys.
        int opcode = 0;
        int xkb_error_base = 0;
        int xkb_major = XkbMajorVersion;
        int xkb_minor = XkbMinorVersion;
        if (XkbQueryExtension(m_display, &opcode, &m_xkb_event_base, &xkb_error_base, &xkb_major, &xkb_minor)) {
            const unsigned xkb_mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(m_display, XkbUseCoreKbd, xkb_mask, xkb_mask);
        } else {
            m_xkb_event_base = -1;
        }
        // Once the server answered, the selection is in place: every key
        // event from now on reaches us, also one injected right after
        // start() returns.
        XSync(m_display, False);

        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_error = "cannot create the listener's wake-up pipe";
            return false;
        }
        return true;
    }

    void close() {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        for (int& fd : m_wake) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

    void run() {
        pollfd fds[2] = {
            {XConnectionNumber(m_display), POLLIN, 0},
            {m_wake[0], POLLIN, 0},
        };
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                handle(event);
            }
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                return;  // the server went away
            }
        }
    }

    void handle(XEvent& event) {
        if (event.type == GenericEvent && event.xcookie.extension == m_xi_opcode) {
            if (XGetEventData(m_display, &event.xcookie)) {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                deliver(event.xcookie.evtype, static_cast<unsigned>(raw->detail));
                XFreeEventData(m_display, &event.xcookie);
            }
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (m_xkb_event_base >= 0 && event.type == m_xkb_event_base) {
            auto* xkb = reinterpret_cast<XkbEvent*>(&event);
            if (xkb->any.xkb_type == XkbMapNotify) {
                XkbRefreshKeyboardMapping(&xkb->map);
            }
        }
    }

    void deliver(int type, unsigned keycode) {
        // The callbacks are the caller's code; the loop must survive them.
        try {
            if (type == XI_RawKeyPress) {
                const KeySym sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), 0, 0);
                const Key key = m_folder.press(keycode, key_for_keysym(sym, keycode));
                if (m_on_press) m_on_press(key);
            } else if (type == XI_RawButtonPress) {
                // A click (or a turn of the wheel) is over for the hotkey as
                // soon as it is made; pointer moves are not asked for.
                Key button;
                button.name = KeyName::pointer_button;
                button.value = keycode;
                if (m_on_press) m_on_press(button);
                if (m_on_release) m_on_release(button);
            } else if (type == XI_RawKeyRelease) {
                // Raw events may repeat a release; only the first one counts.
                if (const auto key = m_folder.release(keycode); key && m_on_release) {
                    m_on_release(*key);
                }
            }
        } catch (...) {
            // The listener goes on with the next event.
            log()->error("A key event was not handled: {}", base::current_exception_text());
        }
    }

    mutable std::mutex m_mutex;  // start, stop and the error text
    std::string m_error;
    Display* m_display = nullptr;
    int m_xi_opcode = -1;
    int m_xkb_event_base = -1;
    int m_wake[2] = {-1, -1};
    KeyStateFolder m_folder;  // listener thread only
    KeyCallback m_on_press;
    KeyCallback m_on_release;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<KeyboardListener> make_keyboard_listener() {
    return std::make_unique<X11KeyboardListener>();
}

} // namespace murmo::platform
