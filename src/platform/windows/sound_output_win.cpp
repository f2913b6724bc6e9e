// Feedback sounds with the waveform player of the system: PlaySound plays a
// file in the background and cuts off the one still playing; Beep sounds a
// tone and returns when the tone is over.
#include "platform/sound_output.h"

#include <windows.h>
#include <mmsystem.h>

#include <stdexcept>

namespace murmo::platform {
namespace {

std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class WinSoundOutput final : public SoundOutput {
public:
    void play_file(const std::filesystem::path& path) override {
        // Without SND_NODEFAULT a file that cannot be played sounds the
        // system's default sound and still reports success.
        if (!::PlaySoundW(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)) {
            throw std::runtime_error("PlaySound could not play " + utf8_path(path));
        }
    }

    void play_tone(int frequency_hz, int duration_ms) override {
        // Beep accepts 37 to 32767 Hz.
        if (frequency_hz < 37 || frequency_hz > 32767 || duration_ms <= 0) {
            throw std::runtime_error("tone out of range");
        }
        if (!::Beep(static_cast<DWORD>(frequency_hz), static_cast<DWORD>(duration_ms))) {
            throw std::runtime_error("Beep failed with error " + std::to_string(::GetLastError()));
        }
    }
};

} // namespace

std::unique_ptr<SoundOutput> make_sound_output() { return std::make_unique<WinSoundOutput>(); }

} // namespace murmo::platform
