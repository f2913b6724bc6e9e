#pragma once

#include "audio/audio_input.h"

namespace murmo::core {

// Recordings shorter than this, or likely silent, are never transcribed.
inline constexpr double kMinDurationSeconds = 0.45;
inline constexpr double kMinRms = 0.008;
inline constexpr double kMinPeak = 0.03;
inline constexpr double kMinActiveRatio = 0.02;
// A sample counts as active above this absolute value.
inline constexpr double kActiveThreshold = 0.01;

struct AudioMetrics {
    double duration = 0.0;  // seconds
    double rms = 0.0;
    double peak = 0.0;
    double active_ratio = 0.0;
};

// Measures the recording reduced to mono (mean of each frame's channels).
// All zero for no samples; all zero, the duration included, when the samples
// cannot be measured (a sample rate that is not positive, a sample that is
// not a finite number).
AudioMetrics measure_recording(const audio::Recording& audio, int sample_rate);

// Quiet and without a clear peak, or hardly any active samples.
bool is_likely_silent(const AudioMetrics& metrics);

// What the gate refuses: too short, or likely silent.
bool is_refused_by_gate(const AudioMetrics& metrics);

} // namespace murmo::core
