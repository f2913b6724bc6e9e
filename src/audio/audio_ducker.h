#pragma once

#include "platform/audio_volume.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace murmo::audio {

// Lowers the volume of every other application while the user speaks and
// puts the exact previous volumes back afterwards. Falls back to the
// speaker's master volume when single applications cannot be reached. Never
// throws; used from one thread at a time.
class SystemAudioDucker {
public:
    explicit SystemAudioDucker(double duck_level = 0.0,
                               std::unique_ptr<platform::AudioVolumeApi> api = platform::make_audio_volume_api());

    void duck();
    // Safe at any time, also when nothing is ducked.
    void restore();

    double duck_level() const { return m_duck_level; }
    bool is_ducked() const { return !m_session_volumes.empty() || m_saved_volume.has_value(); }

private:
    struct SavedSession {
        std::uint32_t process_id = 0;
        platform::ChannelVolumes volume;
    };

    void duck_master();

    double m_duck_level;
    std::unique_ptr<platform::AudioVolumeApi> m_api;
    // Saved volume of every lowered session, by session key.
    std::map<std::string, SavedSession> m_session_volumes;
    std::optional<platform::MasterVolume> m_saved_volume;
    bool m_session_api_ready = false;
    bool m_warned_no_session_api = false;
};

} // namespace murmo::audio
