#pragma once

#include "core/app/signal_hubs.h"
#include "desktop/hotkey_manager.h"
#include "storage/settings.h"

#include <memory>

namespace murmo::core {

// The global hotkey as the application uses it: the listener (on a thread of
// its own) reports each press, release and cancellation to the main thread
// through the signals hub; the configured hotkey is listened for, again after
// each change; and the listening can be paused (while the hotkey editor
// captures a combination). Main thread, except on_event().
class HotkeyControl {
public:
    HotkeyControl(storage::Settings& settings, const desktop::HotkeyManager::ListenerFactory& listener);
    // The listener stops before the hub it emits through goes.
    ~HotkeyControl();

    HotkeyControl(const HotkeyControl&) = delete;
    HotkeyControl& operator=(const HotkeyControl&) = delete;

    // Listens for the configured hotkey from now on.
    void start();
    // The configured hotkey again (it changed).
    void restart();
    void set_enabled(bool enabled);
    bool enabled() const { return m_enabled; }
    // Stops listening (at the end of the application).
    void stop();

    // The listener's report; any thread.
    void on_event(desktop::HotkeyEvent event);

    HotkeySignals& signals() { return *m_signals; }
    desktop::HotkeyManager& manager() { return *m_manager; }

private:
    void listen();

    storage::Settings& m_settings;
    std::unique_ptr<HotkeySignals> m_signals;
    // Its listener thread emits through the hub above, so it goes first.
    std::unique_ptr<desktop::HotkeyManager> m_manager;
    bool m_enabled = false;
};

} // namespace murmo::core
