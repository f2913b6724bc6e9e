// Volumes of other applications through the session's PulseAudio server: a
// session is a sink input, its owner the client's "application.process.id";
// the master volume is the default sink's. Every call makes its own short
// connection on a private main loop and gives up when its deadline passes, so
// a sound server that died or hangs never holds the caller for long.
#include "platform/audio_volume.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <charconv>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

namespace murmo::platform {
namespace {

using Clock = std::chrono::steady_clock;

double to_scalar(pa_volume_t volume) { return static_cast<double>(volume) / PA_VOLUME_NORM; }

pa_volume_t to_pulse(double value) {
    if (!(value > 0.0)) return PA_VOLUME_MUTED;  // also NaN
    const double raw = std::round(value * PA_VOLUME_NORM);
    if (raw >= static_cast<double>(PA_VOLUME_MAX)) return PA_VOLUME_MAX;
    return static_cast<pa_volume_t>(raw);
}

ChannelVolumes from_cvolume(const pa_cvolume& volume) {
    ChannelVolumes out;
    out.reserve(volume.channels);
    for (std::uint8_t c = 0; c < volume.channels; ++c) out.push_back(to_scalar(volume.values[c]));
    return out;
}

// One value per channel of a stream with `channels` channels; a single value
// goes to all of them.
pa_cvolume to_cvolume(const ChannelVolumes& volume, std::size_t channels) {
    if (volume.empty() || channels == 0 || channels > PA_CHANNELS_MAX) {
        throw std::runtime_error("no volume given for the channels");
    }
    if (volume.size() != 1 && volume.size() != channels) {
        throw std::runtime_error("the volume has " + std::to_string(volume.size()) + " channels, the stream " +
                                 std::to_string(channels));
    }
    pa_cvolume out{};
    out.channels = static_cast<std::uint8_t>(channels);
    for (std::size_t c = 0; c < channels; ++c) out.values[c] = to_pulse(volume.size() == 1 ? volume[0] : volume[c]);
    return out;
}

std::uint32_t parse_u32(const char* text) {
    if (text == nullptr) return 0;
    std::uint32_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return (ec == std::errc{} && ptr == end) ? value : 0;
}

// A connection to the server for the duration of one call.
class Connection {
public:
    explicit Connection(std::chrono::milliseconds timeout) : m_deadline(Clock::now() + timeout) {
        m_loop = pa_mainloop_new();
        if (m_loop == nullptr) throw std::runtime_error("cannot create a PulseAudio main loop");
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "MURMO");
        m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), "MURMO volume", props);
        pa_proplist_free(props);
        if (m_context == nullptr) {
            pa_mainloop_free(m_loop);
            throw std::runtime_error("cannot create a PulseAudio context");
        }
        try {
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("cannot connect");
            run_until([this] {
                const auto state = pa_context_get_state(m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            }, "connecting to the sound server");
            if (pa_context_get_state(m_context) != PA_CONTEXT_READY) fail("cannot connect");
        } catch (...) {
            close();
            throw;
        }
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return m_context; }

    // Waits for an operation started on this connection; throws when it
    // could not be started, the server failed or the deadline passed.
    void wait(pa_operation* op, const char* what) {
        if (op == nullptr) fail(what);
        try {
            run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, what);
        } catch (...) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            throw;
        }
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        if (!done) fail(what);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("PulseAudio: " + what + ": " + pa_strerror(pa_context_errno(m_context)));
    }

private:
    void run_until(const std::function<bool()>& done, const char* what) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
            if (left.count() <= 0) throw std::runtime_error(std::string("PulseAudio: timed out ") + what);
            if (pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(m_loop) < 0 ||
                pa_mainloop_dispatch(m_loop) < 0) {
                throw std::runtime_error(std::string("PulseAudio: main loop failed while ") + what);
            }
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) &&
                pa_context_get_state(m_context) != PA_CONTEXT_UNCONNECTED && !done()) {
                fail(what);
            }
        }
    }

    void close() {
        if (m_context != nullptr) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop != nullptr) {
            pa_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    Clock::time_point m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

struct ListState {
    std::vector<AudioSession> sessions;
    bool failed = false;
};

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* state_ptr) {
    auto* state = static_cast<ListState*>(state_ptr);
    if (eol < 0) {
        state->failed = true;
        return;
    }
    if (eol > 0 || info == nullptr) return;
    if (info->has_volume == 0 || info->volume_writable == 0) return;  // passthrough streams have none
    AudioSession session;
    session.key = std::to_string(info->index);
    session.process_id = parse_u32(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
    session.volume = from_cvolume(info->volume);
    state->sessions.push_back(std::move(session));
}

struct SuccessState {
    bool success = false;
};

void on_success(pa_context*, int success, void* state_ptr) { static_cast<SuccessState*>(state_ptr)->success = success != 0; }

struct SinkState {
    std::string default_sink;
    std::optional<MasterVolume> master;
    bool failed = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* state_ptr) {
    auto* state = static_cast<SinkState*>(state_ptr);
    if (info != nullptr && info->default_sink_name != nullptr) state->default_sink = info->default_sink_name;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* state_ptr) {
    auto* state = static_cast<SinkState*>(state_ptr);
    if (eol < 0) {
        state->failed = true;
        return;
    }
    if (eol > 0 || info == nullptr) return;
    state->master = MasterVolume{info->name != nullptr ? info->name : "", from_cvolume(info->volume)};
}

class PulseAudioVolumeApi final : public AudioVolumeApi {
public:
    explicit PulseAudioVolumeApi(const AudioVolumeOptions& options)
        : m_timeout(std::max(1, options.timeout_ms)) {}

    bool session_api_ready() const override { return true; }
    std::uint32_t own_process_id() const override { return static_cast<std::uint32_t>(::getpid()); }

    std::vector<AudioSession> list_sessions() override {
        Connection connection(m_timeout);
        ListState state;
        connection.wait(pa_context_get_sink_input_info_list(connection.context(), &on_sink_input, &state),
                        "listing the playing streams");
        if (state.failed) connection.fail("listing the playing streams");
        return std::move(state.sessions);
    }

    void set_session_volume(const AudioSession& session, const ChannelVolumes& volume) override {
        const std::uint32_t index = parse_u32(session.key.c_str());
        if (session.key.empty() || std::to_string(index) != session.key) {
            throw std::runtime_error("not a PulseAudio stream: " + session.key);
        }
        const pa_cvolume target = to_cvolume(volume, session.volume.empty() ? volume.size() : session.volume.size());
        Connection connection(m_timeout);
        SuccessState state;
        connection.wait(pa_context_set_sink_input_volume(connection.context(), index, &target, &on_success, &state),
                        "setting a stream's volume");
        if (!state.success) connection.fail("setting the volume of stream " + session.key);
    }

    MasterVolume get_master_volume() override {
        Connection connection(m_timeout);
        SinkState state;
        connection.wait(pa_context_get_server_info(connection.context(), &on_server_info, &state),
                        "asking for the default sink");
        if (state.default_sink.empty()) throw std::runtime_error("PulseAudio: there is no default sink");
        connection.wait(pa_context_get_sink_info_by_name(connection.context(), state.default_sink.c_str(), &on_sink,
                                                         &state),
                        "reading the default sink");
        if (state.failed || !state.master) connection.fail("reading the sink " + state.default_sink);
        return *state.master;
    }

    void set_master_volume(const MasterVolume& master) override {
        Connection connection(m_timeout);
        SinkState state;
        state.default_sink = master.device;
        if (state.default_sink.empty()) {
            connection.wait(pa_context_get_server_info(connection.context(), &on_server_info, &state),
                            "asking for the default sink");
            if (state.default_sink.empty()) throw std::runtime_error("PulseAudio: there is no default sink");
        }
        std::size_t channels = master.volume.size();
        if (channels == 1) {
            connection.wait(pa_context_get_sink_info_by_name(connection.context(), state.default_sink.c_str(),
                                                             &on_sink, &state),
                            "reading the sink");
            if (state.failed || !state.master) connection.fail("reading the sink " + state.default_sink);
            channels = state.master->volume.size();
        }
        const pa_cvolume target = to_cvolume(master.volume, channels);
        SuccessState done;
        connection.wait(pa_context_set_sink_volume_by_name(connection.context(), state.default_sink.c_str(), &target,
                                                           &on_success, &done),
                        "setting the sink's volume");
        if (!done.success) connection.fail("setting the volume of " + state.default_sink);
    }

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace

std::unique_ptr<AudioVolumeApi> make_audio_volume_api(const AudioVolumeOptions& options) {
    return std::make_unique<PulseAudioVolumeApi>(options);
}

} // namespace murmo::platform
