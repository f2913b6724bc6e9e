#include "audio/audio_recorder.h"

#include "base/logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace murmo::audio {
namespace {

constexpr auto log = &base::component_logger<"audio.recorder">;

// How long a start waits for the input to be free (a close still going on)
// before leaving the stream to the worker.
constexpr auto kCloseWait = std::chrono::milliseconds(25);

// Twice the block's root mean square, clamped to [0, 1]; 0 for a block that
// holds anything but finite numbers.
float block_level(const float* samples, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = samples[i];
        sum += s * s;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    if (!std::isfinite(rms)) return 0.0f;
    return static_cast<float>(std::clamp(rms * 2.0, 0.0, 1.0));
}

} // namespace

AudioRecorder::AudioRecorder(int sample_rate, int channels, std::unique_ptr<AudioInput> input, StreamReuse reuse)
    : m_sample_rate(sample_rate), m_channels(channels), m_input(std::move(input)), m_reuse(reuse) {
    if (m_sample_rate <= 0 || m_channels <= 0) {
        throw std::invalid_argument("the sample rate and the channel count must be positive");
    }
    if (!m_input) m_input = make_portaudio_input();
}

AudioRecorder::~AudioRecorder() {
    m_shutting_down.store(true);
    m_recording_stream.store(0);
    wait_for_callbacks();
    // An open still queued is skipped; the linger in progress ends now and
    // closes the kept stream.
    m_worker.finish();
    {
        std::lock_guard lock(m_input_mutex);
        m_open_stream.store(0);
        try {
            m_input->close();
        } catch (...) {
            log()->warn("The input stream did not close cleanly: {}", base::current_exception_text());
        }
    }
    // Before the members the callback uses: the input waits here for any
    // stream it is still closing.
    m_input.reset();
}

void AudioRecorder::start_recording() {
    if (m_is_recording) {
        log()->warn("Already recording");
        return;
    }
    const auto deadline = Clock::now() + kCloseWait;
    m_linger.fetch_add(1);  // the kept stream is not to be closed now
    {
        std::lock_guard lock(m_queue_mutex);
        m_audio_queue = {};
    }
    m_pending_status.store(0);
    const std::uint64_t id = m_last_id.fetch_add(1) + 1;
    m_recording_stream.store(id);

    std::unique_lock input(m_input_mutex, std::defer_lock);
    if (m_worker.wait_idle(kCloseWait) && input.try_lock_until(deadline)) {
        try {
            listen(id);
        } catch (const std::exception& e) {
            m_recording_stream.store(0);
            log()->error("Error starting recording: {}", e.what());
            throw;
        } catch (...) {
            m_recording_stream.store(0);
            throw;
        }
    } else {
        log()->debug("The input is still busy closing a stream; the recording starts after that");
        m_worker.post([this, id] {
            if (m_shutting_down.load()) return;
            std::lock_guard lock(m_input_mutex);
            if (m_recording_stream.load() != id) return;  // stopped already: nothing to open for
            try {
                listen(id);
            } catch (const std::exception& e) {
                log()->error("Error starting recording: {}", e.what());
            }
        });
    }
    m_is_recording = true;
    log()->info("Recording started (Sample rate: {} Hz)", m_sample_rate);
}

void AudioRecorder::listen(std::uint64_t id) {
    if (const std::uint64_t kept = m_open_stream.load(); kept != 0) {
        if (kept_stream_is_good()) {
            // Fails only when the recording was stopped meanwhile.
            std::uint64_t expected = id;
            m_recording_stream.compare_exchange_strong(expected, kept);
            log()->debug("Recording from the input stream kept open");
            return;
        }
        log()->info("The input stream kept open has stopped delivering; opening a new one");
    }
    m_open_stream.store(id);
    m_last_block_at.store(Clock::now().time_since_epoch().count());
    try {
        // Closes the one still open first.
        m_input->open(m_sample_rate, m_channels, [this, id](const float* block, std::size_t frames, unsigned long flags) {
            deliver(id, block, frames, flags);
        });
    } catch (...) {
        m_open_stream.store(0);  // nothing stays open
        throw;
    }
}

bool AudioRecorder::kept_stream_is_good() {
    const Clock::time_point last_block{Clock::duration(m_last_block_at.load())};
    if (Clock::now() - last_block > m_reuse.stall_limit) return false;
    try {
        return m_input->is_running();
    } catch (...) {
        return false;
    }
}

void AudioRecorder::end_linger(std::uint64_t linger) {
    std::lock_guard lock(m_input_mutex);
    // A start came since (and maybe a stop, with a linger of its own).
    if (m_linger.load() != linger || m_open_stream.load() == 0) return;
    m_open_stream.store(0);
    try {
        m_input->close();
    } catch (const std::exception& e) {
        log()->warn("Error closing the input stream: {}", e.what());
    }
    log()->debug("Input stream closed after the recording");
}

Recording AudioRecorder::stop_recording() {
    Recording recording;
    recording.channels = m_channels;
    if (!m_is_recording) {
        log()->warn("Not recording");
        return recording;
    }
    m_is_recording = false;
    m_recording_stream.store(0);
    wait_for_callbacks();
    // No block reaches the queue, the uploader or the level from here on.
    m_last_level.store(0.0f);
    report_status();
    const std::uint64_t linger = m_linger.fetch_add(1) + 1;
    m_worker.post_after(m_reuse.linger, [this, linger] { end_linger(linger); });

    std::deque<std::vector<float>> blocks;
    {
        std::lock_guard lock(m_queue_mutex);
        blocks.swap(m_audio_queue);
    }
    if (blocks.empty()) {
        log()->warn("No audio data recorded");
        return recording;
    }
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    recording.samples.reserve(total);
    for (const auto& block : blocks) recording.samples.insert(recording.samples.end(), block.begin(), block.end());
    log()->info("Recording stopped ({:.2f} seconds)",
                static_cast<double>(recording.frames()) / static_cast<double>(m_sample_rate));
    return recording;
}

float AudioRecorder::get_level() const {
    report_status();
    return m_last_level.load(std::memory_order_relaxed);
}

bool AudioRecorder::is_recording() const { return m_is_recording; }

std::vector<AudioDevice> AudioRecorder::get_available_devices() {
    std::vector<AudioDevice> devices = m_input->list_devices();
    std::erase_if(devices, [](const AudioDevice& device) { return device.channels < 1; });
    return devices;
}

std::optional<int> AudioRecorder::default_input_device() { return m_input->default_input_index(); }

bool AudioRecorder::is_microphone_available() {
    try {
        return !get_available_devices().empty();
    } catch (const std::exception& e) {
        log()->error("Error checking microphone: {}", e.what());
        return false;
    }
}

void AudioRecorder::set_streaming_uploader(AudioBlockSink* uploader) {
    m_streaming_uploader.store(uploader);
    wait_for_callbacks();
}

void AudioRecorder::audio_callback(const float* block, std::size_t frames, unsigned long status_flags) {
    deliver(m_recording_stream.load(), block, frames, status_flags);
}

void AudioRecorder::wait_for_callbacks() const {
    // Sequentially consistent on both sides: once no callback is counted
    // here, every later callback sees what was changed before the wait.
    while (m_callbacks_inside.load() != 0) std::this_thread::yield();
}

void AudioRecorder::deliver(std::uint64_t stream, const float* block, std::size_t frames,
                             unsigned long status_flags) {
    m_callbacks_inside.fetch_add(1);
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{m_callbacks_inside};
    if (stream == 0) return;
    if (m_open_stream.load(std::memory_order_relaxed) == stream) {
        m_last_block_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    // Between recordings, or a stream given up: dropped.
    if (m_recording_stream.load() != stream) return;

    if (status_flags != 0) m_pending_status.fetch_or(status_flags, std::memory_order_relaxed);
    if (block == nullptr) frames = 0;
    const std::size_t count = frames * static_cast<std::size_t>(m_channels);

    try {
        std::vector<float> copy(block, block + count);
        std::lock_guard lock(m_queue_mutex);
        m_audio_queue.push_back(std::move(copy));
    } catch (...) {
        // Out of memory: the block is lost, the stream goes on. No log line
        // from the audio thread: it is told when the recording stops.
        m_lost_blocks.fetch_add(1, std::memory_order_relaxed);
    }

    if (AudioBlockSink* uploader = m_streaming_uploader.load(); uploader != nullptr && count > 0) {
        try {
            uploader->feed_audio(block, frames, m_channels);
        } catch (...) {
            // The uploader's failure must not stop the recording; the upload
            // misses this block and is told so when the recording stops.
            m_lost_upload_blocks.fetch_add(1, std::memory_order_relaxed);
        }
    }

    if (count > 0) m_last_level.store(block_level(block, count), std::memory_order_relaxed);
}

void AudioRecorder::report_status() const {
    const unsigned long flags = m_pending_status.exchange(0, std::memory_order_relaxed);
    if (flags != 0) log()->warn("Audio status: {}", describe_status_flags(flags));
    if (const auto lost = m_lost_blocks.exchange(0, std::memory_order_relaxed); lost != 0) {
        log()->error("{} audio blocks were lost: out of memory", lost);
    }
    if (const auto lost = m_lost_upload_blocks.exchange(0, std::memory_order_relaxed); lost != 0) {
        log()->error("{} audio blocks did not reach the streaming upload", lost);
    }
}

} // namespace murmo::audio
