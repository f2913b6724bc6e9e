// The hosted backend's client: building the body of a "transcribe" call for
// a minute of audio, with the memory it takes at its peak, and a whole
// "transcribe" round trip against the stand-in answering at once, where the
// process's CPU time is the client's own share (the server is another
// process).
#include "audio/wav.h"
#include "backend/edge_transcribe_service.h"
#include "backend/json_body.h"
#include "support/standin.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Live heap bytes and their peak while a measurement window is open.
std::atomic<bool> g_tracking{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(void* p) {
    if (p == nullptr || !g_tracking.load(std::memory_order_relaxed)) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void note_free(void* p) {
    if (p == nullptr || !g_tracking.load(std::memory_order_relaxed)) return;
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

} // namespace

// Every plain form is replaced, so that whatever one of them allocates the
// matching delete frees (libraries use the nothrow and array forms too).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    note_alloc(p);
    return p;
}
void* operator new(std::size_t size) {
    void* p = operator new(size, std::nothrow);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using namespace murmo;

std::string wav_of(double seconds) {
    audio::Recording recording;
    recording.samples.resize(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        recording.samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.13));
    }
    return audio::encode_wav(recording);
}

void BM_TranscribeBody60s(benchmark::State& state) {
    const std::string wav = wav_of(60.0);
    backend::TranscribeOptions options;
    options.correct = true;
    options.device_id = "8a7c0f2e-1d2b-4c3a-9e8f-7a6b5c4d3e2f";
    options.metadata = backend::Json{{"app_version", "1.5.6"}};
    long long peak_extra = 0;
    for (auto _ : state) {
        g_live = 0;
        g_peak = 0;
        g_tracking = true;
        std::string body = backend::build_transcribe_body(wav, options);
        benchmark::DoNotOptimize(body.data());
        g_tracking = false;
        peak_extra = std::max(peak_extra, g_peak.load());
    }
    state.counters["wav_MB"] = static_cast<double>(wav.size()) / 1e6;
    // Heap taken while building, on top of the WAV the caller holds, in
    // units of the audio's base64 size: 1 means the body is the only other
    // copy of the audio (so two in all, counting the WAV).
    state.counters["peak_extra_MB"] = static_cast<double>(peak_extra) / 1e6;
    state.counters["audio_copies_at_peak"] =
        1.0 + static_cast<double>(peak_extra) /
                  static_cast<double>(backend::JsonObjectWriter::base64_length(wav.size()));
}
BENCHMARK(BM_TranscribeBody60s)->Unit(benchmark::kMillisecond);

void BM_TranscribeRoundTrip10s(benchmark::State& state) {
    static test::Standin server;
    server.set_backend_users(nlohmann::json::array({{{"email", "b@x"}, {"password", "p"}, {"id", "u-b"}}}));
    const std::string token = server.issue_tokens("b@x", 3600)["access_token"];
    auto client = std::make_shared<backend::SupabaseClient>(
        backend::SupabaseConfig{server.backend_url(), server.anon_key(), "", 12});
    backend::EdgeTranscribeService edge(client);
    const std::string wav = wav_of(10.0);
    backend::TranscribeOptions options;
    options.correct = true;
    edge.transcribe_wav_bytes(wav, token, options);  // the connection is open from here on
    for (auto _ : state) {
        auto result = edge.transcribe_wav_bytes(wav, token, options);
        benchmark::DoNotOptimize(result);
    }
}
// CPU time is this process's: the client's own work; real time includes the
// stand-in's.
BENCHMARK(BM_TranscribeRoundTrip10s)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
