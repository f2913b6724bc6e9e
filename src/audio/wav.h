#pragma once

#include "audio/audio_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace murmo::audio {

// One channel of signed 16-bit samples: the mean of each frame's channels,
// times 32767, truncated toward zero and saturated at the 16-bit range. A
// sample that is not a number becomes 0. Empty for an empty recording.
std::vector<std::int16_t> to_pcm16_mono(const Recording& audio);

// A complete WAV file: the canonical 44-byte header of 16-bit mono PCM at
// `sample_rate`, then the samples little-endian. "" for an empty recording.
// Throws std::invalid_argument for a sample rate that is not positive and
// std::length_error for audio too long for a WAV file.
std::string encode_wav(const Recording& audio, int sample_rate = 16000);

} // namespace murmo::audio
