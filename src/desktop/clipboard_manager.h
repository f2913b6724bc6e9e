#pragma once

#include "desktop/clipboard.h"
#include "platform/key_synthesizer.h"

#include <chrono>
#include <memory>
#include <string>

namespace murmo::desktop {

struct ClipboardManagerOptions {
    // Pause between setting the clipboard and pressing Ctrl+V, so the target
    // sees the new clipboard owner.
    std::chrono::milliseconds paste_delay{50};
    // Longest wait for modifier keys the user still holds (the Shift of a
    // "ctrl+shift" hotkey) to be released before Ctrl+V; after it the paste
    // goes ahead anyway.
    std::chrono::milliseconds modifier_release_timeout{1000};
    std::chrono::milliseconds modifier_poll_interval{10};
};

// Puts text on the clipboard and pastes it into the focused field with a
// synthetic Ctrl+V. Callable from any thread; no operation throws: failures
// are logged.
class ClipboardManager {
public:
    // Without a clipboard, the Qt application's clipboard is used.
    explicit ClipboardManager(std::unique_ptr<platform::KeySynthesizer> synthesizer = platform::make_key_synthesizer(),
                              std::unique_ptr<Clipboard> clipboard = nullptr, ClipboardManagerOptions options = {});

    void copy_to_clipboard(const std::string& text);

    // Sets the clipboard, waits paste_delay and for held modifiers, then
    // sends Ctrl down, V down, V up, Ctrl up. When the clipboard cannot be set
    // no key is pressed. The clipboard keeps the text afterwards.
    void paste_to_active_field(const std::string& text);

private:
    void wait_for_modifier_release();

    std::unique_ptr<platform::KeySynthesizer> m_synthesizer;
    std::unique_ptr<Clipboard> m_clipboard;
    ClipboardManagerOptions m_options;
};

} // namespace murmo::desktop
