#include "core/dictation/dictation_cycle.h"

#include "core/core_log.h"
#include "core/dictation/audio_gate.h"
#include "core/dictation/failure_reason.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace murmo::core {
namespace {

constexpr int kLevelIntervalMs = 50;
constexpr double kToggleDebounceSeconds = 0.4;

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

CorrectionRequest correction_request_from(const storage::Settings& settings) {
    CorrectionRequest request;
    request.enabled = settings.get(storage::key::gpt_correction);
    request.style = settings.get(storage::key::correction_style);
    request.lexicon_profile = settings.get(storage::key::domain_lexicon_profile);
    request.format_mode =
        request.enabled ? settings.get(storage::key::message_format_mode) : storage::MessageFormatMode::balanced;
    return request;
}

DictationCycle::DictationCycle(DictationServices services) : m_services(std::move(services)) {
    m_level_timer.setInterval(kLevelIntervalMs);
    QObject::connect(&m_level_timer, &QTimer::timeout, &m_level_timer, [this] { update_audio_level(); });
    m_recording_limit_timer.setSingleShot(true);
    QObject::connect(&m_recording_limit_timer, &QTimer::timeout, &m_recording_limit_timer,
                     [this] { on_recording_limit(); });
    m_feedback_timer.setSingleShot(true);
    m_feedback_timer.setInterval(kShortcutGraceMs);
    QObject::connect(&m_feedback_timer, &QTimer::timeout, &m_feedback_timer, [this] { flush_feedback(); });
}

DictationCycle::~DictationCycle() {
    cleanup_streaming_uploader();
}

void DictationCycle::handle_hotkey(desktop::HotkeyEvent event) {
    switch (event) {
    case desktop::HotkeyEvent::pressed: hotkey_pressed(); return;
    case desktop::HotkeyEvent::released: hotkey_released(); return;
    case desktop::HotkeyEvent::cancelled: hotkey_cancelled(); return;
    }
}

void DictationCycle::hotkey_pressed() {
    // A new press ends whatever the previous one left open.
    m_press_may_be_shortcut = false;
    m_stop_on_release = false;
    m_toggle_time_before_press.reset();
    if (!m_is_recording && m_services.ui_state.state() == UiState::processing) {
        log()->warn("Hotkey ignored: still processing previous recording");
        return;
    }
    const bool may_be_shortcut = desktop::is_modifier_only(m_services.settings.get(storage::key::hotkey));
    const storage::ActivationMode mode = m_services.settings.get(storage::key::activation_mode);
    if (mode == storage::ActivationMode::push_to_talk) {
        if (!m_is_recording) begin_recording(may_be_shortcut);
    } else if (mode == storage::ActivationMode::toggle) {
        const double now = m_services.clock();
        if (now - m_last_toggle_time < kToggleDebounceSeconds) return;
        if (may_be_shortcut) m_toggle_time_before_press = m_last_toggle_time;
        m_last_toggle_time = now;
        if (!m_is_recording) {
            begin_recording(may_be_shortcut);
        } else if (may_be_shortcut) {
            m_stop_on_release = true;
        } else {
            stop_recording();
        }
    }
}

void DictationCycle::hotkey_released() {
    m_toggle_time_before_press.reset();
    // A clean press: what it held back shows now.
    if (std::exchange(m_press_may_be_shortcut, false)) flush_feedback();
    const storage::ActivationMode mode = m_services.settings.get(storage::key::activation_mode);
    if (mode == storage::ActivationMode::push_to_talk) {
        if (m_is_recording) stop_recording();
    } else if (mode == storage::ActivationMode::toggle) {
        if (std::exchange(m_stop_on_release, false) && m_is_recording) stop_recording();
    }
}

void DictationCycle::hotkey_cancelled() {
    // The press counts for nothing, not even for the toggle debounce.
    m_stop_on_release = false;
    if (m_toggle_time_before_press) m_last_toggle_time = *std::exchange(m_toggle_time_before_press, std::nullopt);
    if (!std::exchange(m_press_may_be_shortcut, false)) return;
    drop_feedback();
    if (m_is_recording) discard_shortcut();
}

void DictationCycle::start_recording() { begin_recording(false); }

void DictationCycle::begin_recording(bool hold_back_feedback) {
    if (m_is_recording) return;
    if (m_services.ui_state.state() == UiState::processing) {
        log()->warn("Ainda processando, aguarde...");
        return;
    }
    m_hold_back_feedback = hold_back_feedback;
    m_press_may_be_shortcut = hold_back_feedback;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{m_hold_back_feedback};

    // After a refused refresh token the session is looked at again. The
    // check waits for the network, so it runs beside the recording instead
    // of before it: the user is not kept waiting, and a gone session ends
    // the recording unsent once the answer is in.
    present([this] { start_session_recovery(); });

    m_services.router.refresh();
    if (m_services.router.mode() == TranscriptionMode::none) {
        const FailureReason failure = not_ready_reason(m_services.router.not_ready_message());
        log()->warn(failure.text);
        present([this, failure] {
            // The user wants to dictate now: look at protected storage again
            // instead of waiting for the next scheduled try.
            if (m_services.storage_not_ready) m_services.storage_not_ready();
            m_services.feedback.bar_error(failure);
            m_services.feedback.main_window_idle();
        });
        return;
    }
    audio::AudioRecorder* recorder = m_services.recorder();
    if (recorder == nullptr) {
        log()->error("Audio recorder not initialized");
        present([this] { m_services.feedback.bar_error(microphone_unavailable_reason()); });
        return;
    }

    try {
        m_last_active_window = m_services.window_manager.get_active_window();
        m_is_recording = true;
        m_recording_announced = false;
        update_live_flag();
        log()->info("Starting recording");
        present([this] { announce_recording(); });
        cleanup_streaming_uploader();
        m_uploader = m_services.router.make_streaming_uploader(recorder->sample_rate());
        if (m_uploader) {
            recorder->set_streaming_uploader(m_uploader.get());
            log()->info("Streaming upload active: session={}", m_uploader->session_id());
        }
        recorder->start_recording();
        // A stuck key must not record until memory runs out.
        if (m_services.max_recording.count() > 0) {
            m_recording_limit_timer.start(static_cast<int>(m_services.max_recording.count()));
        }
    } catch (const std::exception& e) {
        m_is_recording = false;
        m_recording_limit_timer.stop();
        update_live_flag();
        cleanup_streaming_uploader();
        log()->error("Error starting recording\n{}", e.what());
        present([this, failure = microphone_failed_reason(e)] {
            if (m_level_timer.isActive()) m_level_timer.stop();
            m_services.feedback.main_window_idle();
            m_services.feedback.bar_error(failure);
            if (m_services.flags.sound_fx) m_services.cues.play_error();
            if (m_services.flags.duck_music) m_services.ducker.restore();
        });
    }
}

void DictationCycle::announce_recording() {
    if (!m_is_recording || m_recording_announced) return;
    m_recording_announced = true;
    DictationFeedback& feedback = m_services.feedback;
    const RuntimeFlags& flags = m_services.flags;
    if (flags.floating) {
        feedback.recording_started();
        if (!m_level_timer.isActive()) m_level_timer.start();
    }
    if (flags.sound_fx) m_services.cues.play_start();
    if (flags.duck_music) m_services.ducker.duck();
    feedback.window_recording_started();
}

void DictationCycle::present(std::function<void()> feedback) {
    if (!m_hold_back_feedback) {
        feedback();
        return;
    }
    m_held_feedback.push_back(std::move(feedback));
    if (!m_feedback_timer.isActive()) m_feedback_timer.start();
}

void DictationCycle::flush_feedback() {
    m_feedback_timer.stop();
    const auto held = std::exchange(m_held_feedback, {});
    for (const auto& feedback : held) {
        try {
            feedback();
        } catch (const std::exception& e) {
            log()->error("Error showing the dictation's feedback\n{}", e.what());
        }
    }
}

void DictationCycle::drop_feedback() {
    m_feedback_timer.stop();
    m_held_feedback.clear();
}

void DictationCycle::stop_recording() {
    if (!m_is_recording) return;
    // Ended cleanly, however it ends: a shortcut no more, and what its start
    // held back shows before the stop.
    m_press_may_be_shortcut = false;
    m_stop_on_release = false;
    flush_feedback();
    m_is_recording = false;
    // Whichever way this ends: waiting, transcribing or refused.
    struct LiveFlag {
        DictationCycle* cycle;
        ~LiveFlag() { cycle->update_live_flag(); }
    } live_flag{this};
    m_recording_limit_timer.stop();
    DictationFeedback& feedback = m_services.feedback;
    const RuntimeFlags& flags = m_services.flags;

    try {
        log()->info("Stopping recording");
        if (flags.sound_fx) m_services.cues.play_stop();
        if (flags.duck_music) m_services.ducker.restore();
        if (m_level_timer.isActive()) m_level_timer.stop();

        audio::AudioRecorder* recorder = m_services.recorder();
        audio::Recording audio = recorder != nullptr ? recorder->stop_recording() : audio::Recording{};
        // The recording is over: nothing feeds the streaming session any more.
        if (recorder != nullptr) recorder->set_streaming_uploader(nullptr);
        if (audio.empty()) {
            cleanup_streaming_uploader();
            log()->warn("No audio recorded");
            m_services.ui_state.force_reset();
            feedback.recording_refused(no_audio_reason());
            if (flags.sound_fx) m_services.cues.play_error();
            if (flags.duck_music) m_services.ducker.restore();
            return;
        }

        const int sample_rate = recorder->sample_rate();
        const AudioMetrics metrics = measure_recording(audio, sample_rate);
        log()->info("Audio metrics: dur={:.2f}s rms={:.4f} peak={:.4f} active={:.3f}", metrics.duration, metrics.rms,
                    metrics.peak, metrics.active_ratio);
        if (is_refused_by_gate(metrics)) {
            cleanup_streaming_uploader();
            log()->warn("Audio muito curto ou silencioso (dur={:.2f}s, rms={:.4f}, peak={:.4f}, active={:.3f})",
                        metrics.duration, metrics.rms, metrics.peak, metrics.active_ratio);
            feedback.recording_refused(gate_refusal_reason());
            if (flags.sound_fx) m_services.cues.play_error();
            return;
        }

        m_services.ui_state.start_processing();
        feedback.processing_started();

        if (m_busy) {
            // Its streaming session would expire while it waits: it goes as one upload.
            cleanup_streaming_uploader();
            log()->info("Previous transcription still running; this recording waits for it");
            m_waiting.push_back({std::move(audio), sample_rate, m_last_active_window.value_or(0)});
            update_live_flag();
            return;
        }
        start_transcription(std::move(audio), sample_rate, m_last_active_window.value_or(0));
    } catch (const std::exception& e) {
        cleanup_streaming_uploader();
        log()->error("Error stopping recording\n{}", e.what());
        m_services.ui_state.finish_error(failure_reason(e));
        if (flags.sound_fx) m_services.cues.play_error();
        if (flags.duck_music) m_services.ducker.restore();
    }
}

void DictationCycle::flags_changed() {
    if (!m_services.flags.floating && m_level_timer.isActive()) m_level_timer.stop();
    if (!m_services.flags.duck_music) m_services.ducker.restore();
}

void DictationCycle::update_audio_level() {
    audio::AudioRecorder* recorder = m_services.recorder();
    if (!m_is_recording || recorder == nullptr) return;
    m_services.feedback.audio_level(recorder->get_level());
}

void DictationCycle::on_recording_limit() {
    if (!m_is_recording) return;
    const auto limit = m_services.max_recording;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    log()->warn("Recording reached its limit of {} ms; stopping it", limit.count());
    Q_EMIT m_services.dispatcher.notify(
        QStringLiteral("MURMO"),
        QString::fromUtf8("A gravação chegou ao limite de %1 minutos e foi encerrada; o que foi gravado será "
                          "transcrito.")
            .arg(std::max<long long>(1, minutes)));
    stop_recording();
}

void DictationCycle::start_transcription(audio::Recording audio, int sample_rate, desktop::WindowHandle window) {
    m_services.router.refresh();
    DictationRequest request;
    request.audio = std::move(audio);
    request.sample_rate = sample_rate;
    request.transcriber = m_services.router.current(std::move(m_uploader));
    m_uploader.reset();
    request.unavailable = m_services.router.not_ready_message();
    request.correction = correction_request_from(m_services.settings);
    // The window is kept by value: a later recording may capture another one
    // while this one is still being transcribed.
    m_job_window = window;
    m_busy = true;
    update_live_flag();
    m_tasks.run(
        &m_results, [request = std::move(request)] { return run_dictation(request); },
        [this](const DictationResult& result) { on_transcribed(result); });
}

void DictationCycle::on_transcribed(const DictationResult& result) {
    switch (result.kind) {
    case DictationResult::Kind::no_speech:
        m_services.ui_state.finish_error(no_speech_reason());
        play_error();
        job_finished();
        return;
    case DictationResult::Kind::failed:
        play_error();
        m_services.ui_state.finish_error(result.failure);
        job_finished();
        return;
    case DictationResult::Kind::text:
        deliver(result);
        return;
    }
}

// Keeping and pasting wait on the disk, on window activation and on the
// user's fingers (held modifiers): that happens on the worker, with what the
// main thread decided.
void DictationCycle::deliver(const DictationResult& result) {
    const bool onboarding = m_services.feedback.onboarding_active();
    const bool auto_paste = m_services.settings.get(storage::key::auto_paste);
    const desktop::WindowHandle window = m_job_window;
    storage::TranscriptionHistory* history = onboarding ? nullptr : m_services.history;
    const std::atomic<bool>* reported = m_services.history_failure_reported;
    desktop::WindowManager& window_manager = m_services.window_manager;
    desktop::ClipboardManager& clipboard = m_services.clipboard;
    auto work = [this, result, onboarding, auto_paste, window, history, reported, &window_manager,
                 &clipboard](std::stop_token, const BackgroundTasks::Progress& progress) {
        // Set when this entry is the first the history could not write: the
        // text is still delivered, and the user is told it was not kept.
        bool history_newly_failed = false;
        if (history != nullptr) {
            const bool already_reported = reported != nullptr && reported->load();
            try {
                history->add(result.original, result.corrected, result.duration_seconds, result.transcription_id);
            } catch (const std::exception& e) {
                log()->error("Could not add the transcription to the history\n{}", e.what());
            }
            history_newly_failed = !already_reported && reported != nullptr && reported->load();
        }
        progress([this, text = result.text] { Q_EMIT m_services.dispatcher.transcription_ready(qs(text)); });
        if (!onboarding) {
            if (auto_paste) {
                if (window != 0) window_manager.set_foreground_window(window);
                clipboard.paste_to_active_field(result.text);
            } else {
                clipboard.copy_to_clipboard(result.text);
            }
        }
        if (result.server) record_latency_sample(result);
        return history_newly_failed;
    };
    m_tasks.run(&m_results, std::move(work),
                [this, text = result.text](bool history_newly_failed) { on_delivered(history_newly_failed, text); });
}

void DictationCycle::on_delivered(bool history_newly_failed, const std::string& text) {
    if (m_services.auth_recovery_needed) m_services.auth_recovery_needed->store(false);
    if (history_newly_failed) {
        FailureReason failure = history_not_saved_reason();
        failure.notified = true;  // the save watch's notification says so
        m_services.ui_state.finish_error(std::move(failure));
    } else {
        m_services.ui_state.finish_success();
    }
    log()->info("Transcription complete");
    log()->debug("Result: {}", text);
    job_finished();
}

void DictationCycle::job_finished() {
    m_busy = false;
    if (!m_waiting.empty()) {
        WaitingDictation next = std::move(m_waiting.front());
        m_waiting.pop_front();
        log()->info("Transcribing the recording that waited");
        m_services.ui_state.start_processing();
        m_services.feedback.processing_started();
        start_transcription(std::move(next.audio), next.sample_rate, next.window);
        return;
    }
    update_live_flag();
}

void DictationCycle::update_live_flag() {
    if (!m_services.live_dictation) return;
    m_services.live_dictation->store(m_is_recording || m_busy || !m_waiting.empty());
}

void DictationCycle::record_latency_sample(const DictationResult& result) {
    const auto elapsed = std::chrono::steady_clock::now() - result.started;
    const long long e2e_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const ServerDetails& server = *result.server;
    const double duration = std::round(result.duration_seconds * 100.0) / 100.0;
    if (m_services.record_event) {
        try {
            m_services.record_event("e2e_latency_sample", "info", "Captured e2e latency sample",
                                    nlohmann::ordered_json{{"correction_pending", server.correction_pending},
                                                           {"duration_seconds", duration},
                                                           {"e2e_ms", e2e_ms}});
        } catch (...) {
            log()->debug("Latency sample not recorded: {}", base::current_exception_text());
        }
    }
    log()->info("E2E latency sample: e2e_ms={} duration={:.2f}s stt={} correction={} total={} mode={} pending={}",
                e2e_ms, result.duration_seconds, server.stt_ms, server.correction_ms, server.total_ms,
                server.correction_mode, server.correction_pending);
}

void DictationCycle::cleanup_streaming_uploader() {
    const auto uploader = std::move(m_uploader);
    if (audio::AudioRecorder* recorder = m_services.recorder(); recorder != nullptr && uploader) {
        recorder->set_streaming_uploader(nullptr);
    }
    if (!uploader) return;
    try {
        uploader->cleanup();
    } catch (const std::exception& e) {
        log()->debug("Failed to cleanup streaming uploader\n{}", e.what());
    }
}

void DictationCycle::start_session_recovery() {
    const auto& needed = m_services.auth_recovery_needed;
    if (!needed || !needed->load() || !m_services.check_session || m_recovering) return;
    m_recovering = true;
    m_tasks.run(
        &m_results,
        [this] {
            SessionCheck outcome = SessionCheck::postponed;
            try {
                outcome = m_services.check_session();
            } catch (const std::exception& e) {
                log()->warn("Auth recovery check failed\n{}", e.what());
            }
            return outcome;
        },
        [this](SessionCheck outcome) { on_session_checked(outcome); });
}

void DictationCycle::on_session_checked(SessionCheck outcome) {
    m_recovering = false;
    switch (outcome) {
    case SessionCheck::valid:
        m_services.auth_recovery_needed->store(false);
        log()->info("Auth recovery succeeded — session still valid");
        return;
    case SessionCheck::postponed:
        log()->info("Auth recovery postponed — temporary refresh failure");
        return;
    case SessionCheck::login_required:
        break;
    }
    log()->warn("Auth recovery failed — redirecting to login");
    m_services.auth_recovery_needed->store(false);
    // What was recorded in the meantime has no session to go with.
    if (m_is_recording) abandon_recording();
    if (m_services.session_lost) m_services.session_lost();
    m_services.feedback.bar_error(session_expired_reason(), 3000);
}

void DictationCycle::abandon_recording() {
    end_recording_unsent();
    m_services.feedback.main_window_idle();
    log()->info("Recording discarded: the session is gone");
}

void DictationCycle::discard_shortcut() {
    const bool announced = m_recording_announced;
    end_recording_unsent();
    // Back to the idle look the bar had before, with no message.
    if (announced) m_services.feedback.idle();
    log()->info("Recording discarded: the hotkey was part of a shortcut");
}

void DictationCycle::end_recording_unsent() {
    m_press_may_be_shortcut = false;
    m_stop_on_release = false;
    drop_feedback();
    m_is_recording = false;
    update_live_flag();
    m_recording_limit_timer.stop();
    if (m_level_timer.isActive()) m_level_timer.stop();
    cleanup_streaming_uploader();
    if (audio::AudioRecorder* recorder = m_services.recorder()) {
        try {
            (void)recorder->stop_recording();
        } catch (const std::exception& e) {
            log()->warn("Could not stop the recording\n{}", e.what());
        }
    }
    if (m_services.flags.duck_music) m_services.ducker.restore();
}

void DictationCycle::play_error() {
    if (m_services.flags.sound_fx) m_services.cues.play_error();
}

} // namespace murmo::core
