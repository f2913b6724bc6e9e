#include "audio/audio_recorder.h"

#include "storage/logging.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace murmo::audio {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("audio.recorder");
    return logger;
}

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
    if (_is_recording) {
        try {
            _input->close();
        } catch (...) {
            // Nothing left to tell anyone.
        }
    }
}

void AudioRecorder::start_recording() {
    if (_is_recording) {
        log()->warn("Already recording");
        return;
    }
    _is_recording = true;
    {
        std::lock_guard lock(_queue_mutex);
        _audio_queue = {};
    }
    _pending_status.store(0);
    try {
        _input->open(_sample_rate, _channels,
                     [this](const float* block, std::size_t frames, unsigned long status_flags) {
                         _audio_callback(block, frames, status_flags);
                     });
    } catch (const std::exception& e) {
        log()->error("Error starting recording: {}", e.what());
        _is_recording = false;
        throw;
    }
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
    try {
        _input->close();
    } catch (const std::exception& e) {
        log()->warn("Error closing the input stream: {}", e.what());
    }
    // After the close, so that no late block raises it again.
    _last_level.store(0.0f);
    _report_status();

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
    // Sequentially consistent on both sides: once no callback is counted
    // here, every later callback sees the new receiver.
    _streaming_uploader.store(uploader);
    while (_uploader_users.load() != 0) std::this_thread::yield();
}

void AudioRecorder::_audio_callback(const float* block, std::size_t frames, unsigned long status_flags) {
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

    _uploader_users.fetch_add(1);
    if (AudioBlockSink* uploader = _streaming_uploader.load(); uploader != nullptr && count > 0) {
        try {
            uploader->feed_audio(block, frames, _channels);
        } catch (...) {
            // The uploader's failure must not stop the recording.
        }
    }
    _uploader_users.fetch_sub(1);

    if (count > 0) _last_level.store(block_level(block, count), std::memory_order_relaxed);
}

void AudioRecorder::_report_status() const {
    const unsigned long flags = _pending_status.exchange(0, std::memory_order_relaxed);
    if (flags != 0) log()->warn("Audio status: {}", describe_status_flags(flags));
}

} // namespace murmo::audio
