// The input stream through PortAudio. On Linux PortAudio probes ALSA, OSS and
// JACK when it starts, and those print dozens of lines to standard error when
// a device or server is missing; that chatter is kept off the console
// (platform/audio_probing.h, platform/stderr_silencer.h).
//
// Stopping a PortAudio stream waits for its audio thread, and that thread
// only sees the request once the device has handed over its next block: when
// the sound server delivers the first block late (a source that renders in
// long blocks while idle, such as the monitor of a null sink, keeps its
// current block going after a client asks for less), Pa_StopStream lasts
// until then, a second or two. So close() only detaches the stream from its
// callback and leaves the stop and the close to a thread of their own; the
// next open does not wait for them.
#include "audio/audio_input.h"

#include "base/serial_worker.h"
#include "platform/audio_probing.h"
#include "platform/stderr_silencer.h"
#include "base/logging.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace murmo::audio {
namespace {

// Blocks of 10 ms whatever the host. Left to PortAudio the size depends on the
// host API: about 2 ms through ALSA's pulse plugin, 500 callbacks a second,
// with the sound server waking the source every 2 ms, so that between one
// stream's close and the next one's open it is already back on its idle
// schedule (2 s with a null sink's monitor) and the next stream waits for it.
constexpr int kBlocksPerSecond = 100;
// The buffer asked for: two blocks, or the host's own low latency when that is
// longer.
constexpr double kMinSuggestedLatency = 2.0 / kBlocksPerSecond;
// How long an open that failed while earlier streams were still being closed
// waits for them before trying again: the device may have been theirs.
constexpr auto kWaitForClosesBeforeRetry = std::chrono::seconds(3);

constexpr auto log = &base::component_logger<"audio.input">;

// PortAudio is not thread-safe, and one process may hold several inputs at
// once (a short-lived one lists the devices on a worker thread while the
// recorder's own records): every call but the stop of a stream being closed
// goes through this one lock. That stop only touches its own stream, and it
// is the call that may last.
std::mutex& pa_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string pa_error(const char* what, PaError error) { return std::string(what) + ": " + Pa_GetErrorText(error); }

// What the audio thread of one stream calls: the owner's callback, until the
// stream is detached from it.
struct StreamTarget {
    explicit StreamTarget(AudioInput::BlockCallback callback) : on_block(std::move(callback)) {}

    // Once it returns the owner's callback is not running and will not run.
    // Sequentially consistent on both sides: either the audio thread is
    // counted here or it sees the stream detached.
    void detach() {
        attached.store(false);
        while (inside.load() != 0) std::this_thread::yield();
    }

    AudioInput::BlockCallback on_block;
    std::atomic<bool> attached{true};
    std::atomic<unsigned> failures{0};  // blocks the owner's callback threw on
    std::atomic<int> inside{0};
};

class PortAudioInput final : public AudioInput {
public:
    PortAudioInput() {
        platform::prepare_audio_probing();
        PaError error = paNoError;
        {
            std::lock_guard lock(pa_mutex());
            platform::StderrSilencer quiet;
            error = Pa_Initialize();
        }
        if (error != paNoError) throw std::runtime_error(pa_error("PortAudio could not be initialised", error));
    }

    ~PortAudioInput() override {
        close();
        m_closer.finish();  // every stream stopped and closed: no audio thread is left
        std::lock_guard lock(pa_mutex());
        platform::StderrSilencer quiet;
        Pa_Terminate();
    }

    PortAudioInput(const PortAudioInput&) = delete;
    PortAudioInput& operator=(const PortAudioInput&) = delete;

    void open(int sample_rate, int channels, BlockCallback on_block) override {
        close();
        try {
            open_stream(sample_rate, channels, on_block);
        } catch (const std::runtime_error&) {
            // A device that takes one stream at a time is still held by the
            // stream being closed: try again once that is over.
            if (m_closer.idle() || !m_closer.wait_idle(kWaitForClosesBeforeRetry)) throw;
            open_stream(sample_rate, channels, std::move(on_block));
        }
    }

    void close() override {
        if (m_stream == nullptr) return;
        PaStream* stream = m_stream;
        std::shared_ptr<StreamTarget> target = std::move(m_target);
        m_stream = nullptr;
        target->detach();
        if (const unsigned failed = target->failures.load(); failed != 0) {
            log()->error("{} audio blocks were dropped: the recorder's callback failed on them", failed);
        }
        m_closer.post([this, stream, target]() mutable {
            stop_and_close(stream);
            target.reset();
        });
    }

    bool is_running() override {
        if (m_stream == nullptr) return false;
        std::lock_guard lock(pa_mutex());
        // 0 once the stream's audio thread has given up on an error of the
        // device or of the sound server.
        return Pa_IsStreamActive(m_stream) == 1;
    }

    std::vector<AudioDevice> list_devices() override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) throw std::runtime_error(pa_error("Cannot list the audio devices", count));
        std::vector<AudioDevice> devices;
        devices.reserve(static_cast<std::size_t>(count));
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info == nullptr) continue;
            devices.push_back(AudioDevice{i, info->name != nullptr ? info->name : "", info->maxInputChannels});
        }
        return devices;
    }

    std::optional<int> default_input_index() override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device < 0) return std::nullopt;
        return static_cast<int>(device);
    }

private:
    void open_stream(int sample_rate, int channels, BlockCallback on_block) {
        std::lock_guard lock(pa_mutex());
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice) throw std::runtime_error("No default input device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr) throw std::runtime_error("The default input device cannot be queried");

        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = std::max(info->defaultLowInputLatency, kMinSuggestedLatency);
        params.hostApiSpecificStreamInfo = nullptr;
        const auto frames_per_block = static_cast<unsigned long>(std::max(1, sample_rate / kBlocksPerSecond));

        auto target = std::make_shared<StreamTarget>(std::move(on_block));
        PaStream* stream = nullptr;
        PaError error = paNoError;
        {
            platform::StderrSilencer quiet;
            error = Pa_OpenStream(&stream, &params, nullptr, sample_rate, frames_per_block, paNoFlag,
                                  &PortAudioInput::callback, target.get());
        }
        if (error != paNoError) throw std::runtime_error(pa_error("Cannot open the input stream", error));
        error = Pa_StartStream(stream);
        if (error != paNoError) {
            Pa_CloseStream(stream);
            throw std::runtime_error(pa_error("Cannot start the input stream", error));
        }
        m_stream = stream;
        m_target = std::move(target);
    }

    // On the closer's thread. Pa_StopStream waits for the stream's audio
    // thread, which keeps using the stream's target until then.
    void stop_and_close(PaStream* stream) {
        const PaError stop = Pa_StopStream(stream);
        PaError closed = paNoError;
        {
            std::lock_guard lock(pa_mutex());
            closed = Pa_CloseStream(stream);
        }
        if (stop != paNoError && stop != paStreamIsStopped) {
            log()->warn("{}", pa_error("Cannot stop the input stream", stop));
        }
        if (closed != paNoError) log()->warn("{}", pa_error("Cannot close the input stream", closed));
    }

    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         PaStreamCallbackFlags status, void* target_ptr) {
        auto* target = static_cast<StreamTarget*>(target_ptr);
        target->inside.fetch_add(1);
        if (target->attached.load()) {
            try {
                target->on_block(static_cast<const float*>(input), input != nullptr ? frames : 0, status);
            } catch (...) {
                // Nothing may reach PortAudio from here; the stream's close
                // logs how many blocks were dropped.
                target->failures.fetch_add(1, std::memory_order_relaxed);
            }
        }
        target->inside.fetch_sub(1);
        return paContinue;
    }

    // The open stream (owner's side: open and close come one at a time).
    PaStream* m_stream = nullptr;
    std::shared_ptr<StreamTarget> m_target;
    // Stops and closes the streams given up by close(), in order.
    base::SerialWorker m_closer;
};

} // namespace

std::unique_ptr<AudioInput> make_portaudio_input() { return std::make_unique<PortAudioInput>(); }

std::string describe_status_flags(unsigned long status_flags) {
    static constexpr struct {
        unsigned long flag;
        const char* text;
    } kFlags[] = {
        {paInputUnderflow, "input underflow"}, {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::string out;
    unsigned long rest = status_flags;
    for (const auto& entry : kFlags) {
        if ((status_flags & entry.flag) == 0) continue;
        rest &= ~entry.flag;
        if (!out.empty()) out += ", ";
        out += entry.text;
    }
    if (rest != 0) {
        if (!out.empty()) out += ", ";
        out += "flags 0x";
        char hex[24];
        std::snprintf(hex, sizeof hex, "%lx", rest);
        out += hex;
    }
    return out;
}

} // namespace murmo::audio
