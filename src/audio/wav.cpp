#include "audio/wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace murmo::audio {
namespace {

constexpr std::size_t kHeaderSize = 44;

float frame_mean(const float* frame, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += frame[c];
    return sum / static_cast<float>(channels);
}

float mono_sample(const Recording& audio, std::size_t frame) {
    if (audio.channels == 1) return audio.samples[frame];
    return frame_mean(audio.samples.data() + frame * static_cast<std::size_t>(audio.channels), audio.channels);
}

// Scaled in single precision, like the float samples themselves, then cut
// toward zero and held inside the 16-bit range. Written without early
// returns so that the compiler can vectorise the loop around it.
inline std::int16_t to_pcm16(float sample) {
    float scaled = sample * 32767.0f;
    scaled = scaled > 32767.0f ? 32767.0f : scaled;
    scaled = scaled < -32768.0f ? -32768.0f : scaled;
    scaled = scaled == scaled ? scaled : 0.0f;  // not a number
    return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

// Mono samples of frames [begin, end) into `out`.
void convert(const Recording& audio, std::size_t begin, std::size_t end, std::int16_t* out) {
    const float* samples = audio.samples.data();
    if (audio.channels == 1) {
        for (std::size_t i = begin; i < end; ++i) out[i - begin] = to_pcm16(samples[i]);
        return;
    }
    for (std::size_t i = begin; i < end; ++i) out[i - begin] = to_pcm16(mono_sample(audio, i));
}

void put_u32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_u16(char* at, std::uint16_t value) {
    at[0] = static_cast<char>(value & 0xff);
    at[1] = static_cast<char>(value >> 8);
}

} // namespace

std::vector<std::int16_t> to_pcm16_mono(const Recording& audio) {
    std::vector<std::int16_t> out(audio.frames());
    convert(audio, 0, out.size(), out.data());
    return out;
}

std::string encode_wav(const Recording& audio, int sample_rate) {
    if (sample_rate <= 0) throw std::invalid_argument("the sample rate must be positive");
    const std::size_t frames = audio.frames();
    if (frames == 0) return {};
    constexpr std::size_t kLargestData = std::numeric_limits<std::uint32_t>::max() - (kHeaderSize - 8);
    if (frames > kLargestData / 2) throw std::length_error("the recording is too long for a WAV file");

    const auto data_size = static_cast<std::uint32_t>(frames * 2);
    const auto rate = static_cast<std::uint32_t>(sample_rate);
    std::string wav(kHeaderSize + data_size, '\0');
    char* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_size);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);          // size of the format chunk
    put_u16(h + 20, 1);           // PCM
    put_u16(h + 22, 1);           // one channel
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 2);    // bytes per second
    put_u16(h + 32, 2);           // bytes per frame
    put_u16(h + 34, 16);          // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_size);
    // Converted in chunks that stay in the cache, then stored little-endian.
    char* out = h + kHeaderSize;
    constexpr std::size_t kChunk = 4096;
    std::int16_t chunk[kChunk];
    for (std::size_t begin = 0; begin < frames; begin += kChunk) {
        const std::size_t end = std::min(frames, begin + kChunk);
        convert(audio, begin, end, chunk);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + 2 * begin, chunk, 2 * (end - begin));
        } else {
            for (std::size_t i = 0; i < end - begin; ++i) {
                const auto bits = static_cast<std::uint16_t>(chunk[i]);
                out[2 * (begin + i)] = static_cast<char>(bits & 0xff);
                out[2 * (begin + i) + 1] = static_cast<char>(bits >> 8);
            }
        }
    }
    return wav;
}

} // namespace murmo::audio
