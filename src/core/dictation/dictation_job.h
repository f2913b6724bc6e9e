#pragma once

#include "audio/audio_input.h"
#include "core/dictation/failure_reason.h"
#include "core/dictation/transcriber.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmo::core {

// Everything the worker needs for one recording, taken on the main thread
// when the recording ends. The worker reads nothing else.
struct DictationRequest {
    audio::Recording audio;
    int sample_rate = 16000;
    // Null when no path can transcribe; `unavailable` then says why.
    std::shared_ptr<Transcriber> transcriber;
    std::string unavailable;
    CorrectionRequest correction;
};

// What the worker produced, for the main thread to apply.
struct DictationResult {
    enum class Kind {
        text,       // `text` is ready to deliver
        no_speech,  // the transcript was empty or trivial
        failed,     // `failure` says what went wrong
    };
    Kind kind = Kind::failed;
    // The text to deliver: the corrected text when there is one, shaped into
    // message blocks when that mode is on.
    std::string text;
    // What the history keeps.
    std::string original;
    std::optional<std::string> corrected;
    double duration_seconds = 0.0;
    std::optional<std::string> transcription_id;
    // From the hosted backend only: what the latency sample reports.
    std::optional<ServerDetails> server;
    // When the worker took the recording, for the latency sample.
    std::chrono::steady_clock::time_point started{};
    FailureReason failure;
};

// The worker's whole job: transcription, correction, message blocks. Runs on
// any thread, touches nothing but the request, never throws.
DictationResult run_dictation(const DictationRequest& request);

} // namespace murmo::core
