#include "core/feedback/dictation_feedback.h"

#include "base/text.h"

#include <QTimer>

namespace murmo::core {
namespace {

constexpr std::size_t kErrorCharacters = 30;
constexpr int kBarIdleAfterSuccessMs = 900;
constexpr int kBarIdleAfterErrorMs = 2000;
constexpr int kBarIdleAfterRefusalMs = 2200;
constexpr int kRefusalShownMs = 2000;

} // namespace

std::string cut_error(const std::string& text) {
    return base::utf8_prefix(text, kErrorCharacters);
}

DictationFeedback::DictationFeedback(const RuntimeFlags& flags) : m_flags(flags) {}

void DictationFeedback::set_views(FloatingBarView* floating_bar, StatusView* window_status) {
    m_bar = floating_bar;
    m_window = window_status;
}

void DictationFeedback::recording_started() {
    if (bar_shown()) m_bar->show_recording();
}

void DictationFeedback::window_recording_started() {
    if (window_visible()) m_window->start_recording();
}

void DictationFeedback::processing_started() {
    if (window_visible()) m_window->set_processing_ui();
}

void DictationFeedback::recording_refused(const std::string& text) {
    if (bar_shown()) m_bar->show_error(text, kRefusalShownMs);
    bar_idle_after(kBarIdleAfterRefusalMs);
    if (window_visible()) m_window->set_idle_ui();
}

void DictationFeedback::bar_error(const std::string& text, int auto_hide_ms) {
    if (bar_shown()) m_bar->show_error(text, auto_hide_ms);
}

void DictationFeedback::main_window_idle() {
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
    if (m_bar == nullptr) return;
    if (!m_flags.floating) {
        m_bar->hide();
    } else if (!busy) {
        m_bar->show_idle();
    }
}

void DictationFeedback::apply_ui_state(UiState state, const std::optional<std::string>& message) {
    switch (state) {
    case UiState::processing:
        if (bar_shown()) m_bar->show_processing();
        if (window_visible()) m_window->set_processing_ui();
        break;
    case UiState::done:
        if (bar_shown()) {
            m_bar->show_success(0);
            bar_idle_after(kBarIdleAfterSuccessMs);
        }
        main_window_idle();
        break;
    case UiState::error: {
        const std::string text = cut_error(message && !message->empty() ? *message : std::string("Erro"));
        if (bar_shown()) {
            m_bar->show_error(text, 0);
            bar_idle_after(kBarIdleAfterErrorMs);
        }
        if (m_window != nullptr) {
            if (m_window->is_visible()) m_window->set_error_status(text);
            if (m_window->is_onboarding_active()) m_window->onboarding_error(text);
        }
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

void DictationFeedback::bar_idle_after(int delay_ms) {
    QTimer::singleShot(delay_ms, &m_timers, [this] {
        if (!bar_shown()) return;
        const auto state = m_bar->state();
        if (state == FloatingBarView::State::success || state == FloatingBarView::State::error) m_bar->show_idle();
    });
}

} // namespace murmo::core
