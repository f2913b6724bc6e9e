#include "desktop/clipboard_manager.h"

#include "base/logging.h"
#include "base/text.h"

#include <thread>

namespace murmo::desktop {
namespace {

constexpr auto log = &base::component_logger<"desktop.clipboard">;

constexpr std::size_t kPreviewChars = 50;

} // namespace

ClipboardManager::ClipboardManager(std::unique_ptr<platform::KeySynthesizer> synthesizer,
                                   std::unique_ptr<Clipboard> clipboard, ClipboardManagerOptions options)
    : m_synthesizer(synthesizer ? std::move(synthesizer) : std::make_unique<platform::NullKeySynthesizer>()),
      m_clipboard(clipboard ? std::move(clipboard) : std::make_unique<QtClipboard>()),
      m_options(options) {}

void ClipboardManager::copy_to_clipboard(const std::string& text) {
    try {
        m_clipboard->set_text(text);
        log()->info("Copied to clipboard");
        log()->debug("Clipboard preview: {}...", base::utf8_prefix(text, kPreviewChars));
    } catch (const std::exception& e) {
        log()->error("Error copying to clipboard: {}", e.what());
    }
}

void ClipboardManager::paste_to_active_field(const std::string& text) {
    using platform::SynthKey;
    try {
        m_clipboard->set_text(text);
        std::this_thread::sleep_for(m_options.paste_delay);
        wait_for_modifier_release();
        m_synthesizer->send_keys({{SynthKey::control, true}, {SynthKey::v, true}, {SynthKey::v, false}, {SynthKey::control, false}});
        log()->info("Pasted text to active field");
        log()->debug("Paste preview: {}...", base::utf8_prefix(text, kPreviewChars));
    } catch (const std::exception& e) {
        log()->error("Error pasting text: {}", e.what());
    }
}

// Ctrl is the one modifier Ctrl+V may meet; any other one still held would
// turn it into a different shortcut (Ctrl+Shift+V is not paste everywhere).
void ClipboardManager::wait_for_modifier_release() {
    constexpr platform::Modifiers others = static_cast<platform::Modifiers>(~platform::modifier::control);
    const auto deadline = std::chrono::steady_clock::now() + m_options.modifier_release_timeout;
    platform::Modifiers held = m_synthesizer->held_modifiers() & others;
    if (held == 0) return;
    log()->debug("Waiting for modifier keys to be released before pasting");
    while (held != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(m_options.modifier_poll_interval);
        held = m_synthesizer->held_modifiers() & others;
    }
    if (held != 0) log()->warn("Modifier keys still held; pasting anyway");
}

} // namespace murmo::desktop
