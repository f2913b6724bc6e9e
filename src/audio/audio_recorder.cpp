#include "audio/audio_recorder.h"

#include "storage/logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace murmo::audio {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("audio.recorder");
    return logger;
}

// How long a stop waits for the input's close, and a start for a close still
// going on, before leaving it to the worker.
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

AudioRecorder::AudioRecorder(int sample_rate, int channels, std::unique_ptr<AudioInput> input)
    : _sample_rate(sample_rate), _channels(channels), _input(std::move(input)) {
    if (_sample_rate <= 0 || _channels <= 0) {
        throw std::invalid_argument("the sample rate and the channel count must be positive");
    }
    if (!_input) _input = make_portaudio_input();
}

AudioRecorder::~AudioRecorder() {
    _shutting_down.store(true);
    _session.store(0);
    _wait_for_callbacks();
    _worker.finish();  // an open still queued is skipped, a close runs
    try {
        _input->close();
    } catch (...) {
        // Nothing left to tell anyone.
    }
    // Before the members the callback uses: the input waits here for any
    // stream it is still closing.
    _input.reset();
}

void AudioRecorder::start_recording() {
    if (_is_recording) {
        log()->warn("Already recording");
        return;
    }
    {
        std::lock_guard lock(_queue_mutex);
        _audio_queue = {};
    }
    _pending_status.store(0);
    const std::uint64_t session = ++_last_session;
    _session.store(session);
    if (_worker.wait_idle(kCloseWait)) {
        try {
            _open(session);
        } catch (const std::exception& e) {
            _session.store(0);
            log()->error("Error starting recording: {}", e.what());
            throw;
        } catch (...) {
            _session.store(0);
            throw;
        }
    } else {
        log()->debug("The previous input stream is still closing; the new one opens after it");
        _worker.post([this, session] {
            if (_shutting_down.load()) return;
            try {
                _open(session);
            } catch (const std::exception& e) {
                log()->error("Error starting recording: {}", e.what());
            }
        });
    }
    _is_recording = true;
    log()->info("Recording started (Sample rate: {} Hz)", _sample_rate);
}

Recording AudioRecorder::stop_recording() {
    Recording recording;
    recording.channels = _channels;
    if (!_is_recording) {
        log()->warn("Not recording");
        return recording;
    }
    _is_recording = false;
    _session.store(0);
    _wait_for_callbacks();
    // No block reaches the queue, the uploader or the level from here on.
    _last_level.store(0.0f);
    _report_status();
    _worker.post([this] {
        try {
            _input->close();
        } catch (const std::exception& e) {
            log()->warn("Error closing the input stream: {}", e.what());
        }
    });
    // A quick close is over before the stop returns; a slow one goes on.
    _worker.wait_idle(kCloseWait);

    std::deque<std::vector<float>> blocks;
    {
        std::lock_guard lock(_queue_mutex);
        blocks.swap(_audio_queue);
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
                static_cast<double>(recording.frames()) / static_cast<double>(_sample_rate));
    return recording;
}

float AudioRecorder::get_level() const {
    _report_status();
    return _last_level.load(std::memory_order_relaxed);
}

bool AudioRecorder::is_recording() const { return _is_recording; }

std::vector<AudioDevice> AudioRecorder::get_available_devices() {
    std::vector<AudioDevice> devices = _input->list_devices();
    std::erase_if(devices, [](const AudioDevice& device) { return device.channels < 1; });
    return devices;
}

bool AudioRecorder::is_microphone_available() {
    try {
        return !get_available_devices().empty();
    } catch (const std::exception& e) {
        log()->error("Error checking microphone: {}", e.what());
        return false;
    }
}

void AudioRecorder::set_streaming_uploader(AudioBlockSink* uploader) {
    _streaming_uploader.store(uploader);
    _wait_for_callbacks();
}

void AudioRecorder::_audio_callback(const float* block, std::size_t frames, unsigned long status_flags) {
    _deliver(_session.load(), block, frames, status_flags);
}

void AudioRecorder::_open(std::uint64_t session) {
    _input->open(_sample_rate, _channels, [this, session](const float* block, std::size_t frames, unsigned long flags) {
        _deliver(session, block, frames, flags);
    });
}

void AudioRecorder::_wait_for_callbacks() const {
    // Sequentially consistent on both sides: once no callback is counted
    // here, every later callback sees what was changed before the wait.
    while (_callbacks_inside.load() != 0) std::this_thread::yield();
}

void AudioRecorder::_deliver(std::uint64_t session, const float* block, std::size_t frames,
                             unsigned long status_flags) {
    _callbacks_inside.fetch_add(1);
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{_callbacks_inside};
    if (session == 0 || _session.load() != session) return;  // a stopped recording's stream

    if (status_flags != 0) _pending_status.fetch_or(status_flags, std::memory_order_relaxed);
    if (block == nullptr) frames = 0;
    const std::size_t count = frames * static_cast<std::size_t>(_channels);

    try {
        std::vector<float> copy(block, block + count);
        std::lock_guard lock(_queue_mutex);
        _audio_queue.push_back(std::move(copy));
    } catch (...) {
        // Out of memory: the block is lost, the stream goes on.
    }

    if (AudioBlockSink* uploader = _streaming_uploader.load(); uploader != nullptr && count > 0) {
        try {
            uploader->feed_audio(block, frames, _channels);
        } catch (...) {
            // The uploader's failure must not stop the recording.
        }
    }

    if (count > 0) _last_level.store(block_level(block, count), std::memory_order_relaxed);
}

void AudioRecorder::_report_status() const {
    const unsigned long flags = _pending_status.exchange(0, std::memory_order_relaxed);
    if (flags != 0) log()->warn("Audio status: {}", describe_status_flags(flags));
}

} // namespace murmo::audio
