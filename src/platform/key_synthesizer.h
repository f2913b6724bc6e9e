#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace murmo::platform {

// Keys a synthesiser knows by name; characters go through type_character.
enum class SynthKey { control, v };

struct KeyStroke {
    SynthKey key;
    bool down;

    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// Modifier keys as a bit set.
using Modifiers = std::uint8_t;
namespace modifier {
inline constexpr Modifiers none = 0;
inline constexpr Modifiers shift = 1u << 0;
inline constexpr Modifiers control = 1u << 1;
inline constexpr Modifiers alt = 1u << 2;
inline constexpr Modifiers super = 1u << 3;  // Windows / Super / Hyper
inline constexpr Modifiers altgr = 1u << 4;  // ISO level 3 shift, mode switch
} // namespace modifier

// Presses and releases keys as if the user typed them, into whatever window
// has the keyboard focus. Safe to call from any thread. Failures throw
// std::runtime_error.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Sends the strokes in order as one batch, with no pause between them.
    virtual void send_keys(const std::vector<KeyStroke>& strokes) = 0;

    // Presses and releases the key that produces one Unicode character;
    // '\n' is Return and '\t' is Tab.
    virtual void type_character(char32_t character) = 0;

    // The modifier keys held down on the keyboard right now.
    virtual Modifiers held_modifiers() = 0;
};

// For systems without key synthesis: every call fails.
class NullKeySynthesizer final : public KeySynthesizer {
public:
    void send_keys(const std::vector<KeyStroke>& strokes) override;
    void type_character(char32_t character) override;
    Modifiers held_modifiers() override { return modifier::none; }
};

// Linux: the XTest extension of the X server. Windows: SendInput.
std::unique_ptr<KeySynthesizer> make_key_synthesizer();

} // namespace murmo::platform
