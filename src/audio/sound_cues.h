#pragma once

#include "platform/sound_output.h"

#include <filesystem>
#include <memory>

namespace murmo::audio {

// The short sounds of a dictation: start, stop and error. Each plays its file
// from the sounds folder in the background, or a tone when the file is
// missing or cannot be played. Never throws; callable from any thread.
class SoundCues {
public:
    explicit SoundCues(std::filesystem::path sounds_dir,
                       std::unique_ptr<platform::SoundOutput> output = platform::make_sound_output());

    void play_start();  // "start.wav", else 1100 Hz for 60 ms
    void play_stop();   // "stop.wav", else 800 Hz for 60 ms
    void play_error();  // "error.wav", else 330 Hz for 120 ms

private:
    void play_wav(const char* name, int tone_hz, int tone_ms);

    std::filesystem::path m_sounds_dir;
    std::unique_ptr<platform::SoundOutput> m_output;
};

} // namespace murmo::audio
