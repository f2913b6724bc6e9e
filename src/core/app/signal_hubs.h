#pragma once

#include "core/dictation/failure_reason.h"
#include "core/feedback/ui_state.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace murmo::core {

// Hubs living on the main thread. Other threads never touch widgets: they
// emit one of these signals, which Qt queues to the main thread. Emitted on
// the main thread, the connected slot runs at once, inside the emit.

class HotkeySignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The hotkey went down (true) or up.
    void hotkey_pressed(bool pressed);
    // The press reported last was part of a shortcut; no release follows.
    void hotkey_cancelled();
};

class UiDispatcher final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // `failure` says why, for the error state.
    void state_changed(murmo::core::UiState state, const std::optional<murmo::core::FailureReason>& failure);
    void transcription_ready(const QString& text);
    void notify(const QString& title, const QString& message);
    void update_download_started(const QString& version);
    void update_download_progress(int percent);
    void update_download_completed(const QString& path);
    void update_download_failed(const QString& message);
    void open_main();
    void open_settings();
    void open_history();
    void open_stats();
    void quit_requested();
};

} // namespace murmo::core
