#include "platform/sound_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace murmo::platform {
namespace {

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put_s16(std::string& out, std::size_t at, std::int16_t value) {
    const auto u = static_cast<std::uint16_t>(value);
    out[at] = static_cast<char>(u & 0xff);
    out[at + 1] = static_cast<char>(u >> 8);
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xfffe;

} // namespace

void NullSoundOutput::play_file(const std::filesystem::path&) {}
void NullSoundOutput::play_tone(int, int) {}

int PcmSound::bytes_per_sample() const {
    switch (format) {
    case Format::u8: return 1;
    case Format::s16: return 2;
    case Format::s24: return 3;
    case Format::s32:
    case Format::f32: return 4;
    }
    return 2;
}

PcmSound decode_wav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        throw std::runtime_error("not a RIFF/WAVE file");
    }
    bool have_format = false;
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint16_t block_align = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const std::uint32_t size = read_u32(bytes, at + 4);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        if (id == "fmt ") {
            if (size < 16 || size > available) throw std::runtime_error("truncated format chunk");
            tag = read_u16(bytes, body);
            channels = read_u16(bytes, body + 2);
            rate = read_u32(bytes, body + 4);
            block_align = read_u16(bytes, body + 12);
            bits = read_u16(bytes, body + 14);
            if (tag == kFormatExtensible) {
                if (size < 40) throw std::runtime_error("truncated extensible format chunk");
                tag = read_u16(bytes, body + 24);  // first two bytes of the sub-format GUID
            }
            have_format = true;
        } else if (id == "data") {
            if (!have_format) throw std::runtime_error("data chunk before the format chunk");
            PcmSound sound;
            if (tag == kFormatPcm && bits == 8) {
                sound.format = PcmSound::Format::u8;
            } else if (tag == kFormatPcm && bits == 16) {
                sound.format = PcmSound::Format::s16;
            } else if (tag == kFormatPcm && bits == 24) {
                sound.format = PcmSound::Format::s24;
            } else if (tag == kFormatPcm && bits == 32) {
                sound.format = PcmSound::Format::s32;
            } else if (tag == kFormatFloat && bits == 32) {
                sound.format = PcmSound::Format::f32;
            } else {
                throw std::runtime_error("unsupported sample format " + std::to_string(tag) + " with " +
                                         std::to_string(bits) + " bits");
            }
            if (channels == 0 || channels > 32) throw std::runtime_error("bad channel count");
            if (rate == 0 || rate > 384000) throw std::runtime_error("bad sample rate");
            const auto frame = static_cast<std::size_t>(channels) * static_cast<std::size_t>(sound.bytes_per_sample());
            if (block_align != frame) throw std::runtime_error("block alignment does not match the format");
            // Writers that stream often leave the size at 0 or 0xffffffff; take
            // what is there, in whole frames.
            std::size_t length = std::min<std::size_t>(size, available);
            if (size == 0) length = available;
            length -= length % frame;
            sound.sample_rate = static_cast<int>(rate);
            sound.channels = channels;
            sound.data.assign(bytes.substr(body, length));
            return sound;
        }
        // Chunks are padded to an even size.
        const std::size_t next = static_cast<std::size_t>(size) + (size & 1u);
        if (next > available) break;
        at = body + next;
    }
    throw std::runtime_error(have_format ? "no data chunk" : "no format chunk");
}

PcmSound make_tone(int frequency_hz, int duration_ms, int sample_rate) {
    if (frequency_hz <= 0 || duration_ms <= 0 || sample_rate <= 0) {
        throw std::runtime_error("tone needs a positive frequency, duration and sample rate");
    }
    // Ten seconds is far more than any cue needs; more is a mistake.
    const std::size_t frames =
        static_cast<std::size_t>(std::min(duration_ms, 10000)) * static_cast<std::size_t>(sample_rate) / 1000;
    const std::size_t fade = std::min<std::size_t>(frames / 4, static_cast<std::size_t>(sample_rate) / 200);  // <= 5 ms
    PcmSound tone;
    tone.format = PcmSound::Format::s16;
    tone.sample_rate = sample_rate;
    tone.channels = 1;
    tone.data.assign(frames * 2, '\0');
    const double step = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
    for (std::size_t i = 0; i < frames; ++i) {
        double gain = 0.5;
        if (fade > 0) {
            if (i < fade) gain *= static_cast<double>(i) / static_cast<double>(fade);
            if (frames - 1 - i < fade) gain *= static_cast<double>(frames - 1 - i) / static_cast<double>(fade);
        }
        const double value = gain * std::sin(step * static_cast<double>(i));
        put_s16(tone.data, i * 2, static_cast<std::int16_t>(std::lround(value * 32767.0)));
    }
    return tone;
}

} // namespace murmo::platform
