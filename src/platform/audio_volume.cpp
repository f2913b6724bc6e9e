#include "platform/audio_volume.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmo::platform {
namespace {
constexpr const char* kNoVolume = "No volume control is available on this system.";
}

bool NullAudioVolumeApi::session_api_ready() const { return false; }
std::uint32_t NullAudioVolumeApi::own_process_id() const { return 0; }
std::vector<AudioSession> NullAudioVolumeApi::list_sessions() { return {}; }
void NullAudioVolumeApi::set_session_volume(const AudioSession&, const ChannelVolumes&) {
    throw std::runtime_error(kNoVolume);
}
MasterVolume NullAudioVolumeApi::get_master_volume() { throw std::runtime_error(kNoVolume); }
void NullAudioVolumeApi::set_master_volume(const MasterVolume&) { throw std::runtime_error(kNoVolume); }

std::uint32_t pack_wave_out_volume(double value) {
    if (!(value >= 0.0)) value = 0.0;  // also NaN
    value = std::min(value, 1.0);
    const auto channel = static_cast<std::uint32_t>(value * 65535.0);
    return channel + channel * 65536u;
}

double unpack_wave_out_volume(std::uint32_t word) {
    const double left = word & 0xffffu;
    const double right = word >> 16;
    return (left + right) / 2.0 / 65535.0;
}

} // namespace murmo::platform
