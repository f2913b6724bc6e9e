#pragma once

#include "audio/audio_input.h"
#include "base/serial_worker.h"

#include <atomic>
#include <chrono>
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

// How long the input stream stays open after a recording: long enough for a
// dictation's transcription, its paste and the next press of the hotkey.
inline constexpr std::chrono::seconds kStreamLinger{8};

// How an input stream is kept after its recording for the next one.
struct StreamReuse {
    // The stream stays open this long after a stop, for a start that comes
    // meanwhile to record at once; 0 closes it right after the stop.
    std::chrono::milliseconds linger = kStreamLinger;
    // A kept stream that has delivered nothing for this long (counted from
    // its open when nothing came yet) is taken for stuck: the next start
    // opens a new one. Longer than a slow server's first block (2 s).
    std::chrono::milliseconds stall_limit = std::chrono::seconds(3);
};

// Records the default input device into memory between a start and a stop,
// with a live input level for the meters. start/stop/get_level run on the
// owner's thread; blocks arrive on the audio thread.
//
// A stop keeps the input stream open for a few seconds (StreamReuse), and a
// start in that time records from it at once: a new stream would take tens
// of milliseconds to its first block, and on a sound server that feeds an
// idle source in long blocks one or two seconds, lost from the start of the
// recording. While kept, the stream's blocks are dropped as they come: they
// reach neither a recording, nor the uploader, nor the level (0 between
// recordings). Only the stream's own latency (tens of milliseconds) can put
// sound from just before a start into the first block of the recording.
// Meanwhile the system shows the microphone in use (PulseAudio's indicator,
// Windows' privacy icon) a few seconds longer than the recording: acceptable
// for so short a time, and what makes back-to-back dictations whole. The
// stream closes when the time is up, or when the recorder is destroyed. A
// kept stream that the audio system has ended (its device went away) or that
// delivers nothing any more is replaced by a new one at the next start.
//
// The owner's thread never waits long on the input: a start opens a stream,
// or looks at the kept one, on that thread only when the input is free
// within 25 ms, else leaves it to a worker thread; closes always happen on
// the worker, in order with the rest. Blocks of a stopped recording that
// come late are dropped, whichever stream brings them.
class AudioRecorder {
public:
    // Throws when the audio layer cannot be initialised at all.
    explicit AudioRecorder(int sample_rate = 16000, int channels = 1, std::unique_ptr<AudioInput> input = nullptr,
                           StreamReuse reuse = {});
    // Closes the stream, kept or still closing: no callback runs once it
    // returns.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Records into a new, empty queue, from the stream kept from the last
    // recording when it still runs, else from a new one. Does nothing (with
    // a warning) while recording; throws, after logging, when the stream
    // cannot be opened, leaving the recorder stopped. When the input is busy
    // closing, the work is left to the worker; a failure there is only
    // logged, and the recording stays empty.
    void start_recording();
    // Returns everything captured since the start, in order; empty when not
    // recording or when nothing arrived. No block is added once it returns.
    // Never waits for the input: the stream is kept (see above).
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
    using Clock = std::chrono::steady_clock;

    // What the stream numbered `stream` calls for each block.
    void deliver(std::uint64_t stream, const float* block, std::size_t frames, unsigned long status_flags);
    // With m_input_mutex held: recording `id` takes the kept stream when it
    // is still good, else a new stream numbered `id`. Throws when that one
    // cannot be opened.
    void listen(std::uint64_t id);
    bool kept_stream_is_good();
    // On the worker, once the linger numbered `linger` is over.
    void end_linger(std::uint64_t linger);
    // Waits until no callback is inside deliver.
    void wait_for_callbacks() const;
    void report_status() const;

    int m_sample_rate;
    int m_channels;
    std::unique_ptr<AudioInput> m_input;
    StreamReuse m_reuse;
    bool m_is_recording = false;  // owner's thread

    // Every input call (open, close, is_running) holds it: they come from
    // the owner's thread and from the worker.
    std::timed_mutex m_input_mutex;
    // Numbers for streams and recordings, never 0, never twice.
    std::atomic<std::uint64_t> m_last_id{0};
    // The number of the stream open on the input; 0 when none (written with
    // m_input_mutex held).
    std::atomic<std::uint64_t> m_open_stream{0};
    // The stream whose blocks go into the recording; 0 between recordings.
    // A start puts its own new number here until it knows the stream, so
    // that no stream's block is taken meanwhile.
    std::atomic<std::uint64_t> m_recording_stream{0};
    // When the open stream last delivered (or opened), in Clock ticks.
    std::atomic<Clock::rep> m_last_block_at{0};
    // Changed by every start and stop: a linger whose number is no longer
    // this one is over without closing anything.
    std::atomic<std::uint64_t> m_linger{0};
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
    // Blocks the audio thread could not keep (out of memory) or hand to the
    // streaming upload, logged the same way.
    mutable std::atomic<unsigned> m_lost_blocks{0};
    mutable std::atomic<unsigned> m_lost_upload_blocks{0};

    std::atomic<AudioBlockSink*> m_streaming_uploader{nullptr};

    // Opens and closes the input off the owner's thread, in order, and ends
    // the lingers.
    base::SerialWorker m_worker;
};

} // namespace murmo::audio
