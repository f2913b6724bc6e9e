#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmo::platform {

// Volume of each channel of a stream or device: 0.0 is silent, 1.0 the
// system's full (100 %) volume. Some systems allow more than 1.0.
using ChannelVolumes = std::vector<double>;

// One application's audio stream on the speaker side.
struct AudioSession {
    std::string key;               // identifies the session while it lives
    std::uint32_t process_id = 0;  // owning process; 0 when there is none
    ChannelVolumes volume;         // its volume when it was listed
};

// The speaker device's own volume.
struct MasterVolume {
    std::string device;  // the device it was read from ("" = the default one)
    ChannelVolumes volume;
};

// Volumes of other applications and of the speaker. Failures throw
// std::runtime_error with a message; every call returns within a bounded
// time, also when the sound system does not answer.
class AudioVolumeApi {
public:
    virtual ~AudioVolumeApi() = default;

    // Whether the sessions of single applications can be listed and changed.
    virtual bool session_api_ready() const = 0;
    // This process, as it appears in AudioSession::process_id.
    virtual std::uint32_t own_process_id() const = 0;

    // The sessions whose volume can be changed, in the system's order.
    virtual std::vector<AudioSession> list_sessions() = 0;
    // Sets a listed session's volume; one value per channel of the session
    // (a single value is applied to every channel).
    virtual void set_session_volume(const AudioSession& session, const ChannelVolumes& volume) = 0;

    virtual MasterVolume get_master_volume() = 0;
    // Sets the volume of the device named in `master` (or the default one).
    virtual void set_master_volume(const MasterVolume& master) = 0;
};

// Used where the system offers no volume control: no sessions, and the master
// volume can neither be read nor set.
class NullAudioVolumeApi final : public AudioVolumeApi {
public:
    bool session_api_ready() const override;
    std::uint32_t own_process_id() const override;
    std::vector<AudioSession> list_sessions() override;
    void set_session_volume(const AudioSession& session, const ChannelVolumes& volume) override;
    MasterVolume get_master_volume() override;
    void set_master_volume(const MasterVolume& master) override;
};

struct AudioVolumeOptions {
    // Longest wait for the sound system in one call.
    int timeout_ms = 2000;
};

// Linux: sink inputs and the default sink of the PulseAudio server.
// Windows: Core Audio sessions and endpoint volume, with the legacy waveform
// volume as the last resort for the master volume.
std::unique_ptr<AudioVolumeApi> make_audio_volume_api(const AudioVolumeOptions& options = {});

// The legacy waveform volume word: left channel in the low 16 bits, right in
// the high 16 bits, each 0..65535. Packing clamps to [0, 1] and sets both
// channels to the whole part of value x 65535; unpacking gives their mean.
std::uint32_t pack_wave_out_volume(double value);
double unpack_wave_out_volume(std::uint32_t word);

} // namespace murmo::platform
