// WAV encoding of dictations of typical and long length, and the work the
// recorder does on the audio thread for each block.
#include "audio/audio_recorder.h"
#include "audio/wav.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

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
        std::string wav = murmo::audio::numpy_to_wav_bytes(recording, 16000);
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
        recorder._audio_callback(block.samples.data(), block.frames(), 0);
    }
    recorder.set_streaming_uploader(nullptr);
    recorder.stop_recording();
}
// A fixed count: every block stays queued until the stop.
BENCHMARK(BM_RecorderCallback)->ArgName("frames")->Arg(256)->Arg(1024)->Iterations(20000)->Unit(benchmark::kNanosecond);

} // namespace
