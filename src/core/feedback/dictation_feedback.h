#pragma once

#include <cstdint>

#include "core/dictation/failure_reason.h"
#include "core/feedback/dictation_views.h"
#include "core/feedback/failure_notices.h"
#include "core/feedback/window_views.h"
#include "core/feedback/ui_state.h"

#include <QObject>

#include <optional>
#include <string>

namespace murmo::core {

// The switches the settings give the dictation's feedback and cues.
struct RuntimeFlags {
    bool floating = true;    // "show_floating": the floating bar is used
    bool sound_fx = true;    // "dictation_fx": start, stop and error cues
    bool duck_music = false; // "mute_music": other audio is lowered while recording
};

// The one place the dictation shows itself: the floating bar (when the
// settings want it) and the main window's status (when there is one), and,
// for a failure while the main window is hidden or minimised, a desktop
// notification. Every view is optional; this class holds the checks so the
// cycle never repeats them. Main thread only.
class DictationFeedback {
public:
    explicit DictationFeedback(const RuntimeFlags& flags);

    // The windows arrive with the user interface; either may stay null.
    void set_views(FloatingBarView* floating_bar, StatusView* window_status);
    // Where failures go while the main window is out of sight.
    void set_notices(FailureNotices notices) { m_notices = std::move(notices); }

    // The bar shows the recording (the cycle checks the floating switch,
    // since the level timer goes with it); a visible main window too.
    void recording_started();
    void window_recording_started();
    // The main window shows the processing look (the bar follows the state).
    void processing_started();
    // A recording that is not transcribed: the bar shows why for a while,
    // the main window is idle.
    void recording_refused(const FailureReason& failure);
    // An error shown on the bar alone, for its default time.
    void bar_error(const FailureReason& failure, int auto_hide_ms = 2000);
    // Idle look of a visible main window.
    void main_window_idle();
    // Both views idle.
    void idle();
    void audio_level(float level);
    // The floating switch was read again: a bar switched off fades out, one
    // switched on shows its idle look unless a dictation is `busy`.
    void floating_switched(bool busy);

    // A change of the processing state (dispatched to the main thread).
    void apply_ui_state(UiState state, const std::optional<FailureReason>& failure);
    void transcription_ready(const std::string& text);

    bool onboarding_active() const;

private:
    bool bar_shown() const { return m_flags.floating && m_bar != nullptr; }
    bool window_visible() const { return m_window != nullptr && m_window->is_visible(); }
    // A notification tells of a failure the main window cannot show: it is
    // hidden (tray only) or minimised, and no onboarding shows it instead.
    void notify_unseen(const FailureReason& failure);
    // Back to idle after `delay_ms`, unless the bar moved on meanwhile.
    void bar_idle_after(int delay_ms);

    const RuntimeFlags& m_flags;
    FloatingBarView* m_bar = nullptr;
    StatusView* m_window = nullptr;
    FailureNotices m_notices;
    // Owns the delayed idle timers: none fires once this object is gone.
    QObject m_timers;
    // Counts what the main window was told, so a delayed return to idle
    // does not undo something newer.
    std::uint64_t m_window_changes = 0;
};

} // namespace murmo::core
