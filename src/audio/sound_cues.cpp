#include "audio/sound_cues.h"

#include "storage/logging.h"

namespace murmo::audio {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("audio.cues");
    return logger;
}

} // namespace

SoundCues::SoundCues(std::filesystem::path sounds_dir, std::unique_ptr<platform::SoundOutput> output)
    : _sounds_dir(std::move(sounds_dir)), _output(std::move(output)) {
    if (!_output) _output = std::make_unique<platform::NullSoundOutput>();
}

void SoundCues::play_start() { _play_wav("start.wav", 1100, 60); }
void SoundCues::play_stop() { _play_wav("stop.wav", 800, 60); }
void SoundCues::play_error() { _play_wav("error.wav", 330, 120); }

void SoundCues::_play_wav(const char* name, int tone_hz, int tone_ms) {
    const std::filesystem::path path = _sounds_dir / name;
    std::error_code ec;
    bool tone = false;
    if (std::filesystem::is_regular_file(path, ec)) {
        try {
            _output->play_file(path);
        } catch (const std::exception& e) {
            log()->debug("PlaySound failed: {}", e.what());
            tone = true;
        }
    } else {
        log()->debug("Sound file missing: {}", path.string());
        tone = true;
    }
    if (!tone) return;
    try {
        _output->play_tone(tone_hz, tone_ms);
    } catch (const std::exception& e) {
        log()->debug("Beep failed: {}", e.what());
    }
}

} // namespace murmo::audio
