// WAV encoding of dictations of typical and long length, the work the
// recorder does on the audio thread for each block, and hotkey taps on the
// sound server of the test desktop: how long the owner's thread spends in
// stop_recording, how much audio a tap keeps, and how soon after the press
// the first block arrives, on a stream opened then and on the one kept from
// the dictation before.
#include "audio/audio_recorder.h"
#include "audio/wav.h"
#include "platform/env.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

using murmo::audio::Recording;

Recording speech_like(double seconds, int channels = 1) {
    const auto frames = static_cast<std::size_t>(seconds * 16000.0);
    Recording r;
    r.channels = channels;
    r.samples.resize(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
        r.samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f);
    }
    return r;
}

void BM_WavEncode(benchmark::State& state) {
    const Recording recording = speech_like(static_cast<double>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        std::string wav = murmo::audio::encode_wav(recording, 16000);
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(recording.samples.size() * sizeof(float)));
}
BENCHMARK(BM_WavEncode)->ArgNames({"seconds", "channels"})->Args({10, 1})->Args({60, 1})->Args({10, 2})
    ->Unit(benchmark::kMicrosecond);

// An input that is never opened: the benchmark calls the callback itself.
class IdleInput final : public murmo::audio::AudioInput {
public:
    void open(int, int, BlockCallback) override {}
    void close() override {}
    std::vector<murmo::audio::AudioDevice> list_devices() override { return {}; }
};

class NullSink final : public murmo::audio::AudioBlockSink {
public:
    void feed_audio(const float* samples, std::size_t, int) override { benchmark::DoNotOptimize(samples); }
};

void BM_RecorderCallback(benchmark::State& state) {
    murmo::audio::AudioRecorder recorder(16000, 1, std::make_unique<IdleInput>());
    NullSink sink;
    recorder.set_streaming_uploader(&sink);
    recorder.start_recording();
    const Recording block = speech_like(static_cast<double>(state.range(0)) / 16000.0);
    for (auto _ : state) {
        recorder.audio_callback(block.samples.data(), block.frames(), 0);
    }
    recorder.set_streaming_uploader(nullptr);
    recorder.stop_recording();
}
// A fixed count: every block stays queued until the stop.
BENCHMARK(BM_RecorderCallback)->ArgName("frames")->Arg(256)->Arg(1024)->Iterations(20000)->Unit(benchmark::kNanosecond);

#if defined(__linux__)
// Taps on the real default microphone. Needs the test desktop (scripts/bench
// runs inside one) and its PulseAudio.
using Clock = std::chrono::steady_clock;

// Notes through the uploader hook when the first block of a recording comes.
class FirstBlockClock final : public murmo::audio::AudioBlockSink {
public:
    void feed_audio(const float*, std::size_t, int) override {
        std::int64_t none = 0;
        m_first.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
    void reset() { m_first.store(0); }
    std::optional<Clock::time_point> first() const {
        const std::int64_t at = m_first.load();
        if (at == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }

private:
    std::atomic<std::int64_t> m_first{0};
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool sound_server_up() { return std::system("pactl info >/dev/null 2>&1") == 0; }

// A microphone that is late to deliver, for as long as it lives: the monitor
// of a null sink nobody else listens to, which renders in 2 s blocks while
// idle, recorded through PULSE_SOURCE by this process only.
class LateMicrophone {
public:
    LateMicrophone() {
        m_sink = load("module-null-sink sink_name=bench_late_sink");
        m_source = load("module-remap-source master=bench_late_sink.monitor source_name=bench_late_mic channels=1");
        if (ok()) murmo::platform::set_env("PULSE_SOURCE", "bench_late_mic");
    }
    ~LateMicrophone() {
        murmo::platform::unset_env("PULSE_SOURCE");
        for (const int module : {m_source, m_sink}) {
            if (module >= 0) std::system(("pactl unload-module " + std::to_string(module) + " >/dev/null 2>&1").c_str());
        }
    }
    LateMicrophone(const LateMicrophone&) = delete;
    LateMicrophone& operator=(const LateMicrophone&) = delete;
    bool ok() const { return m_sink >= 0 && m_source >= 0; }

private:
    static int load(const std::string& arguments) {
        FILE* out = ::popen(("pactl load-module " + arguments + " 2>/dev/null").c_str(), "r");
        if (out == nullptr) return -1;
        int module = -1;
        if (std::fscanf(out, "%d", &module) != 1) module = -1;
        if (::pclose(out) != 0) return -1;
        return module;
    }
    int m_sink = -1;
    int m_source = -1;
};

// The default microphone of the session, or the late one; false (the
// benchmark skipped) when there is no sound server or it cannot be made.
bool use_microphone(benchmark::State& state, bool late, std::optional<LateMicrophone>& late_microphone) {
    if (!sound_server_up()) {
        state.SkipWithError("no sound server in this session");
        return false;
    }
    if (!late) return true;
    late_microphone.emplace();
    if (!late_microphone->ok()) {
        state.SkipWithError("pactl could not load the late microphone");
        return false;
    }
    return true;
}

// Iteration time: the stop alone, on the owner's thread. Counters per tap:
// seconds of audio kept, milliseconds from the start to the first block (for
// the taps that had one) and spent in start_recording.
void BM_TapOnTheMicrophone(benchmark::State& state) {
    const auto hold = std::chrono::milliseconds(state.range(0));
    const bool late = state.range(1) != 0;
    std::optional<LateMicrophone> late_microphone;
    if (!use_microphone(state, late, late_microphone)) return;
    std::unique_ptr<murmo::audio::AudioRecorder> recorder;
    try {
        recorder = std::make_unique<murmo::audio::AudioRecorder>(16000, 1);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FirstBlockClock first_block;
    recorder->set_streaming_uploader(&first_block);
    double kept_seconds = 0.0;
    double first_block_ms = 0.0;
    double start_ms = 0.0;
    double longest_stop_ms = 0.0;
    int with_first_block = 0;
    int taps = 0;
    for (auto _ : state) {
        first_block.reset();
        const auto before_start = Clock::now();
        recorder->start_recording();
        const auto started = Clock::now();
        std::this_thread::sleep_for(hold);
        const auto before_stop = Clock::now();
        const murmo::audio::Recording recording = recorder->stop_recording();
        const auto stopped = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stopped - before_stop).count());

        ++taps;
        kept_seconds += static_cast<double>(recording.frames()) / 16000.0;
        start_ms += ms_between(before_start, started);
        longest_stop_ms = std::max(longest_stop_ms, ms_between(before_stop, stopped));
        if (const auto first = first_block.first(); first && *first < before_stop) {
            ++with_first_block;
            first_block_ms += ms_between(before_start, *first);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // between two taps
    }
    recorder->set_streaming_uploader(nullptr);
    state.counters["kept_s"] = kept_seconds / std::max(taps, 1);
    state.counters["start_ms"] = start_ms / std::max(taps, 1);
    state.counters["stop_max_ms"] = longest_stop_ms;
    state.counters["first_block_ms"] = with_first_block > 0 ? first_block_ms / with_first_block : -1.0;
    state.counters["taps_with_blocks"] = with_first_block;
}
// late 0: the session's virtual microphone; late 1: one that starts
// delivering a second or two after a stream opens.
BENCHMARK(BM_TapOnTheMicrophone)
    ->ArgNames({"hold_ms", "late"})
    ->Args({100, 0})->Args({300, 0})->Args({800, 0})
    ->Args({100, 1})->Args({300, 1})->Args({800, 1})
    ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Whether the sound server still has a recording stream of this process.
bool records_on_the_server() {
    const std::string command = "LC_ALL=C pactl list source-outputs 2>/dev/null | grep -q 'application.process.id = \"" +
                                std::to_string(::getpid()) + "\"'";
    return std::system(command.c_str()) == 0;
}

// Iteration time: from start_recording() (the press) to the first block of
// the recording, whose first sample is at most one block (10 ms) older. Each
// press follows a dictation of 2 s: 0.3 s after it, from the stream kept open
// (kept 1), or once its stream has closed on the server (kept 0: a cold
// start, as after the linger). A press that hears nothing in 3 s counts 3 s.
void BM_FirstSampleAfterThePress(benchmark::State& state) {
    const bool kept = state.range(0) != 0;
    const bool late = state.range(1) != 0;
    std::optional<LateMicrophone> late_microphone;
    if (!use_microphone(state, late, late_microphone)) return;
    std::unique_ptr<murmo::audio::AudioRecorder> recorder;
    try {
        const murmo::audio::StreamReuse reuse =
            kept ? murmo::audio::StreamReuse{} : murmo::audio::StreamReuse{.linger = std::chrono::milliseconds(0)};
        recorder = std::make_unique<murmo::audio::AudioRecorder>(16000, 1, nullptr, reuse);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FirstBlockClock first_block;
    recorder->set_streaming_uploader(&first_block);
    const auto dictate_and_pause = [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        (void)recorder->stop_recording();
        if (!kept) {
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (records_on_the_server() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    recorder->start_recording();  // the dictation before the first press
    dictate_and_pause();
    double longest_ms = 0.0;
    int silent_presses = 0;
    for (auto _ : state) {
        first_block.reset();
        const auto pressed = Clock::now();
        recorder->start_recording();
        const auto until = pressed + std::chrono::seconds(3);
        while (!first_block.first() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto first = first_block.first();
        const double waited_ms = first ? ms_between(pressed, *first) : 3000.0;
        if (!first) ++silent_presses;
        state.SetIterationTime(waited_ms / 1000.0);
        longest_ms = std::max(longest_ms, waited_ms);
        dictate_and_pause();
    }
    recorder->set_streaming_uploader(nullptr);
    state.counters["first_max_ms"] = longest_ms;
    state.counters["silent_presses"] = silent_presses;
}
BENCHMARK(BM_FirstSampleAfterThePress)
    ->ArgNames({"kept", "late"})
    ->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
#endif

} // namespace
