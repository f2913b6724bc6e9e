#include "audio/audio_ducker.h"

#include "storage/logging.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace murmo::audio {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("audio.ducker");
    return logger;
}

double clamp_level(double level) {
    if (!(level >= 0.0)) return 0.0;  // also NaN
    return std::min(level, 1.0);
}

platform::ChannelVolumes all_channels(const platform::ChannelVolumes& shape, double level) {
    return platform::ChannelVolumes(std::max<std::size_t>(shape.size(), 1), level);
}

} // namespace

SystemAudioDucker::SystemAudioDucker(double duck_level, std::unique_ptr<platform::AudioVolumeApi> api)
    : _duck_level(clamp_level(duck_level)), _api(std::move(api)) {
    if (!_api) _api = std::make_unique<platform::NullAudioVolumeApi>();
    _session_api_ready = _api->session_api_ready();
    if (!_session_api_ready) log()->debug("Volume ducking of single applications is unavailable");
}

void SystemAudioDucker::duck() {
    if (_session_api_ready) {
        try {
            const auto sessions = _api->list_sessions();
            if (sessions.empty()) {
                log()->debug("No audio sessions found for ducking");
                return;
            }
            const std::uint32_t own = _api->own_process_id();
            int skipped = 0;
            for (const auto& session : sessions) {
                if (session.process_id == 0 || session.process_id == own) {
                    ++skipped;
                    continue;
                }
                // A session lowered by an earlier duck() keeps the volume it
                // had before that one, so that restore() can give it back.
                _session_volumes.try_emplace(session.key, SavedSession{session.process_id, session.volume});
                _api->set_session_volume(session, all_channels(session.volume, _duck_level));
            }
            std::set<std::uint32_t> processes;
            for (const auto& [key, saved] : _session_volumes) processes.insert(saved.process_id);
            log()->info("Audio ducking applied to {} session(s) (skipped {})", processes.size(), skipped);
            return;
        } catch (const std::exception& e) {
            log()->warn("Session ducking failed, falling back to master volume: {}", e.what());
        }
    } else if (!_warned_no_session_api) {
        _warned_no_session_api = true;
        log()->warn("Per-application volume is unavailable; ducking lowers the master volume instead");
    }
    _duck_master();
}

void SystemAudioDucker::_duck_master() {
    if (!_saved_volume) {
        try {
            _saved_volume = _api->get_master_volume();
        } catch (const std::exception& e) {
            log()->debug("Failed to get system volume: {}", e.what());
            return;
        }
    }
    try {
        _api->set_master_volume(platform::MasterVolume{_saved_volume->device,
                                                       all_channels(_saved_volume->volume, _duck_level)});
    } catch (const std::exception& e) {
        log()->debug("Failed to set system volume: {}", e.what());
    }
}

void SystemAudioDucker::restore() {
    if (_session_api_ready && !_session_volumes.empty()) {
        try {
            std::map<std::string, SavedSession> failed;
            std::string last_error;
            int restored = 0;
            for (const auto& session : _api->list_sessions()) {
                const auto saved = _session_volumes.find(session.key);
                if (saved == _session_volumes.end() || saved->second.process_id != session.process_id) continue;
                try {
                    _api->set_session_volume(session, saved->second.volume);
                    ++restored;
                } catch (const std::exception& e) {
                    failed.insert(*saved);
                    last_error = e.what();
                }
            }
            log()->info("Audio ducking restored for {} session(s)", restored);
            // Sessions that ended are gone; the ones that refused keep their
            // saved volume for the next restore().
            _session_volumes = std::move(failed);
            if (!_session_volumes.empty()) log()->warn("Failed to restore session volumes: {}", last_error);
        } catch (const std::exception& e) {
            log()->warn("Failed to restore session volumes: {}", e.what());
        }
    }
    if (_saved_volume) {
        try {
            _api->set_master_volume(*_saved_volume);
            _saved_volume.reset();
        } catch (const std::exception& e) {
            // Kept, so that the next restore() tries again instead of leaving
            // the speaker silent for good.
            log()->debug("Failed to set system volume: {}", e.what());
        }
    }
}

} // namespace murmo::audio
