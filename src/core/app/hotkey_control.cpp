/*
 * Joins the configured hotkey, the listener and the signals hub: the key is read from the settings
 * each time before listening begins, and each event is emitted again as a signal.
 */
#include "core/app/hotkey_control.h"

#include "core/core_log.h"
#include "storage/settings_keys.h"

namespace murmo::core {

HotkeyControl::HotkeyControl(storage::Settings& settings, const desktop::HotkeyManager::ListenerFactory& listener)
    : m_settings(settings),
      m_signals(std::make_unique<HotkeySignals>()),
      m_manager(std::make_unique<desktop::HotkeyManager>(listener)) {}

HotkeyControl::~HotkeyControl() {
    m_manager.reset();
    m_signals.reset();
}

void HotkeyControl::start() {
    m_manager->set_hotkey(m_settings.get(storage::key::hotkey));
    listen();
    m_enabled = true;
}

void HotkeyControl::listen() {
    m_manager->start_listening([this](desktop::HotkeyEvent event) { on_event(event); });
}

void HotkeyControl::on_event(desktop::HotkeyEvent event) {
    if (event == desktop::HotkeyEvent::cancelled) {
        Q_EMIT m_signals->hotkey_cancelled();
    } else {
        // One signal carries both edges: true for a press, false for a release.
        Q_EMIT m_signals->hotkey_pressed(event == desktop::HotkeyEvent::pressed);
    }
}

void HotkeyControl::restart() {
    // The listener stops before its key is replaced. While paused, only the new key is stored;
    // set_enabled(true) begins listening with it later.
    m_manager->stop_listening();
    m_manager->set_hotkey(m_settings.get(storage::key::hotkey));
    if (m_enabled) listen();
}

void HotkeyControl::set_enabled(bool enabled) {
    // A repeated request ends here, so resuming twice does not start listening twice.
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    m_manager->stop_listening();
    if (enabled) {
        m_manager->set_hotkey(m_settings.get(storage::key::hotkey));
        listen();
        log()->info("Hotkey listener resumed");
    } else {
        log()->info("Hotkey listener paused");
    }
}

void HotkeyControl::stop() {
    if (m_manager) m_manager->stop_listening();
}

} // namespace murmo::core
