#include "core/dictation/audio_gate.h"

#include <cmath>

namespace murmo::core {

AudioMetrics measure_recording(const audio::Recording& audio, int sample_rate) {
    AudioMetrics metrics;
    if (sample_rate <= 0 || audio.channels <= 0) return metrics;
    const std::size_t frames = audio.frames();
    if (frames == 0) return metrics;

    const auto channels = static_cast<std::size_t>(audio.channels);
    double sum_squares = 0.0;
    double peak = 0.0;
    std::size_t active = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        double value = 0.0;
        for (std::size_t c = 0; c < channels; ++c) value += audio.samples[frame * channels + c];
        value /= static_cast<double>(channels);
        if (!std::isfinite(value)) return AudioMetrics{};
        const double magnitude = std::fabs(value);
        sum_squares += value * value;
        if (magnitude > peak) peak = magnitude;
        if (magnitude > kActiveThreshold) ++active;
    }
    metrics.duration = static_cast<double>(frames) / sample_rate;
    metrics.rms = std::sqrt(sum_squares / static_cast<double>(frames));
    metrics.peak = peak;
    metrics.active_ratio = static_cast<double>(active) / static_cast<double>(frames);
    return metrics;
}

bool is_likely_silent(const AudioMetrics& metrics) {
    return (metrics.rms < kMinRms && metrics.peak < kMinPeak) || metrics.active_ratio < kMinActiveRatio;
}

bool is_refused_by_gate(const AudioMetrics& metrics) {
    return metrics.duration < kMinDurationSeconds || is_likely_silent(metrics);
}

} // namespace murmo::core
