#pragma once

#include "audio/audio_ducker.h"
#include "audio/audio_recorder.h"
#include "audio/sound_cues.h"
#include "backend/streaming_uploader.h"
#include "core/app/signal_hubs.h"
#include "core/async/background_tasks.h"
#include "core/dictation/dictation_job.h"
#include "core/dictation/transcription_router.h"
#include "core/feedback/dictation_feedback.h"
#include "core/feedback/ui_state.h"
#include "desktop/clipboard_manager.h"
#include "desktop/hotkey_manager.h"
#include "desktop/window_manager.h"
#include "storage/history.h"
#include "storage/settings.h"
#include "storage/settings_keys.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmo::core {

// What the corrector is asked for, as the settings say now: the message mode
// only comes with a correction.
CorrectionRequest correction_request_from(const storage::Settings& settings);

// What a look at the session before a recording found.
enum class SessionCheck {
    valid,           // the session still works
    postponed,       // no answer for now; look again before the next recording
    login_required,  // the session is gone
};

// What the cycle works with; everything outlives it.
struct DictationServices {
    storage::Settings& settings;
    TranscriptionRouter& router;
    UiStateController& ui_state;
    DictationFeedback& feedback;
    UiDispatcher& dispatcher;
    audio::SoundCues& cues;
    audio::SystemAudioDucker& ducker;
    desktop::WindowManager& window_manager;
    desktop::ClipboardManager& clipboard;
    const RuntimeFlags& flags;
    // The recorder, or null while the audio device layer is unavailable.
    std::function<audio::AudioRecorder*()> recorder;
    // The history, or null when it could not be opened.
    storage::TranscriptionHistory* history = nullptr;
    // Set once a failed history save has been reported to the user.
    const std::atomic<bool>* history_failure_reported = nullptr;
    // Called when a recording is wanted while protected storage is not ready.
    std::function<void()> storage_not_ready;
    // Wall-clock seconds, for the toggle debounce.
    std::function<double()> clock;
    // A recording is stopped (and transcribed) when it reaches this length.
    std::chrono::milliseconds max_recording{std::chrono::minutes(10)};
    // Set by the server path when the refresh token was refused; the next
    // recording then looks at the session first. Null without a backend.
    std::shared_ptr<std::atomic<bool>> auth_recovery_needed;
    // Kept true while a dictation is recorded, waits or is transcribed, for
    // the outbox worker to hold back. May be null.
    std::shared_ptr<std::atomic<bool>> live_dictation;
    // Worker thread: forces a refresh to tell a gone session from a passing problem.
    std::function<SessionCheck()> check_session;
    // Main thread: the session is gone; forget it and ask for a sign-in.
    std::function<void()> session_lost;
    // Telemetry (event type, severity, message, details); must not block.
    std::function<void(const std::string&, const std::string&, const std::string&, const nlohmann::ordered_json&)>
        record_event;
};

// One dictation after another, driven on the main thread: the hotkey starts
// and stops the recording, a recording that passes the audio gate goes to the
// worker thread with a snapshot of what it needs, and its result comes back
// through the event loop to be kept, delivered and shown. One transcription
// at a time: a recording made while the previous one is still being
// transcribed waits for it and follows, it is never thrown away.
class DictationCycle {
public:
    explicit DictationCycle(DictationServices services);
    // Waits for the worker (a transcription that still talks to a provider
    // ends once its connections are shut down).
    ~DictationCycle();

    DictationCycle(const DictationCycle&) = delete;
    DictationCycle& operator=(const DictationCycle&) = delete;

    // What the feedback of a modifier-only hotkey's press waits for.
    static constexpr int kShortcutGraceMs = 120;

    // The hotkey's reports, as the activation mode reads them.
    void handle_hotkey(desktop::HotkeyEvent event);
    // The hotkey went down (true) or up.
    void handle_hotkey(bool pressed) {
        handle_hotkey(pressed ? desktop::HotkeyEvent::pressed : desktop::HotkeyEvent::released);
    }
    // Also the main window's record and stop requests.
    void start_recording();
    void stop_recording();

    bool is_recording() const { return m_is_recording; }
    // Whether a recording is being transcribed or delivered.
    bool busy() const { return m_busy; }
    // The settings' switches changed: a hidden bar needs no level, an
    // unducked session no lowered volumes.
    void flags_changed();
    // Feeds the level meters; the level timer calls it while recording.
    void update_audio_level();

private:
    void hotkey_pressed();
    void hotkey_released();
    void hotkey_cancelled();
    // Starts a recording; with `hold_back_feedback` what it shows or plays
    // waits (see present()).
    void begin_recording(bool hold_back_feedback);
    // The cue, the bar, the window and the lowered music of a recording that
    // started.
    void announce_recording();
    // Runs `feedback` now, or, while a press may still be a shortcut, keeps
    // it for the end of the grace time or a clean end of the press.
    void present(std::function<void()> feedback);
    void flush_feedback();
    void drop_feedback();
    void on_recording_limit();
    // The session recovery before a recording, on a worker.
    void start_session_recovery();
    void on_session_checked(SessionCheck outcome);
    // Ends a recording without transcribing it: the session is gone.
    void abandon_recording();
    // Ends a recording that was part of a shortcut, silently.
    void discard_shortcut();
    // What both of those do.
    void end_recording_unsent();
    void cleanup_streaming_uploader();
    void record_latency_sample(const DictationResult& result);
    void start_transcription(audio::Recording audio, int sample_rate, desktop::WindowHandle window);
    // The transcription in progress is over: the next waiting one starts.
    void job_finished();
    void update_live_flag();
    void on_transcribed(const DictationResult& result);
    void deliver(const DictationResult& result);
    void on_delivered(bool history_newly_failed, const std::string& text);
    void play_error();

    DictationServices m_services;
    bool m_is_recording = false;
    bool m_busy = false;
    double m_last_toggle_time = 0.0;
    // The toggle debounce's time before the press that is still held, put
    // back when that press is cancelled.
    std::optional<double> m_toggle_time_before_press;
    // The press held now may still be cancelled, and what it started (a
    // recording, or a refusal's message) goes with it.
    bool m_press_may_be_shortcut = false;
    // Toggle mode: the press held now stops the recording when released.
    bool m_stop_on_release = false;
    // While begin_recording runs for such a press.
    bool m_hold_back_feedback = false;
    std::vector<std::function<void()>> m_held_feedback;
    QTimer m_feedback_timer;
    // The recording in progress was announced (cue, bar, window).
    bool m_recording_announced = false;
    std::optional<desktop::WindowHandle> m_last_active_window;
    // The window the transcription in progress is delivered to (0 for none).
    desktop::WindowHandle m_job_window = 0;
    // The streaming session of the recording in progress, or null.
    std::shared_ptr<backend::StreamingUploader> m_uploader;
    // Recordings that wait for the transcription in progress, oldest first.
    struct WaitingDictation {
        audio::Recording audio;
        int sample_rate = 0;
        desktop::WindowHandle window = 0;
    };
    std::deque<WaitingDictation> m_waiting;
    bool m_recovering = false;
    QTimer m_level_timer;
    QTimer m_recording_limit_timer;
    // Receives the workers' results; anything still posted dies with it.
    QObject m_results;
    // The transcription job (one at a time) and the session recovery.
    // Declared last: joined before anything they use goes.
    BackgroundTasks m_tasks{"the dictation cycle"};
};

} // namespace murmo::core
