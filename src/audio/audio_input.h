#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::audio {

// Captured sound: frames x channels interleaved 32-bit floats, nominally in
// [-1.0, 1.0].
struct Recording {
    std::vector<float> samples;
    int channels = 1;

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    bool empty() const { return frames() == 0; }
};

// An input device as the audio system lists it.
struct AudioDevice {
    int index = 0;  // position in the system's full device list
    std::string name;
    int channels = 0;  // most input channels it offers
};

// An input stream on the default input device. The block callback runs on the
// audio system's own thread and must not block. open and close may come from
// a thread other than the owner's, one call at a time; list_devices may run
// alongside them.
class AudioInput {
public:
    // samples: frames x channels floats; status_flags: the audio system's
    // overflow/underflow report for this block (0 when all is well).
    using BlockCallback = std::function<void(const float* samples, std::size_t frames, unsigned long status_flags)>;

    virtual ~AudioInput() = default;

    // Opens and starts the stream, closing the one still open first. Throws
    // std::runtime_error when there is no input device or it refuses the
    // format; nothing stays open then.
    virtual void open(int sample_rate, int channels, BlockCallback on_block) = 0;
    // Stops and closes the stream. Once it returns no callback is running or
    // will run. Does nothing when no stream is open.
    virtual void close() = 0;
    // Whether the open stream still runs: false once the audio system has
    // ended it by itself (its device went away, the sound server dropped
    // it). Asked only while a stream is open; an input that cannot tell
    // says true.
    virtual bool is_running() { return true; }
    // Every device of the system, with and without inputs, in its order.
    // Throws std::runtime_error when the list cannot be had.
    virtual std::vector<AudioDevice> list_devices() = 0;
    // The index in list_devices() of the device the system records from by
    // default; nothing when the system names none or cannot tell.
    virtual std::optional<int> default_input_index() { return std::nullopt; }
};

// PortAudio on the default input device, in blocks of 10 ms. Its close()
// returns at once: the stream is detached from the callback there and then,
// stopped and released on a thread of the input's own, and a new stream
// opens meanwhile without waiting for that. Destroying the input waits for
// those closes. Throws std::runtime_error when PortAudio cannot be
// initialised.
std::unique_ptr<AudioInput> make_portaudio_input();

// The overflow/underflow flags of a block in words ("input overflow", ...).
std::string describe_status_flags(unsigned long status_flags);

} // namespace murmo::audio
