/*
 * Turns the events of a dictation into calls on the floating bar and the main window, and passes
 * failures on as notifications when the window cannot show them. The two views return to idle
 * differently: a delayed reset of the window compares m_window_changes with the value it captured,
 * while one of the bar looks at the bar's current state. Before set_views() the view calls do
 * nothing, but a failure can still become a notification.
 */
#include "core/feedback/dictation_feedback.h"

#include <QTimer>

namespace murmo::core {
namespace {

constexpr int kBarIdleAfterSuccessMs = 900;
constexpr int kBarIdleAfterErrorMs = 2000;
constexpr int kBarIdleAfterRefusalMs = 2200;
// The bar is asked to hide a refusal after 2000 ms, 200 ms before the idle timer looks at it.
constexpr int kRefusalShownMs = 2000;

} // namespace

// The flags are kept by reference, so their owner must outlive this object; a changed switch
// counts from the next call on.
DictationFeedback::DictationFeedback(const RuntimeFlags& flags) : m_flags(flags) {}

void DictationFeedback::set_views(FloatingBarView* floating_bar, StatusView* window_status) {
    m_bar = floating_bar;
    m_window = window_status;
}

void DictationFeedback::recording_started() {
    if (bar_shown()) m_bar->show_recording();
}

void DictationFeedback::window_recording_started() {
    // Counted even when the window is hidden, so that a refusal's pending timer is outdated either
    // way.
    ++m_window_changes;
    if (window_visible()) m_window->start_recording();
}

void DictationFeedback::processing_started() {
    ++m_window_changes;
    if (window_visible()) m_window->set_processing_ui();
}

void DictationFeedback::recording_refused(const FailureReason& failure) {
    if (bar_shown()) m_bar->show_error(failure, kRefusalShownMs);
    bar_idle_after(kBarIdleAfterRefusalMs);
    // The window says why as long as the bar does, then is ready again,
    // unless something else showed meanwhile.
    const std::uint64_t change = ++m_window_changes;
    if (window_visible()) m_window->set_error_status(failure);
    if (onboarding_active()) m_window->onboarding_error(failure.text);
    // If the refusal made the count 5 and a recording starts a second later, the count is 6 when
    // the timer fires, and the window keeps its recording look.
    QTimer::singleShot(kBarIdleAfterRefusalMs, &m_timers, [this, change] {
        if (change == m_window_changes) main_window_idle();
    });
    notify_unseen(failure);
}

void DictationFeedback::bar_error(const FailureReason& failure, int auto_hide_ms) {
    if (bar_shown()) m_bar->show_error(failure, auto_hide_ms);
    notify_unseen(failure);
}

// Without a main window every failure counts as unseen. Onboarding is asked first, since it shows
// the error itself even if the window is minimised.
void DictationFeedback::notify_unseen(const FailureReason& failure) {
    if (m_window != nullptr) {
        if (m_window->is_onboarding_active()) return;
        if (m_window->is_visible() && !m_window->is_minimized()) return;
    }
    m_notices.tell(failure);
}

void DictationFeedback::main_window_idle() {
    ++m_window_changes;
    if (window_visible()) m_window->set_idle_ui();
}

void DictationFeedback::idle() {
    if (bar_shown()) m_bar->show_idle();
    main_window_idle();
}

void DictationFeedback::audio_level(float level) {
    if (bar_shown()) m_bar->set_audio_level(level);
    if (window_visible()) m_window->set_level(level);
}

void DictationFeedback::floating_switched(bool busy) {
    // Tests m_bar rather than bar_shown(), which is false once the switch is off and would keep
    // hide() from being called.
    if (m_bar == nullptr) return;
    if (!m_flags.floating) {
        m_bar->hide();
    } else if (!busy) {
        m_bar->show_idle();
    }
}

void DictationFeedback::apply_ui_state(UiState state, const std::optional<FailureReason>& failure) {
    ++m_window_changes;
    switch (state) {
    case UiState::processing:
        if (bar_shown()) m_bar->show_processing();
        if (window_visible()) m_window->set_processing_ui();
        break;
    case UiState::done:
        if (bar_shown()) {
            // Zero turns off the bar's own hiding, so the timer below brings the idle look after
            // 900 ms. The window goes idle at once.
            m_bar->show_success(0);
            bar_idle_after(kBarIdleAfterSuccessMs);
        }
        main_window_idle();
        break;
    case UiState::error: {
        FailureReason shown = failure.value_or(FailureReason{});
        // Besides giving the views something to show, the stand-by text matters for the
        // notification, because FailureNotices drops a failure with empty text.
        if (shown.text.empty()) shown.text = "Erro";
        if (bar_shown()) {
            m_bar->show_error(shown, 0);
            bar_idle_after(kBarIdleAfterErrorMs);
        }
        if (m_window != nullptr) {
            if (m_window->is_visible()) m_window->set_error_status(shown);
            if (m_window->is_onboarding_active()) m_window->onboarding_error(shown.text);
        }
        notify_unseen(shown);
        break;
    }
    case UiState::idle:
        idle();
        break;
    }
}

void DictationFeedback::transcription_ready(const std::string& text) {
    if (m_window == nullptr) return;
    if (m_window->is_visible()) m_window->update_transcription(text);
    if (m_window->is_onboarding_active()) m_window->onboarding_transcription(text);
}

bool DictationFeedback::onboarding_active() const {
    return m_window != nullptr && m_window->is_onboarding_active();
}

// The switch and the state are read when the timer fires, not when it is set. A recording begun
// within the delay is neither success nor error and stays on the bar.
void DictationFeedback::bar_idle_after(int delay_ms) {
    QTimer::singleShot(delay_ms, &m_timers, [this] {
        if (!bar_shown()) return;
        const auto state = m_bar->state();
        if (state == FloatingBarView::State::success || state == FloatingBarView::State::error) m_bar->show_idle();
    });
}

} // namespace murmo::core
