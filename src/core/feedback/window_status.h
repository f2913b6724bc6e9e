#pragma once

#include "core/dictation/transcription_router.h"
#include "core/feedback/window_views.h"
#include "core/services/backend_clients.h"
#include "storage/settings.h"

#include <functional>

namespace murmo::core {

// What the main window's status says while no dictation shows its own: why
// dictation cannot start, or that it can, and the activation mode and hotkey
// the home page names. Main thread only.
class WindowStatus {
public:
    // `dictation_busy`: whether a dictation records or is transcribed (it
    // then keeps its own look).
    WindowStatus(storage::Settings& settings, TranscriptionRouter& router, BackendClients& clients,
                 std::function<bool()> dictation_busy);

    // The view the status goes to; nothing is shown yet.
    void set_view(StatusView* view) { m_view = view; }
    // The window's status view arrives with the window: it gets the mode and
    // the reason dictation cannot start yet, if any.
    void attach(StatusView* view);
    // After a change of the session or of the transcription path.
    void refresh();
    // After a change of the activation mode or of the hotkey.
    void mode_changed();

private:
    storage::Settings& m_settings;
    TranscriptionRouter& m_router;
    BackendClients& m_clients;
    std::function<bool()> m_dictation_busy;
    StatusView* m_view = nullptr;
};

} // namespace murmo::core
