#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace murmo::platform {

// Short feedback sounds on the speaker. Every call returns at once: playing
// happens in the background, and a new sound cuts off the one still playing.
// Implementations are safe to call from several threads.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Starts playing a WAV file. Throws std::runtime_error when the file
    // cannot be read or played; nothing is played then.
    virtual void play_file(const std::filesystem::path& path) = 0;
    // Sounds a sine tone. Throws std::runtime_error when it cannot be played.
    virtual void play_tone(int frequency_hz, int duration_ms) = 0;
};

// Used where the system has no sound output: plays nothing, fails nothing.
class NullSoundOutput final : public SoundOutput {
public:
    void play_file(const std::filesystem::path& path) override;
    void play_tone(int frequency_hz, int duration_ms) override;
};

// Linux: the PulseAudio server of the session. Windows: PlaySound and Beep.
std::unique_ptr<SoundOutput> make_sound_output();

// Uncompressed sound ready for a player: interleaved little-endian frames.
struct PcmSound {
    enum class Format { u8, s16, s24, s32, f32 };
    Format format = Format::s16;
    int sample_rate = 0;
    int channels = 0;
    std::string data;  // whole frames only

    int bytes_per_sample() const;
};

// Reads a RIFF/WAVE file held in memory: PCM of 8, 16, 24 or 32 bits or
// 32-bit IEEE float (also in a WAVE_FORMAT_EXTENSIBLE header), any rate and
// channel count. Throws std::runtime_error with the reason for anything else,
// including truncated or inconsistent files.
PcmSound decode_wav(std::string_view bytes);

// A sine tone of 16-bit mono samples with a short fade at both ends, so it
// starts and stops without a click.
PcmSound make_tone(int frequency_hz, int duration_ms, int sample_rate = 44100);

} // namespace murmo::platform
