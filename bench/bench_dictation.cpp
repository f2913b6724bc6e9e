// The client's own share of the wait between releasing the hotkey and the
// Ctrl+V of a 10 s dictation, stage by stage, against the stand-in server
// answering at once on the loopback address. The fixed waits of delivery
// (50 ms for the window to take the focus, 50 ms for the clipboard) are
// left out of the stage figures and reported separately by the pipeline.
// And at the other end, the press of the hotkey to the microphone capturing.
#include "qt_app.h"

#include "audio/audio_recorder.h"
#include "audio/wav.h"
#include "backend/edge_transcribe_service.h"
#include "core/dictation/audio_gate.h"
#include "core/dictation/dictation_cycle.h"
#include "core/dictation/server_transcriber.h"
#include "desktop/clipboard_manager.h"
#include "desktop/window_manager.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_desktop.h"
#include "support/standin.h"
#include "support/test_support.h"
#include "transcription/groq_corrector.h"
#include "transcription/groq_transcriber.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace murmo;

constexpr int kRate = 16000;
constexpr const char* kTranscript =
    "bom dia pessoal hoje eu queria falar sobre o lançamento da campanha no instagram e sobre o briefing da call";

test::Standin& standin() {
    static test::Standin server;
    return server;
}

std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.13));
    }
    return samples;
}

// A recorder that has heard 10 s in 100 ms blocks and is still recording.
struct TenSecondsRecorded {
    explicit TenSecondsRecorded(const std::vector<float>& block) {
        recorder.start_recording();
        for (int i = 0; i < 100; ++i) input->deliver(block);
    }
    std::shared_ptr<test::FakeAudioInput::Log> input = std::make_shared<test::FakeAudioInput::Log>();
    audio::AudioRecorder recorder{kRate, 1, std::make_unique<test::FakeAudioInput>(input)};
};

void BM_StopAndGate10s(benchmark::State& state) {
    const std::vector<float> block = speech(0.1);
    for (auto _ : state) {
        state.PauseTiming();
        TenSecondsRecorded recorded(block);
        state.ResumeTiming();
        const audio::Recording recording = recorded.recorder.stop_recording();
        const core::AudioMetrics metrics = core::measure_recording(recording, kRate);
        benchmark::DoNotOptimize(core::is_refused_by_gate(metrics));
    }
}
BENCHMARK(BM_StopAndGate10s)->Unit(benchmark::kMicrosecond);

// WAV encoding and the upload to the stand-in, which answers at once.
void BM_TranscriptionRequest10s(benchmark::State& state) {
    standin().set_transcripts({{"default", kTranscript}});
    transcription::GroqTranscriber transcriber(test::Standin::kGroqKey, "pt", "whisper-large-v3-turbo",
                                               platform::make_http_client(), standin().groq_base_url());
    audio::Recording recording{speech(10.0), 1};
    transcriber.transcribe(recording);  // the connection is made once, as in the application
    for (auto _ : state) {
        benchmark::DoNotOptimize(transcriber.transcribe(recording, kRate));
    }
    standin().clear_requests();
}
BENCHMARK(BM_TranscriptionRequest10s)->Unit(benchmark::kMicrosecond);

void BM_CorrectionRequest(benchmark::State& state) {
    transcription::GroqCorrector corrector(test::Standin::kGroqKey, "llama-3.3-70b-versatile",
                                           platform::make_http_client(), standin().groq_base_url());
    corrector.correct(kTranscript);
    for (auto _ : state) {
        benchmark::DoNotOptimize(corrector.correct(kTranscript, "neutro", "balanced", "none"));
    }
    standin().clear_requests();
}
BENCHMARK(BM_CorrectionRequest)->Unit(benchmark::kMicrosecond);

// The paste without its fixed clipboard wait.
void BM_PasteWithoutFixedWait(benchmark::State& state) {
    auto keys = std::make_shared<test::FakeKeySynthesizer::Log>();
    auto clip = std::make_shared<test::FakeClipboard::Log>();
    desktop::ClipboardManagerOptions options;
    options.paste_delay = std::chrono::milliseconds(0);
    desktop::ClipboardManager manager(std::make_unique<test::FakeKeySynthesizer>(keys),
                                      std::make_unique<test::FakeClipboard>(clip), options);
    for (auto _ : state) {
        manager.paste_to_active_field("Bom dia, pessoal.");
    }
}
BENCHMARK(BM_PasteWithoutFixedWait)->Unit(benchmark::kMicrosecond);

// Delivery into window 42 of a fake desktop: focus back, then paste, with
// the fixed waits of the real path.
struct Delivery {
    Delivery() { windows->windows = {42}; }
    void paste(const std::string& text) {
        window_manager.set_foreground_window(42);
        clipboard.paste_to_active_field(text);
    }
    std::shared_ptr<test::FakeWindowSystem::Log> windows = std::make_shared<test::FakeWindowSystem::Log>();
    desktop::WindowManager window_manager{std::make_unique<test::FakeWindowSystem>(windows)};
    desktop::ClipboardManager clipboard{
        std::make_unique<test::FakeKeySynthesizer>(std::make_shared<test::FakeKeySynthesizer::Log>()),
        std::make_unique<test::FakeClipboard>(std::make_shared<test::FakeClipboard::Log>())};
};

// The release, timed: 10 s recorded (untimed), then the stop and the gate.
audio::Recording released_and_gated(benchmark::State& state, const std::vector<float>& block) {
    state.PauseTiming();
    TenSecondsRecorded recorded(block);
    state.ResumeTiming();
    audio::Recording recording = recorded.recorder.stop_recording();
    if (core::is_refused_by_gate(core::measure_recording(recording, kRate))) state.SkipWithError("gate");
    return recording;
}

// Everything from the release to the Ctrl+V, the fixed waits included:
// stop and gate, WAV, transcription, correction, focus back, paste.
void BM_ReleaseToCtrlV10s(benchmark::State& state) {
    standin().set_transcripts({{"default", kTranscript}});
    auto http = std::shared_ptr<platform::HttpClient>(platform::make_http_client());
    transcription::GroqTranscriber transcriber(test::Standin::kGroqKey, "pt", "whisper-large-v3-turbo", http,
                                               standin().groq_base_url());
    transcription::GroqCorrector corrector(test::Standin::kGroqKey, "llama-3.3-70b-versatile", http,
                                           standin().groq_base_url());
    Delivery delivery;
    const std::vector<float> block = speech(0.1);
    transcriber.transcribe(audio::Recording{block, 1});
    corrector.correct(kTranscript);
    for (auto _ : state) {
        const audio::Recording recording = released_and_gated(state, block);
        const std::string text = corrector.correct(transcriber.transcribe(recording, kRate));
        delivery.paste(text);
    }
    standin().clear_requests();
}
BENCHMARK(BM_ReleaseToCtrlV10s)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same through the hosted backend's stand-in, as a signed-in user's
// dictation goes: stop and gate, WAV, the "transcribe" call (the server
// corrects), focus back, paste. Process CPU time is the client's own work;
// real time adds the stand-in's and the fixed waits of delivery.
void BM_ServerReleaseToCtrlV10s(benchmark::State& state) {
    standin().set_backend_users(nlohmann::json::array({{{"email", "b@x"}, {"password", "p"}, {"id", "u-b"}}}));
    const std::string token = standin().issue_tokens("b@x", 3600)["access_token"];
    auto client = std::make_shared<backend::SupabaseClient>(
        backend::SupabaseConfig{standin().backend_url(), standin().anon_key(), "", 12});
    auto edge = std::make_shared<backend::EdgeTranscribeService>(client);
    core::ServerTranscriber transcriber(client, edge, nullptr, token, core::ServerRequestSettings{},
                                        core::ServerPathHooks{});
    Delivery delivery;
    const std::vector<float> block = speech(0.1);
    const core::CorrectionRequest correction;
    transcriber.transcribe(audio::Recording{block, 1}, kRate, correction);  // the connection is open from here on
    for (auto _ : state) {
        const audio::Recording recording = released_and_gated(state, block);
        const core::Transcript transcript = transcriber.transcribe(recording, kRate, correction);
        delivery.paste(transcript.corrected.value_or(transcript.original));
    }
    standin().clear_requests();
}
BENCHMARK(BM_ServerReleaseToCtrlV10s)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The dictation cycle on the provider path with a fake microphone, the
// desktop's real sound output, and no views.
struct PressWorld {
    explicit PressWorld(const std::string& hotkey) {
        settings.set(storage::key::storage_security_version, 1);
        settings.set(storage::key::hotkey, hotkey);
        backend.refresh();
    }

    test::TempDir tmp;
    test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "data").string()};
    test::ScopedEnv key{"GROQ_API_KEY", test::Standin::kGroqKey};
    storage::Settings settings{storage::SettingsOptions{tmp / "config.json", {}}};
    core::TranscriptionRouter backend{settings, platform::make_http_client(), true};
    core::UiStateController ui_state{[](core::UiState, const std::optional<core::FailureReason>&) {}};
    core::RuntimeFlags flags;
    core::DictationFeedback feedback{flags};
    core::UiDispatcher dispatcher;
    audio::SoundCues cues{tmp / "sounds"};
    audio::SystemAudioDucker ducker{0.0, std::make_unique<test::FakeAudioVolumeApi>(
                                              std::make_shared<test::FakeAudioVolumeApi::Log>())};
    desktop::WindowManager window_manager{
        std::make_unique<test::FakeWindowSystem>(std::make_shared<test::FakeWindowSystem::Log>())};
    desktop::ClipboardManager clipboard{
        std::make_unique<test::FakeKeySynthesizer>(std::make_shared<test::FakeKeySynthesizer::Log>()),
        std::make_unique<test::FakeClipboard>(std::make_shared<test::FakeClipboard::Log>())};
    std::shared_ptr<test::FakeAudioInput::Log> input = std::make_shared<test::FakeAudioInput::Log>();
    audio::AudioRecorder recorder{kRate, 1, std::make_unique<test::FakeAudioInput>(input)};
    double now = 1000.0;
    core::DictationCycle cycle{core::DictationServices{
        .settings = settings,
        .router = backend,
        .ui_state = ui_state,
        .feedback = feedback,
        .dispatcher = dispatcher,
        .cues = cues,
        .ducker = ducker,
        .window_manager = window_manager,
        .clipboard = clipboard,
        .flags = flags,
        .recorder = [this] { return &recorder; },
        .history = nullptr,
        .history_failure_reported = nullptr,
        .storage_not_ready = {},
        .clock = [this] { return now; },
        .max_recording = std::chrono::minutes(10),
        .auth_recovery_needed = nullptr,
        .live_dictation = nullptr,
        .check_session = {},
        .session_lost = {},
        .record_event = {},
    }};
};

// From the hotkey's press reaching the dictation cycle to the microphone
// capturing (the kept input stream of the last recording, as between
// dictations). With "ctrl+shift" the press may still be a shortcut: its cue
// and its looks wait, off that path. With "ctrl+shift+t" they come first,
// as they always did.
void BM_HotkeyPressToCapture(benchmark::State& state) {
    bench::ensure_qt_application();
    spdlog::set_level(spdlog::level::off);
    PressWorld world(state.range(0) == 1 ? "ctrl+shift" : "ctrl+shift+t");
    for (auto _ : state) {
        world.cycle.handle_hotkey(desktop::HotkeyEvent::pressed);
        state.PauseTiming();
        if (!world.recorder.is_recording()) state.SkipWithError("not recording");
        world.cycle.handle_hotkey(desktop::HotkeyEvent::released);
        world.ui_state.force_reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HotkeyPressToCapture)->ArgName("modifier_only")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
