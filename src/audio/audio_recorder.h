#pragma once

#include "audio/audio_input.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace murmo::audio {

// Receives every captured block while attached to a recorder (the streaming
// uploader). Called on the audio thread: it must be quick and must not block.
class AudioBlockSink {
public:
    virtual ~AudioBlockSink() = default;
    virtual void feed_audio(const float* samples, std::size_t frames, int channels) = 0;
};

// Records the default input device into memory between a start and a stop,
// with a live input level for the meters. start/stop/get_level run on the
// owner's thread; blocks arrive on the audio thread.
class AudioRecorder {
public:
    // Throws when the audio layer cannot be initialised at all.
    explicit AudioRecorder(int sample_rate = 16000, int channels = 1, std::unique_ptr<AudioInput> input = nullptr);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens a new stream into a new, empty queue. Does nothing (with a
    // warning) while recording; throws, after logging, when the stream
    // cannot be opened, leaving the recorder stopped.
    void start_recording();
    // Closes the stream and returns everything captured since the start, in
    // order; empty when not recording or when nothing arrived.
    Recording stop_recording();

    // Level of the latest block, 0.0 to 1.0 (twice its RMS, clamped).
    float get_level() const;
    bool is_recording() const;
    int sample_rate() const { return _sample_rate; }
    int channels() const { return _channels; }

    // Devices with at least one input channel. Throws when the list cannot
    // be had.
    std::vector<AudioDevice> get_available_devices();
    // Whether there is any input device; false (logged) when listing fails.
    bool is_microphone_available();

    // Attaches the receiver of every further block; nullptr detaches. Returns
    // only when no callback is still using the previous receiver, so that it
    // may be destroyed right after.
    void set_streaming_uploader(AudioBlockSink* uploader);

    // What the stream calls for each block (frames x channels samples).
    void _audio_callback(const float* block, std::size_t frames, unsigned long status_flags);

private:
    void _report_status() const;

    int _sample_rate;
    int _channels;
    std::unique_ptr<AudioInput> _input;
    bool _is_recording = false;

    std::mutex _queue_mutex;  // held only to push or to take the blocks
    std::deque<std::vector<float>> _audio_queue;

    std::atomic<float> _last_level{0.0f};
    // Status flags seen on the audio thread, logged later on the owner's
    // thread: logging may block, the audio thread must not.
    mutable std::atomic<unsigned long> _pending_status{0};

    std::atomic<AudioBlockSink*> _streaming_uploader{nullptr};
    std::atomic<int> _uploader_users{0};
};

} // namespace murmo::audio
