#pragma once

#include "core/dictation/failure_reason.h"

#include <string>

namespace murmo::core {

// What the dictation cycle drives on the floating status bar. Main thread only.
class FloatingBarView {
public:
    enum class State { hidden, idle, recording, processing, success, error };

    virtual ~FloatingBarView() = default;

    virtual void show_recording() = 0;
    virtual void show_processing() = 0;
    // Hides itself after `auto_hide_ms` when above 0.
    virtual void show_success(int auto_hide_ms) = 0;
    // The bar shows no text: the reason is its tooltip and what a screen
    // reader says of it, and goes to the log.
    virtual void show_error(const FailureReason& failure, int auto_hide_ms = 2000) = 0;
    virtual void show_idle() = 0;
    // Fades the bar out.
    virtual void hide() = 0;
    virtual void set_audio_level(float level) = 0;
    virtual State state() const = 0;
};

} // namespace murmo::core
