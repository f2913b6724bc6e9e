#include "platform/key_synthesizer.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace murmo::platform {
namespace {

INPUT virtual_key(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return input;
}

INPUT unicode_unit(wchar_t unit, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(unit);
    input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return input;
}

void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        // Blocked by UIPI (the target runs elevated) or by another input
        // source holding the desktop.
        throw std::runtime_error("SendInput delivered " + std::to_string(sent) + " of " +
                                 std::to_string(inputs.size()) + " key events (error " +
                                 std::to_string(GetLastError()) + ")");
    }
}

bool held(int key) { return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0; }

class SendInputKeySynthesizer final : public KeySynthesizer {
public:
    void send_keys(const std::vector<KeyStroke>& strokes) override {
        std::vector<INPUT> inputs;
        inputs.reserve(strokes.size());
        for (const KeyStroke& stroke : strokes) {
            inputs.push_back(virtual_key(stroke.key == SynthKey::control ? VK_CONTROL : 'V', stroke.down));
        }
        send(inputs);
    }

    void type_character(char32_t character) override {
        std::vector<INPUT> inputs;
        if (character == U'\n') {
            inputs = {virtual_key(VK_RETURN, true), virtual_key(VK_RETURN, false)};
        } else if (character == U'\t') {
            inputs = {virtual_key(VK_TAB, true), virtual_key(VK_TAB, false)};
        } else if (character < 0x20 || (character >= 0x7f && character < 0xa0)) {
            return;  // other control characters have no key
        } else if ((character >= 0xd800 && character <= 0xdfff) || character > 0x10ffff) {
            throw std::runtime_error("not a Unicode character");
        } else if (character < 0x10000) {
            const auto unit = static_cast<wchar_t>(character);
            inputs = {unicode_unit(unit, true), unicode_unit(unit, false)};
        } else {
            const char32_t value = character - 0x10000;
            const auto high = static_cast<wchar_t>(0xd800 + (value >> 10));
            const auto low = static_cast<wchar_t>(0xdc00 + (value & 0x3ff));
            inputs = {unicode_unit(high, true), unicode_unit(low, true), unicode_unit(high, false),
                      unicode_unit(low, false)};
        }
        send(inputs);
    }

    Modifiers held_modifiers() override {
        Modifiers mods = modifier::none;
        if (held(VK_SHIFT)) mods |= modifier::shift;
        if (held(VK_CONTROL)) mods |= modifier::control;
        if (held(VK_MENU)) mods |= modifier::alt;
        if (held(VK_LWIN) || held(VK_RWIN)) mods |= modifier::super;
        return mods;
    }
};

} // namespace

std::unique_ptr<KeySynthesizer> make_key_synthesizer() { return std::make_unique<SendInputKeySynthesizer>(); }

} // namespace murmo::platform
