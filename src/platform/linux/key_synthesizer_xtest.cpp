#include "platform/key_synthesizer.h"

#include "platform/linux/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murmo::platform {
namespace {

// Key codes borrowed for characters that the keyboard layout lacks. Several
// are used in turn, so a character still on its way to a slow client keeps
// its mapping while the next ones are typed.
constexpr std::size_t kScratchKeys = 8;

KeySym keysym_of(char32_t character) {
    if (character == U'\n') return XK_Return;
    if (character == U'\t') return XK_Tab;
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff)) {
        return static_cast<KeySym>(character);  // Latin-1 key symbols are the code points
    }
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return NoSymbol;
    if ((character >= 0xd800 && character <= 0xdfff) || character > 0x10ffff) {
        throw std::runtime_error("not a Unicode character: " + std::to_string(static_cast<unsigned long>(character)));
    }
    return static_cast<KeySym>(0x01000000u | character);
}

Modifiers modifier_of(KeySym keysym) {
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return modifier::shift;
    case XK_Control_L:
    case XK_Control_R: return modifier::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return modifier::alt;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R: return modifier::super;
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch: return modifier::altgr;
    default: return modifier::none;
    }
}

class XTestKeySynthesizer final : public KeySynthesizer {
public:
    ~XTestKeySynthesizer() override {
        auto lock = m_connection.lock();
        if (m_scratch.empty() || m_generation != m_connection.generation()) return;
        Display* display = m_connection.display();
        if (display == nullptr) return;
        x11::ErrorTrap trap(display);
        for (const Scratch& key : m_scratch) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, key.code, 2, none, 1);
        }
        trap.sync();
    }

    void send_keys(const std::vector<KeyStroke>& strokes) override {
        auto lock = m_connection.lock();
        Display* display = ready_display();
        x11::ErrorTrap trap(display);
        for (const KeyStroke& stroke : strokes) {
            const KeySym keysym = stroke.key == SynthKey::control ? XK_Control_L : XK_v;
            const KeyCode code = XKeysymToKeycode(display, keysym);
            if (code == 0) throw std::runtime_error(std::string("the keyboard layout has no key for ") + XKeysymToString(keysym));
            XTestFakeKeyEvent(display, code, stroke.down ? True : False, CurrentTime);
        }
        if (trap.sync() != 0) throw std::runtime_error("the X server refused the synthetic key events");
    }

    void type_character(char32_t character) override {
        const KeySym keysym = keysym_of(character);
        if (keysym == NoSymbol) return;  // other control characters have no key
        auto lock = m_connection.lock();
        Display* display = ready_display();
        x11::ErrorTrap trap(display);
        KeyCode code = XKeysymToKeycode(display, keysym);
        bool shifted = false;
        if (code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) == keysym) {
            shifted = false;
        } else if (code != 0 && XkbKeycodeToKeysym(display, code, 0, 1) == keysym) {
            shifted = true;
        } else {
            code = scratch_key_for(display, keysym);
        }
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        if (shifted && shift != 0) XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted && shift != 0) XTestFakeKeyEvent(display, shift, False, CurrentTime);
        if (trap.sync() != 0) throw std::runtime_error("the X server refused the synthetic key events");
    }

    Modifiers held_modifiers() override {
        auto lock = m_connection.lock();
        Display* display = m_connection.display();
        if (display == nullptr) return modifier::none;
        x11::ErrorTrap trap(display);
        char keys[32] = {};
        XQueryKeymap(display, keys);
        XModifierKeymap* map = XGetModifierMapping(display);
        Modifiers held = modifier::none;
        if (map != nullptr) {
            const int total = 8 * map->max_keypermod;
            for (int i = 0; i < total; ++i) {
                const KeyCode code = map->modifiermap[i];
                if (code == 0) continue;
                const bool pressed = (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u;
                if (pressed) held |= modifier_of(XkbKeycodeToKeysym(display, code, 0, 0));
            }
            XFreeModifiermap(map);
        }
        trap.sync();
        return held;
    }

private:
    struct Scratch {
        KeyCode code;
        KeySym keysym;
        unsigned long last_use;
    };

    Display* ready_display() {
        Display* display = m_connection.display();
        if (display == nullptr) throw std::runtime_error("cannot open the X display");
        if (m_generation != m_connection.generation()) {
            int event_base = 0;
            int error_base = 0;
            int major = 0;
            int minor = 0;
            m_has_xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
            m_scratch.clear();
            m_generation = m_connection.generation();
        }
        if (!m_has_xtest) throw std::runtime_error("the X server has no XTEST extension");
        return display;
    }

    // A key code without symbols in the current layout, mapped to `keysym`
    // (on both levels, so Shift does not matter).
    KeyCode scratch_key_for(Display* display, KeySym keysym) {
        ++m_uses;
        for (Scratch& key : m_scratch) {
            if (key.keysym == keysym) {
                key.last_use = m_uses;
                return key.code;
            }
        }
        Scratch* slot = nullptr;
        if (m_scratch.size() < kScratchKeys) {
            if (const KeyCode code = free_key_code(display); code != 0) {
                m_scratch.push_back({code, NoSymbol, 0});
                slot = &m_scratch.back();
            }
        }
        if (slot == nullptr) {
            if (m_scratch.empty()) throw std::runtime_error("the keyboard layout has no free key code");
            slot = &*std::min_element(m_scratch.begin(), m_scratch.end(),
                                      [](const Scratch& a, const Scratch& b) { return a.last_use < b.last_use; });
        }
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, slot->code, 2, both, 1);
        XSync(display, False);
        slot->keysym = keysym;
        slot->last_use = m_uses;
        return slot->code;
    }

    KeyCode free_key_code(Display* display) {
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (map == nullptr) return 0;
        KeyCode found = 0;
        for (int code = max_code; code >= min_code && found == 0; --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
            const bool empty = std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; });
            const bool taken = std::any_of(m_scratch.begin(), m_scratch.end(),
                                           [&](const Scratch& key) { return key.code == code; });
            if (empty && !taken) found = static_cast<KeyCode>(code);
        }
        XFree(map);
        return found;
    }

    x11::Connection m_connection;
    unsigned m_generation = 0;
    bool m_has_xtest = false;
    std::vector<Scratch> m_scratch;
    unsigned long m_uses = 0;
};

} // namespace

std::unique_ptr<KeySynthesizer> make_key_synthesizer() { return std::make_unique<XTestKeySynthesizer>(); }

} // namespace murmo::platform
