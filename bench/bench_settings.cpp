#include "base/logging.h"
#include "storage/settings.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

namespace {

using murmo::storage::Json;
using murmo::storage::Settings;
using murmo::storage::SettingsOptions;

// A settings file as a user of a few months has it: every default, update
// bookkeeping and a handful of unknown keys.
struct RealisticSettings {
    murmo::test::TempDir tmp;
    murmo::test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "data").string()};
    std::unique_ptr<Settings> settings;

    RealisticSettings() {
        spdlog::set_level(spdlog::level::off);
        Json file = murmo::storage::default_settings();
        file["user_email"] = "joão.silva@exemplo.com.br";
        file["auth_token"] = "supabase:0f8b2a4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
        file["update_available_version"] = "1.6.0";
        file["update_available_url"] = "https://github.com/murmo/murmo/releases/download/v1.6.0/MURMO-Setup.exe";
        file["update_last_checked_at"] = 1766250000.25;
        file["device_id"] = "4a1c7e52-9b3d-4f0e-8c6a-2d5b7e9f1a3c";
        file["sidebar_collapsed"] = true;
        file["update_available_asset_sha256"] = std::string(64, 'a');
        const auto path = tmp / "data" / "murmo" / "config.json";
        murmo::test::write_file(path, file.dump(2));
        settings = std::make_unique<Settings>(SettingsOptions{path, {}});
    }
};

void BM_SettingsLoad(benchmark::State& state) {
    RealisticSettings fixture;
    for (auto _ : state) {
        fixture.settings->load();
    }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
    RealisticSettings fixture;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.settings->save());
    }
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoadAndSave(benchmark::State& state) {
    RealisticSettings fixture;
    for (auto _ : state) {
        fixture.settings->load();
        benchmark::DoNotOptimize(fixture.settings->save());
    }
}
BENCHMARK(BM_SettingsLoadAndSave)->Unit(benchmark::kMicrosecond);

void BM_SettingsGet(benchmark::State& state) {
    RealisticSettings fixture;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.settings->get(murmo::storage::key::auto_paste));
    }
}
BENCHMARK(BM_SettingsGet);

} // namespace
