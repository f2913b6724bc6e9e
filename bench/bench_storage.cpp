// The encrypted envelope and the history at realistic sizes. The data key
// comes from an in-memory store so the figures show the storage work itself;
// the cost of fetching the key from the session's Secret Service is measured
// on its own (and end to end) where one is running.
#include "storage/crypto_fixture.h"
#include "platform/credential_store.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>

namespace {

using namespace murmo;
namespace fs = std::filesystem;

using MemoryKeyWorld = test::CryptoWorld;

// The Secret Service of the session, or nothing when there is none.
storage::SecureStore* secret_service_store() {
    static std::unique_ptr<storage::SecureStore> store = [] {
        auto s = std::make_unique<storage::SecureStore>(platform::make_credential_store());
        try {
            s->get_secret("MURMO/bench/probe");
        } catch (const std::exception&) {
            return std::unique_ptr<storage::SecureStore>{};
        }
        return s;
    }();
    return store.get();
}

void BM_EnvelopeEncrypt(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    MemoryKeyWorld world;
    const storage::LocalCrypto crypto(world.options());
    const std::string plain(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(crypto.encrypt_bytes(plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnvelopeEncrypt)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeDecrypt(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    MemoryKeyWorld world;
    const storage::LocalCrypto crypto(world.options());
    const std::string payload = crypto.encrypt_bytes(std::string(static_cast<std::size_t>(state.range(0)), 'a'));
    for (auto _ : state) benchmark::DoNotOptimize(crypto.decrypt_bytes(payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnvelopeDecrypt)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// The envelope with its key in the session's Secret Service; nothing when
// there is none (the benchmark is then skipped).
std::unique_ptr<storage::LocalCrypto> secret_service_crypto(benchmark::State& state, const test::TempDir& dir) {
    spdlog::set_level(spdlog::level::off);
    storage::SecureStore* store = secret_service_store();
    if (store == nullptr) {
        state.SkipWithError("no Secret Service in this session");
        return nullptr;
    }
    storage::LocalCryptoOptions o;
    o.key_dir = dir.path();
    o.secure_store = store;
    auto crypto = std::make_unique<storage::LocalCrypto>(o);
    crypto->encrypt_bytes("");  // the key exists
    return crypto;
}

void BM_KeyLookupSecretService(benchmark::State& state) {
    test::TempDir dir;
    if (!secret_service_crypto(state, dir)) return;
    for (auto _ : state) benchmark::DoNotOptimize(secret_service_store()->get_secret(storage::kLocalDekTarget));
}
BENCHMARK(BM_KeyLookupSecretService)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeEncryptSecretServiceKey(benchmark::State& state) {
    test::TempDir dir;
    const auto crypto = secret_service_crypto(state, dir);
    if (!crypto) return;
    const std::string plain(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(crypto->encrypt_bytes(plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnvelopeEncryptSecretServiceKey)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Ten thousand dictations of everyday length.
struct LargeHistory {
    MemoryKeyWorld world;
    fs::path file = world.dir / "history.enc";

    explicit LargeHistory(storage::SecureStore* store = nullptr) {
        spdlog::set_level(spdlog::level::off);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (int i = 1; i <= 10000; ++i) {
            nlohmann::ordered_json e;
            e["id"] = i;
            e["timestamp"] = "2026-11-02T14:03:27.123456";
            e["original"] = "então eu acho que a gente pode marcar a reunião para quinta feira de manhã número " +
                            std::to_string(i);
            e["corrected"] = "Então, acho que podemos marcar a reunião para quinta-feira de manhã (nº " +
                             std::to_string(i) + ").";
            e["duration_seconds"] = 6.42;
            e["transcription_id"] = "9f1c2d3e-" + std::to_string(i);
            list.push_back(std::move(e));
        }
        storage::LocalCrypto(options(store)).write_json(file, list);
    }
    storage::HistoryOptions history_options(storage::SecureStore* store = nullptr) {
        storage::HistoryOptions h;
        h.file = file;
        h.crypto = options(store);
        h.app_dir = world.dir.path();
        return h;
    }
    storage::LocalCryptoOptions options(storage::SecureStore* store) {
        auto o = world.options();
        if (store != nullptr) o.secure_store = store;
        return o;
    }
};

void BM_HistoryLoad10k(benchmark::State& state) {
    LargeHistory fixture;
    for (auto _ : state) {
        auto history = std::make_unique<storage::TranscriptionHistory>(fixture.history_options());
        benchmark::DoNotOptimize(history->size());
        state.PauseTiming();  // freeing it is not part of loading
        history.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryLoad10k)->Unit(benchmark::kMillisecond);

void BM_HistorySearch10k(benchmark::State& state) {
    LargeHistory fixture;
    storage::TranscriptionHistory history(fixture.history_options());
    for (auto _ : state) benchmark::DoNotOptimize(history.search("QUINTA-FEIRA DE MANHÃ (Nº 9999)"));
}
BENCHMARK(BM_HistorySearch10k)->Unit(benchmark::kMillisecond);

void BM_HistoryAdd10k(benchmark::State& state) {
    LargeHistory fixture;
    storage::TranscriptionHistory history(fixture.history_options());
    for (auto _ : state) benchmark::DoNotOptimize(history.add("mais uma", std::string("Mais uma."), 1.5));
}
BENCHMARK(BM_HistoryAdd10k)->Unit(benchmark::kMillisecond)->Iterations(50);

// A queued recording delivered late, at worst: the look for an entry of
// the same dictation and the walk past every entry recorded after it.
void BM_HistoryAddDeliveredLate10k(benchmark::State& state) {
    LargeHistory fixture;
    storage::TranscriptionHistory history(fixture.history_options());
    const auto recorded = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
    int n = 0;
    for (auto _ : state) {
        const std::string id = std::to_string(++n);
        benchmark::DoNotOptimize(history.add(storage::HistoryAddition{
            "mais uma", std::string("Mais uma."), 1.5, "tr-late-" + id, "ob-late-" + id, recorded}));
    }
}
BENCHMARK(BM_HistoryAddDeliveredLate10k)->Unit(benchmark::kMillisecond)->Iterations(50);

// The first change after start also writes out every loaded entry once.
void BM_HistoryFirstAddAfterLoad10k(benchmark::State& state) {
    LargeHistory fixture;
    for (auto _ : state) {
        state.PauseTiming();
        auto history = std::make_unique<storage::TranscriptionHistory>(fixture.history_options());
        state.ResumeTiming();
        benchmark::DoNotOptimize(history->add("mais uma", std::string("Mais uma."), 1.5));
        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryFirstAddAfterLoad10k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HistoryAdd10kSecretServiceKey(benchmark::State& state) {
    storage::SecureStore* store = secret_service_store();
    if (store == nullptr) {
        state.SkipWithError("no Secret Service in this session");
        return;
    }
    LargeHistory fixture(store);
    storage::TranscriptionHistory history(fixture.history_options(store));
    for (auto _ : state) benchmark::DoNotOptimize(history.add("mais uma", std::string("Mais uma."), 1.5));
}
BENCHMARK(BM_HistoryAdd10kSecretServiceKey)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
