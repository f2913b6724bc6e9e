// Feedback sounds through the session's PulseAudio server. One threaded main
// loop lives as long as the output; the connection to the server is made on
// the first sound and made again after the server went away. A call only
// takes the main loop's lock (held by the loop for short callbacks) and never
// waits for the server, so a dead or slow server cannot block the caller:
// the sound is then simply not heard.
#include "platform/sound_output.h"

#include "base/logging.h"
#include "base/read_file.h"

#include <pulse/pulseaudio.h>

#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace murmo::platform {
namespace {

constexpr auto log = &base::component_logger<"platform.sound">;

constexpr std::uintmax_t kLargestSoundFile = 16u * 1024u * 1024u;

pa_sample_format_t pulse_format(PcmSound::Format format) {
    switch (format) {
    case PcmSound::Format::u8: return PA_SAMPLE_U8;
    case PcmSound::Format::s16: return PA_SAMPLE_S16LE;
    case PcmSound::Format::s24: return PA_SAMPLE_S24LE;
    case PcmSound::Format::s32: return PA_SAMPLE_S32LE;
    case PcmSound::Format::f32: return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_S16LE;
}

pa_sample_spec sample_format_of(const PcmSound& sound) {
    pa_sample_spec format{};
    format.format = pulse_format(sound.format);
    format.rate = static_cast<std::uint32_t>(sound.sample_rate);
    format.channels = static_cast<std::uint8_t>(sound.channels);
    return format;
}

std::string read_sound_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
    if (size > kLargestSoundFile) throw std::runtime_error(path.string() + " is too large for a sound cue");
    base::ReadFileResult read = base::read_file_at_most(path, kLargestSoundFile);
    if (read.error == base::ReadFileError::cannot_open) throw std::runtime_error("cannot open " + path.string());
    if (read.error == base::ReadFileError::too_large) {  // it grew meanwhile
        throw std::runtime_error(path.string() + " is too large for a sound cue");
    }
    if (read.error) throw std::runtime_error("cannot read " + path.string());
    return std::move(read.bytes);
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

class PulseSoundOutput final : public SoundOutput {
public:
    PulseSoundOutput() : m_loop(pa_threaded_mainloop_new()) {
        if (m_loop == nullptr) throw std::runtime_error("cannot create the PulseAudio main loop");
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            throw std::runtime_error("cannot start the PulseAudio main loop");
        }
    }

    ~PulseSoundOutput() override {
        {
            LoopLock lock(m_loop);
            cut();
            m_pending.reset();
            drop_context();
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    PulseSoundOutput(const PulseSoundOutput&) = delete;
    PulseSoundOutput& operator=(const PulseSoundOutput&) = delete;

    void play_file(const std::filesystem::path& path) override {
        PcmSound sound;
        try {
            sound = decode_wav(read_sound_file(path));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(path.string() + ": " + e.what());
        }
        play(std::move(sound));
    }

    void play_tone(int frequency_hz, int duration_ms) override { play(make_tone(frequency_hz, duration_ms)); }

private:
    struct Playback {
        PcmSound sound;
        std::size_t offset = 0;
        pa_stream* stream = nullptr;
        pa_operation* drain = nullptr;
    };

    void play(PcmSound sound) {
        if (sound.data.empty()) return;
        const pa_sample_spec format = sample_format_of(sound);
        if (sound.channels > static_cast<int>(PA_CHANNELS_MAX) || pa_sample_spec_valid(&format) == 0) {
            throw std::runtime_error("the sound server cannot play this sample format");
        }
        LoopLock lock(m_loop);
        cut();
        ensure_context();
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            start(std::move(sound));
        } else {
            // Connecting; the sound starts when the server answers.
            m_pending = std::move(sound);
        }
    }

    void ensure_context() {
        if (m_context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return;
        drop_context();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "MURMO");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "MURMO", props);
        pa_proplist_free(props);
        if (m_context == nullptr) throw std::runtime_error("cannot create a PulseAudio context");
        pa_context_set_state_callback(m_context, &PulseSoundOutput::on_context_state, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const std::string reason = pa_strerror(pa_context_errno(m_context));
            drop_context();
            throw std::runtime_error("cannot connect to the sound server: " + reason);
        }
    }

    void drop_context() {
        if (m_context == nullptr) return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void start(PcmSound sound) {
        const pa_sample_spec format = sample_format_of(sound);
        pa_stream* stream = pa_stream_new(m_context, "MURMO cue", &format, nullptr);
        if (stream == nullptr) {
            throw std::runtime_error(std::string("cannot create a playback stream: ") +
                                     pa_strerror(pa_context_errno(m_context)));
        }
        m_current = std::make_unique<Playback>();
        m_current->sound = std::move(sound);
        m_current->stream = stream;
        pa_stream_set_write_callback(stream, &PulseSoundOutput::on_writable, this);
        pa_stream_set_state_callback(stream, &PulseSoundOutput::on_stream_state, this);
        // A short buffer: the cue is heard as soon as it is asked for, not
        // after the server's default of up to two seconds.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40 * PA_USEC_PER_MSEC, &format));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            const std::string reason = pa_strerror(pa_context_errno(m_context));
            cut();
            throw std::runtime_error("cannot start playback: " + reason);
        }
    }

    // Stops the sound that is playing, if any. Called with the lock held.
    void cut() {
        if (!m_current) return;
        if (m_current->drain != nullptr) {
            pa_operation_cancel(m_current->drain);
            pa_operation_unref(m_current->drain);
        }
        pa_stream* stream = m_current->stream;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        m_current.reset();
    }

    static void on_context_state(pa_context* context, void* self_ptr) {
        auto* self = static_cast<PulseSoundOutput*>(self_ptr);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && self->m_pending) {
            PcmSound sound = std::move(*self->m_pending);
            self->m_pending.reset();
            try {
                self->start(std::move(sound));
            } catch (const std::exception& e) {
                // Nobody to tell on the loop's thread; the sound is not heard.
                log()->warn("Sound not played: {}", e.what());
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            self->m_pending.reset();
        }
    }

    static void on_stream_state(pa_stream* stream, void* self_ptr) {
        auto* self = static_cast<PulseSoundOutput*>(self_ptr);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->m_current && self->m_current->stream == stream) {
            self->cut();
        }
    }

    static void on_writable(pa_stream* stream, std::size_t nbytes, void* self_ptr) {
        auto* self = static_cast<PulseSoundOutput*>(self_ptr);
        Playback* playback = self->m_current.get();
        if (playback == nullptr || playback->stream != stream) return;
        const std::string& data = playback->sound.data;
        const std::size_t frame = pa_frame_size(pa_stream_get_sample_spec(stream));
        std::size_t n = std::min(nbytes, data.size() - playback->offset);
        n -= n % frame;
        if (n > 0) {
            if (pa_stream_write(stream, data.data() + playback->offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                self->cut();
                return;
            }
            playback->offset += n;
        }
        if (playback->offset + frame > data.size()) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            playback->drain = pa_stream_drain(stream, &PulseSoundOutput::on_drained, self);
        }
    }

    static void on_drained(pa_stream* stream, int, void* self_ptr) {
        auto* self = static_cast<PulseSoundOutput*>(self_ptr);
        if (self->m_current && self->m_current->stream == stream) {
            pa_operation_unref(self->m_current->drain);
            self->m_current->drain = nullptr;
            self->cut();
        }
    }

    pa_threaded_mainloop* m_loop;
    pa_context* m_context = nullptr;
    std::unique_ptr<Playback> m_current;
    std::optional<PcmSound> m_pending;
};

} // namespace

std::unique_ptr<SoundOutput> make_sound_output() {
    try {
        return std::make_unique<PulseSoundOutput>();
    } catch (const std::exception&) {
        return std::make_unique<NullSoundOutput>();
    }
}

} // namespace murmo::platform
