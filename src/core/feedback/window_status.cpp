#include "core/feedback/window_status.h"

#include "storage/settings_keys.h"

namespace murmo::core {

namespace key = storage::key;

WindowStatus::WindowStatus(storage::Settings& settings, TranscriptionRouter& router, BackendClients& clients,
                           std::function<bool()> dictation_busy)
    : m_settings(settings), m_router(router), m_clients(clients), m_dictation_busy(std::move(dictation_busy)) {}

void WindowStatus::attach(StatusView* view) {
    m_view = view;
    if (m_view == nullptr) return;
    mode_changed();
    // The selection again (the corrector was built at start-up).
    m_router.refresh();
    if (m_router.mode() == TranscriptionMode::none) {
        m_view->set_error_status(not_ready_reason(m_router.not_ready_message()));
    }
}

void WindowStatus::refresh() {
    if (m_view == nullptr) return;
    // The window says at once why dictation cannot start, or that it can; a
    // dictation under way keeps its own look.
    if (m_router.mode() == TranscriptionMode::none) {
        m_view->set_error_status(not_ready_reason(m_router.not_ready_message()));
    } else if (!(m_dictation_busy && m_dictation_busy())) {
        m_view->set_ready_status();
    }
}

void WindowStatus::mode_changed() {
    if (m_view == nullptr) return;
    m_view->update_mode_info(std::string(storage::to_text(m_settings.get(key::activation_mode))), m_settings.get(key::hotkey));
}

} // namespace murmo::core
