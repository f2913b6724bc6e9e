// The input stream through PortAudio. On Linux PortAudio probes ALSA, OSS and
// JACK when it starts, and those print dozens of lines to standard error when
// a device or server is missing; that chatter is kept off the console.
#include "audio/audio_input.h"

#include "platform/env.h"

#include <portaudio.h>

#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define MURMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MURMO_ADDRESS_SANITIZER 1
#endif
#endif

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace murmo::audio {
namespace {

#if defined(__linux__)
// ALSA reports through this handler instead of writing to standard error.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Points standard error at /dev/null for the scope. Only used around the few
// PortAudio calls that probe devices, on the owner's thread.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (_saved >= 0 && null_fd >= 0) {
            _active = ::dup2(null_fd, STDERR_FILENO) >= 0;
        }
        if (null_fd >= 0) ::close(null_fd);
    }
    ~QuietStderr() {
        if (_active) {
            std::fflush(stderr);
            ::dup2(_saved, STDERR_FILENO);
        }
        if (_saved >= 0) ::close(_saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int _saved = -1;
    bool _active = false;
};
#else
class QuietStderr {};
#endif

void prepare_host_apis() {
#if defined(__linux__)
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(MURMO_ADDRESS_SANITIZER)
        // Probing loads ALSA's a52 plugin, which pulls in libavcodec; two of
        // its dependencies allocate in their constructors and ALSA unloads
        // them again, after which LeakSanitizer sees those blocks as leaks of
        // an unknown module. Sanitizer builds keep the two loaded.
        for (const char* name : {"libpixman-1.so.0", "libgomp.so.1"}) ::dlopen(name, RTLD_NOW | RTLD_NODELETE);
#endif
        snd_lib_error_set_handler(&quiet_alsa_errors);
        // PortAudio's JACK probe would otherwise try to start a JACK server.
        platform::set_env("JACK_NO_START_SERVER", "1", false);
    });
#endif
}

std::string pa_error(const char* what, PaError error) { return std::string(what) + ": " + Pa_GetErrorText(error); }

class PortAudioInput final : public AudioInput {
public:
    PortAudioInput() {
        prepare_host_apis();
        PaError error = paNoError;
        {
            QuietStderr quiet;
            error = Pa_Initialize();
        }
        if (error != paNoError) throw std::runtime_error(pa_error("PortAudio could not be initialised", error));
    }

    ~PortAudioInput() override {
        close();
        QuietStderr quiet;
        Pa_Terminate();
    }

    PortAudioInput(const PortAudioInput&) = delete;
    PortAudioInput& operator=(const PortAudioInput&) = delete;

    void open(int sample_rate, int channels, BlockCallback on_block) override {
        close();
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice) throw std::runtime_error("No default input device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr) throw std::runtime_error("The default input device cannot be queried");

        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = info->defaultLowInputLatency;
        params.hostApiSpecificStreamInfo = nullptr;

        _on_block = std::move(on_block);
        PaStream* stream = nullptr;
        PaError error = paNoError;
        {
            QuietStderr quiet;
            error = Pa_OpenStream(&stream, &params, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                  &PortAudioInput::_callback, this);
        }
        if (error != paNoError) {
            _on_block = nullptr;
            throw std::runtime_error(pa_error("Cannot open the input stream", error));
        }
        error = Pa_StartStream(stream);
        if (error != paNoError) {
            Pa_CloseStream(stream);
            _on_block = nullptr;
            throw std::runtime_error(pa_error("Cannot start the input stream", error));
        }
        _stream = stream;
    }

    void close() override {
        if (_stream == nullptr) return;
        PaStream* stream = _stream;
        _stream = nullptr;
        // Pa_StopStream waits for the callback in progress to finish.
        const PaError stop = Pa_StopStream(stream);
        const PaError closed = Pa_CloseStream(stream);
        _on_block = nullptr;
        if (stop != paNoError && stop != paStreamIsStopped) {
            throw std::runtime_error(pa_error("Cannot stop the input stream", stop));
        }
        if (closed != paNoError) throw std::runtime_error(pa_error("Cannot close the input stream", closed));
    }

    std::vector<AudioDevice> list_devices() override {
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

private:
    static int _callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         PaStreamCallbackFlags status, void* self_ptr) {
        auto* self = static_cast<PortAudioInput*>(self_ptr);
        try {
            self->_on_block(static_cast<const float*>(input), input != nullptr ? frames : 0, status);
        } catch (...) {
            // Nothing may reach PortAudio from here.
        }
        return paContinue;
    }

    PaStream* _stream = nullptr;
    BlockCallback _on_block;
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
