#include "ui/tray/tray_manager.h"

namespace murmo::ui {

// Placeholder until the tray lands.
TrayManager::TrayManager(std::optional<std::filesystem::path>, QObject* parent) : QObject(parent) {}
TrayManager::~TrayManager() = default;
void TrayManager::set_callbacks(core::TrayCallbacks callbacks) { m_callbacks = std::move(callbacks); }
void TrayManager::start() { m_running = true; }
void TrayManager::stop() { m_running = false; }
void TrayManager::show_notification(const std::string&, const std::string&) {}

} // namespace murmo::ui
