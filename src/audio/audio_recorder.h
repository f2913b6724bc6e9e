#pragma once

#include "audio/audio_input.h"
#include "audio/serial_worker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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
//
// The owner's thread never waits long on the input: a stop takes the blocks
// that have arrived and leaves the close of the stream to a worker thread,
// and a start right after it opens the next stream on that worker, after the
// close, when the close is still going on. Blocks of a stopped recording that
// come late are dropped, whichever stream brings them.
class AudioRecorder {
public:
    // Throws when the audio layer cannot be initialised at all.
    explicit AudioRecorder(int sample_rate = 16000, int channels = 1, std::unique_ptr<AudioInput> input = nullptr);
    // Waits for the closes still going on: no callback runs once it returns.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens a new stream into a new, empty queue. Does nothing (with a
    // warning) while recording; throws, after logging, when the stream
    // cannot be opened, leaving the recorder stopped. When the previous
    // stream is still being closed, the new one opens on the worker once
    // that is done; a failure then is only logged, and the recording stays
    // empty.
    void start_recording();
    // Returns everything captured since the start, in order; empty when not
    // recording or when nothing arrived. No block is added once it returns.
    // The stream is closed on the worker, waited for at most 25 ms.
    Recording stop_recording();

    // Level of the latest block, 0.0 to 1.0 (twice its RMS, clamped).
    float get_level() const;
    bool is_recording() const;
    int sample_rate() const { return m_sample_rate; }
    int channels() const { return m_channels; }

    // Devices with at least one input channel. Throws when the list cannot
    // be had.
    std::vector<AudioDevice> get_available_devices();
    // Whether there is any input device; false (logged) when listing fails.
    bool is_microphone_available();
    // The index of the system's default input device among the devices
    // listed, as the input reports it; nothing when there is none or the
    // system cannot tell.
    std::optional<int> default_input_device();

    // Attaches the receiver of every further block; nullptr detaches. Returns
    // only when no callback is still using the previous receiver, so that it
    // may be destroyed right after.
    void set_streaming_uploader(AudioBlockSink* uploader);

    // A block of the recording in progress (frames x channels samples);
    // dropped when not recording.
    void audio_callback(const float* block, std::size_t frames, unsigned long status_flags);

private:
    // What the stream of recording `session` calls for each block.
    void deliver(std::uint64_t session, const float* block, std::size_t frames, unsigned long status_flags);
    void open(std::uint64_t session);
    // Waits until no callback is inside deliver.
    void wait_for_callbacks() const;
    void report_status() const;

    int m_sample_rate;
    int m_channels;
    std::unique_ptr<AudioInput> m_input;
    bool m_is_recording = false;
    std::uint64_t m_last_session = 0;  // owner's thread
    // The recording blocks are taken for; 0 between recordings. Each start
    // has a new one, so a stream still closing cannot reach the next.
    std::atomic<std::uint64_t> m_session{0};
    std::atomic<bool> m_shutting_down{false};
    // Callbacks inside deliver: a stop, a detach or the destructor waits
    // for them after changing what they would use.
    mutable std::atomic<int> m_callbacks_inside{0};

    std::mutex m_queue_mutex;  // held only to push or to take the blocks
    std::deque<std::vector<float>> m_audio_queue;

    std::atomic<float> m_last_level{0.0f};
    // Status flags seen on the audio thread, logged later on the owner's
    // thread: logging may block, the audio thread must not.
    mutable std::atomic<unsigned long> m_pending_status{0};

    std::atomic<AudioBlockSink*> m_streaming_uploader{nullptr};

    // Opens and closes the input off the owner's thread, in order.
    SerialWorker m_worker;
};

} // namespace murmo::audio
