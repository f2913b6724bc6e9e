// Shaping a minute-long dictation into message blocks: with its recording
// (one pass over 960000 samples for the pause analysis) and from the text
// alone.
#include "transcription/message_formatter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;

// 60 s of speech-like sound: sine bursts of 1.5 to 3 s under a slow
// envelope, each followed by a 0.6 s pause. The burst lengths come from a
// fixed linear congruential sequence, so every run sees the same recording.
std::vector<float> minute_of_speech() {
    const std::size_t total = 60 * static_cast<std::size_t>(kSampleRate);
    const auto pause = static_cast<std::size_t>(0.6 * kSampleRate);
    std::vector<float> samples(total, 0.0f);
    std::uint32_t state = 12345u;
    std::size_t pos = 0;
    while (pos < total) {
        state = state * 1664525u + 1013904223u;
        const double seconds = 1.5 + 1.5 * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
        const auto burst = static_cast<std::size_t>(seconds * kSampleRate);
        for (std::size_t i = 0; i < burst && pos + i < total; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            const double envelope = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
            samples[pos + i] = static_cast<float>(0.3 * envelope * std::sin(2.0 * std::numbers::pi * 220.0 * t));
        }
        pos += burst + pause;
    }
    return samples;
}

// 150 words of Portuguese-like dictation with commas and sentence ends.
std::string transcript_150_words() {
    static constexpr const char* kWords[] = {
        "então",  "eu",      "queria", "saber", "se",      "você",    "pode",     "mandar",  "aquele",
        "arquivo", "da",     "reunião", "de",   "ontem",   "porque",  "preciso",  "revisar", "os",
        "números", "antes",  "da",     "apresentação", "amanhã", "cedo", "obrigado", "pela",  "ajuda"};
    constexpr std::size_t kVocabulary = std::size(kWords);
    std::string text;
    for (std::size_t i = 0; i < 150; ++i) {
        if (i > 0) text += ' ';
        text += kWords[(i * 7 + i / kVocabulary) % kVocabulary];
        if (i % 23 == 22) {
            text += '?';
        } else if (i % 11 == 10) {
            text += '.';
        } else if (i % 5 == 4) {
            text += ',';
        }
    }
    text += '.';
    return text;
}

void BM_FormatMessageBlocks60s150Words(benchmark::State& state) {
    const std::vector<float> samples = minute_of_speech();
    const std::string text = transcript_150_words();
    for (auto _ : state) {
        std::string blocks =
            murmo::transcription::format_message_blocks(text, std::span<const float>(samples), kSampleRate);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_FormatMessageBlocks60s150Words)->Unit(benchmark::kMicrosecond);

void BM_FormatMessageBlocks150WordsTextOnly(benchmark::State& state) {
    const std::string text = transcript_150_words();
    for (auto _ : state) {
        std::string blocks = murmo::transcription::format_message_blocks(text);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_FormatMessageBlocks150WordsTextOnly)->Unit(benchmark::kMicrosecond);

} // namespace
