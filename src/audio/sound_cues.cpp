/*
 * Each cue goes through play_wav, which tries the sound file first, then a tone, and logs failures
 * at debug level.
 */
#include "audio/sound_cues.h"

#include "base/logging.h"

namespace murmo::audio {
namespace {

constexpr auto log = &base::component_logger<"audio.cues">;

} // namespace

SoundCues::SoundCues(std::filesystem::path sounds_dir, std::unique_ptr<platform::SoundOutput> output)
    : m_sounds_dir(std::move(sounds_dir)), m_output(std::move(output)) {
    // Replaces a null output, so play_wav can use m_output without a check.
    if (!m_output) m_output = std::make_unique<platform::NullSoundOutput>();
}

void SoundCues::play_start() { play_wav("start.wav", 1100, 60); }
void SoundCues::play_stop() { play_wav("stop.wav", 800, 60); }
void SoundCues::play_error() { play_wav("error.wav", 330, 120); }

void SoundCues::play_wav(const char* name, int tone_hz, int tone_ms) {
    const std::filesystem::path path = m_sounds_dir / name;
    std::error_code ec;
    bool tone = false;
    // With ec, a path that cannot be queried gives false instead of throwing, so it gets the tone,
    // as a folder of that name would.
    if (std::filesystem::is_regular_file(path, ec)) {
        try {
            m_output->play_file(path);
        } catch (const std::exception& e) {
            log()->debug("PlaySound failed: {}", e.what());
            tone = true;
        }
    } else {
        log()->debug("Sound file missing: {}", path.string());
        tone = true;
    }
    if (!tone) return;
    // When the tone throws too, the cue is dropped and the caller carries on.
    try {
        m_output->play_tone(tone_hz, tone_ms);
    } catch (const std::exception& e) {
        log()->debug("Beep failed: {}", e.what());
    }
}

} // namespace murmo::audio
