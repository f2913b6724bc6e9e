/*
 * Turns the payload of an "update required" answer into a notification and two follow-up actions.
 * The notification goes out at once on the calling thread, while the settings page and the update
 * check are queued, so required returns without waiting for them.
 */
#include "core/services/upgrade_notice.h"

#include "base/text.h"
#include "core/core_log.h"

#include <QMetaObject>

namespace murmo::core {

UpgradeNotice::UpgradeNotice(Actions actions) : m_actions(std::move(actions)) {}

std::string UpgradeNotice::text_for(const nlohmann::ordered_json& payload) {
    std::string text = "Atualização obrigatória para continuar transcrevendo.";
    std::string minimum;
    if (payload.is_object()) {
        const auto message = payload.find("message");
        // A missing, non-string or blank message keeps the default text. Trimming serves only the
        // blank test: an accepted message is shown with its own spacing.
        if (message != payload.end() && message->is_string() && !base::trim(message->get<std::string>()).empty()) {
            text = message->get<std::string>();
        }
        const auto version = payload.find("min_supported_version");
        if (version != payload.end() && version->is_string()) minimum = base::trim(version->get<std::string>());
    }
    if (!minimum.empty()) text += " Versão mínima: " + minimum + ".";
    return text;
}

void UpgradeNotice::required(const nlohmann::ordered_json& payload) {
    if (m_actions.notify) m_actions.notify("Atualização obrigatória", text_for(payload));
    // With m_main_context as the receiver, Qt drops the queued call if this object is destroyed
    // first, so the captured this is not used afterwards.
    QMetaObject::invokeMethod(
        &m_main_context,
        [this] {
            try {
                if (m_actions.show_settings) m_actions.show_settings();
            } catch (const std::exception& e) {
                log()->warn("Could not show the settings page\n{}", e.what());
            }
            // A separate try lets the update check start even when showing the settings page
            // threw.
            try {
                if (m_actions.check_updates) m_actions.check_updates();
            } catch (const std::exception& e) {
                log()->warn("Could not start the update check\n{}", e.what());
            }
        },
        Qt::QueuedConnection);
}

} // namespace murmo::core
