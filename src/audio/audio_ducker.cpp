#include "audio/audio_ducker.h"

#include "base/logging.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace murmo::audio {
namespace {

constexpr auto log = &base::component_logger<"audio.ducker">;

double clamp_level(double level) {
    if (!(level >= 0.0)) return 0.0;  // also NaN
    return std::min(level, 1.0);
}

platform::ChannelVolumes all_channels(const platform::ChannelVolumes& shape, double level) {
    return platform::ChannelVolumes(std::max<std::size_t>(shape.size(), 1), level);
}

} // namespace

SystemAudioDucker::SystemAudioDucker(double duck_level, std::unique_ptr<platform::AudioVolumeApi> api)
    : m_duck_level(clamp_level(duck_level)), m_api(std::move(api)) {
    if (!m_api) m_api = std::make_unique<platform::NullAudioVolumeApi>();
    m_session_api_ready = m_api->session_api_ready();
    if (!m_session_api_ready) log()->debug("Volume ducking of single applications is unavailable");
}

void SystemAudioDucker::duck() {
    if (m_session_api_ready) {
        try {
            const auto sessions = m_api->list_sessions();
            if (sessions.empty()) {
                log()->debug("No audio sessions found for ducking");
                return;
            }
            const std::uint32_t own = m_api->own_process_id();
            int skipped = 0;
            for (const auto& session : sessions) {
                if (session.process_id == 0 || session.process_id == own) {
                    ++skipped;
                    continue;
                }
                // A session lowered by an earlier duck() keeps the volume it
                // had before that one, so that restore() can give it back.
                m_session_volumes.try_emplace(session.key, SavedSession{session.process_id, session.volume});
                m_api->set_session_volume(session, all_channels(session.volume, m_duck_level));
            }
            std::set<std::uint32_t> processes;
            for (const auto& [key, saved] : m_session_volumes) processes.insert(saved.process_id);
            log()->info("Audio ducking applied to {} session(s) (skipped {})", processes.size(), skipped);
            return;
        } catch (const std::exception& e) {
            log()->warn("Session ducking failed, falling back to master volume: {}", e.what());
        }
    } else if (!m_warned_no_session_api) {
        m_warned_no_session_api = true;
        log()->warn("Per-application volume is unavailable; ducking lowers the master volume instead");
    }
    duck_master();
}

void SystemAudioDucker::duck_master() {
    if (!m_saved_volume) {
        try {
            m_saved_volume = m_api->get_master_volume();
        } catch (const std::exception& e) {
            log()->debug("Failed to get system volume: {}", e.what());
            return;
        }
    }
    try {
        m_api->set_master_volume(platform::MasterVolume{m_saved_volume->device,
                                                       all_channels(m_saved_volume->volume, m_duck_level)});
    } catch (const std::exception& e) {
        log()->debug("Failed to set system volume: {}", e.what());
    }
}

void SystemAudioDucker::restore() {
    if (m_session_api_ready && !m_session_volumes.empty()) {
        try {
            std::map<std::string, SavedSession> failed;
            std::string last_error;
            int restored = 0;
            for (const auto& session : m_api->list_sessions()) {
                const auto saved = m_session_volumes.find(session.key);
                if (saved == m_session_volumes.end() || saved->second.process_id != session.process_id) continue;
                try {
                    m_api->set_session_volume(session, saved->second.volume);
                    ++restored;
                } catch (const std::exception& e) {
                    failed.insert(*saved);
                    last_error = e.what();
                }
            }
            log()->info("Audio ducking restored for {} session(s)", restored);
            // Sessions that ended are gone; the ones that refused keep their
            // saved volume for the next restore().
            m_session_volumes = std::move(failed);
            if (!m_session_volumes.empty()) log()->warn("Failed to restore session volumes: {}", last_error);
        } catch (const std::exception& e) {
            log()->warn("Failed to restore session volumes: {}", e.what());
        }
    }
    if (m_saved_volume) {
        try {
            m_api->set_master_volume(*m_saved_volume);
            m_saved_volume.reset();
        } catch (const std::exception& e) {
            // Kept, so that the next restore() tries again instead of leaving
            // the speaker silent for good.
            log()->debug("Failed to set system volume: {}", e.what());
        }
    }
}

} // namespace murmo::audio
