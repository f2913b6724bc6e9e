// An installer download as the self-update does it: 50 MB from the release
// stand-in (through the published address and its redirect), streamed to the
// partial file, renamed, then validated by size and SHA-256. Beside it curl
// fetches the same file the same way, as the yardstick for throughput. The
// resident-memory counter is how far the process's peak grew during one
// download and validation.
#include "platform/http_client.h"
#include "support/standin.h"
#include "support/test_support.h"
#include "update/installer_download.h"
#include "update/installer_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace murmo;
namespace fs = std::filesystem;

constexpr std::size_t kInstallerBytes = 50 * 1000 * 1000;

struct Published {
    test::TempDir dir;
    test::Standin standin;
    std::string url;
    std::string sha256;

    Published() {
        const fs::path source = dir / "MURMO-Setup-9.9.9.exe";
        {
            std::ofstream out(source, std::ios::binary);
            std::mt19937_64 random(7);
            std::string block(1 << 20, '\0');
            for (std::size_t written = 0; written < kInstallerBytes; written += block.size()) {
                for (auto& c : block) c = static_cast<char>(random());
                out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kInstallerBytes - written)));
            }
        }
        const auto file = standin.add_release_file_from_path(source.string());
        sha256 = file.at("sha256").get<std::string>();
        standin.set_releases("bench", "murmo",
                             nlohmann::json::array({{{"tag_name", "v9.9.9"},
                                                     {"assets", {{{"name", "MURMO-Setup-9.9.9.exe"},
                                                                  {"file", file.at("id")}}}}}}));
        url = standin.base_url() + "/bench/murmo/releases/download/v9.9.9/MURMO-Setup-9.9.9.exe";
    }
};

Published& published() {
    static Published instance;
    return instance;
}

// kB of the process's resident set: now, or its peak since the last reset.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_UpdateDownloadAndValidate50MB(benchmark::State& state) {
    auto& source = published();
    const auto http = platform::make_http_client();
    test::TempDir target;
    long growth = 0;
    for (auto _ : state) {
        const fs::path destination = target / "MURMO-Setup-9.9.9.exe";
        reset_peak();
        const long before = status_kib("VmRSS:");
        update::DownloadRequest request;
        request.url = source.url;
        request.destination = destination;
        request.expected_size = kInstallerBytes;
        update::download_installer(*http, request);
        const auto check = update::validate_update_installer(destination, kInstallerBytes, source.sha256);
        growth = std::max(growth, status_kib("VmHWM:") - before);
        if (!check.valid()) state.SkipWithError("the download did not validate");
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
    state.counters["rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(BM_UpdateDownloadAndValidate50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same file with curl: redirects followed, written to disk, no hashing.
void BM_CurlDownload50MB(benchmark::State& state) {
    auto& source = published();
    test::TempDir target;
    const std::string command =
        "curl -sSfL -o '" + (target / "curl.exe").string() + "' '" + source.url + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        state.PauseTiming();
        fs::remove(target / "curl.exe");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_CurlDownload50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
