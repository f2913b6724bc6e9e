#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murmo::standin {

// What a WAV upload holds, as far as a speech service cares.
struct WavInfo {
    bool valid = false;
    std::string error;  // why it is not valid

    std::uint32_t riff_size = 0;  // as declared in the header
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    std::uint16_t block_align = 0;
    std::uint32_t data_bytes = 0;
    std::uint64_t frames = 0;
    double duration_s = 0.0;
    std::string_view data;  // the PCM payload, inside the parsed bytes
};

// Accepts integer PCM (format 1) with 8, 16, 24 or 32 bits per sample, a
// consistent block alignment and a data chunk that fits in the bytes.
// Chunks are walked in order: unknown ones are skipped, odd sizes carry a
// pad byte.
WavInfo parse_wav(std::string_view bytes);

}  // namespace murmo::standin
