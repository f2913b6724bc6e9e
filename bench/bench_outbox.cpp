// The outbox store: queueing a minute-long recording (about 1.92 MB
// encrypted and written with fsync, then the queue rewritten with fsync) and
// listing the due items of a full queue. The data key comes from an
// in-memory store so the figures show the store's own work; the files go to a
// fresh folder under the system's temporary folder, on whatever disk holds it.
#include "backend/auth_service.h"
#include "outbox/outbox_repo.h"
#include "outbox/outbox_worker.h"
#include "storage/crypto_fixture.h"
#include "support/standin.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>

namespace {

using namespace murmo;
using Json = outbox::Json;

constexpr int kSampleRate = 16000;

// A 16 kHz mono 16-bit WAV of `seconds` of a 220 Hz tone.
std::string wav_of(int seconds) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(seconds) * kSampleRate * 2;
    std::string out;
    out.reserve(44 + data_bytes);
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(data_bytes);
    for (std::uint32_t i = 0; i < data_bytes / 2; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t))));
    }
    return out;
}

Json edge_payload() {
    return {{"language", "pt"},          {"model", "whisper-large-v3-turbo"}, {"correct", true},
            {"correction_style", "formal"}, {"format_mode", "auto"},          {"domain_profile", "geral"},
            {"corrector_model", "llama-3.1-8b-instant"}, {"duration_seconds", 60.0}, {"queued_reason", "network"}};
}

Json event_payload(int n) {
    return {{"event_type", "transcription_failed"},
            {"severity", "error"},
            {"message", "Falha ao transcrever; a gravação ficou na fila."},
            {"details", {{"attempt", n}, {"reason", "network"}, {"elapsed_ms", 30000 + n}}}};
}

struct OutboxWorld {
    test::CryptoWorld world;
    std::unique_ptr<outbox::OutboxRepo> repo;

    OutboxWorld() {
        spdlog::set_level(spdlog::level::off);
        outbox::OutboxOptions options;
        options.queue_file = world.dir / "outbox.enc";
        options.audio_dir = world.dir / "outbox_audio";
        options.crypto = world.options();
        repo = std::make_unique<outbox::OutboxRepo>(std::move(options));
    }
};

// One recording queued into a queue that already holds ten items; each one is
// removed again (untimed) so every iteration sees the same queue.
void BM_OutboxAddRecording60s(benchmark::State& state) {
    OutboxWorld w;
    const std::string wav = wav_of(60);
    for (int i = 0; i < 10; ++i) w.repo->add_client_event(event_payload(i));
    for (auto _ : state) {
        const std::string id = w.repo->add_edge_transcribe(wav, edge_payload());
        state.PauseTiming();
        w.repo->mark_synced(id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wav.size()));
}
BENCHMARK(BM_OutboxAddRecording60s)->Unit(benchmark::kMillisecond);

// What the worker asks for at every poll: the five oldest due items of a full
// queue (ten one-second recordings, ten events).
void BM_OutboxListDueFullQueue(benchmark::State& state) {
    OutboxWorld w;
    const std::string wav = wav_of(1);
    for (int i = 0; i < 10; ++i) {
        w.repo->add_edge_transcribe(wav, edge_payload());
        w.repo->add_client_event(event_payload(i));
    }
    for (auto _ : state) {
        auto due = w.repo->list_due(std::nullopt, 5);
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_OutboxListDueFullQueue)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fifty five-second recordings queued while offline, delivered by the worker
// once the backend answers again (the stand-in over loopback): the time until
// the queue is empty, and the CPU this process spent on it (the worker's
// reading, encrypting and sending; the stand-in is another process).
void BM_OutboxDeliverFiftyAfterReconnect(benchmark::State& state) {
    static test::Standin server;
    server.set_backend_users(nlohmann::json::array({{{"email", "b@x"}, {"password", "p"}, {"id", "u-b"}}}));
    auto client = std::make_shared<backend::SupabaseClient>(
        backend::SupabaseConfig{server.backend_url(), server.anon_key(), "", 12});
    OutboxWorld w;
    // Settings are not needed: the session lives in the in-memory store.
    auto auth = std::make_shared<backend::AuthService>(client, nullptr, &w.world.store);
    auth->login("b@x", "p", true);
    auto session = std::make_shared<backend::SessionManager>(auth);
    std::size_t delivered = 0;
    outbox::OutboxWorkerOptions options;
    options.outbox = w.repo.get();
    options.session = session;
    options.edge_transcriber = std::make_shared<backend::EdgeTranscribeService>(client);
    options.client_events = std::make_shared<backend::ClientEventsRepo>(client);
    options.history_add = [&delivered](const outbox::DeliveredTranscription&) {
        ++delivered;
        return true;
    };
    options.item_pause_seconds = 0.1;  // as the application runs it
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 50; ++i) {
            std::string wav = wav_of(5);
            wav[100] = static_cast<char>(i);  // each a recording of its own
            w.repo->add_edge_transcribe(wav, edge_payload());
        }
        delivered = 0;
        outbox::OutboxWorker worker(options);
        const double cpu_before = process_cpu_seconds();
        state.ResumeTiming();
        while (worker.run_once() > 0) {
        }
        state.PauseTiming();
        cpu += process_cpu_seconds() - cpu_before;
        if (delivered != 50) state.SkipWithError("not every recording was delivered");
        state.ResumeTiming();
    }
    state.counters["client_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OutboxDeliverFiftyAfterReconnect)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
