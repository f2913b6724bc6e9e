/*
 * Takes one recorded request to one result. run_dictation asks the request's transcriber for a
 * transcript, sorts out empty ones, prefers the corrected text and shapes it into message blocks
 * when that mode is on. A standard exception on the way, the missing transcriber included, becomes
 * a failed result through failure_reason, so the caller learns the outcome from the result's kind.
 */
#include "core/dictation/dictation_job.h"

#include "core/core_log.h"
#include "transcription/message_formatter.h"

#include <span>

namespace murmo::core {
namespace {

// The way the log shows a transcript that was refused: quoted, with quotes
// and control characters escaped.
std::string repr_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "'";
}

} // namespace

DictationResult run_dictation(const DictationRequest& request) {
    DictationResult result;
    result.started = std::chrono::steady_clock::now();
    try {
        // A first value from the audio itself, 48000 frames at 16000 Hz giving 3.0 seconds; a
        // duration reported by the transcriber replaces it below.
        result.duration_seconds = static_cast<double>(request.audio.frames()) / request.sample_rate;
        if (!request.transcriber) throw DictationError(request.unavailable, not_ready_reason(request.unavailable));

        Transcript transcript = request.transcriber->transcribe(request.audio, request.sample_rate, request.correction);
        if (is_trivial_transcript(transcript.original)) {
            log()->warn("Empty or trivial transcription: {}", repr_text(transcript.original));
            result.kind = DictationResult::Kind::no_speech;
            return result;
        }

        result.original = transcript.original;
        result.transcription_id = std::move(transcript.transcription_id);
        if (transcript.duration_seconds) result.duration_seconds = *transcript.duration_seconds;
        result.corrected = std::move(transcript.corrected);
        result.server = std::move(transcript.server);
        result.text = result.corrected.value_or(result.original);
        if (request.correction.format_mode == storage::MessageFormatMode::message) {
            result.text = transcription::format_message_blocks(
                result.text, std::span<const float>(request.audio.samples.data(), request.audio.samples.size()),
                request.sample_rate);
            // The history gets the shaped text as the correction. Without a correction the field
            // stays empty, and `original` keeps the unshaped transcript.
            if (result.corrected) result.corrected = result.text;
        }
        // Set last: an exception before this point must not leave a result that claims to hold
        // text.
        result.kind = DictationResult::Kind::text;
    } catch (const std::exception& e) {
        log()->error("Error during transcription\n{}", e.what());
        result.kind = DictationResult::Kind::failed;
        result.failure = failure_reason(e);
    }
    return result;
}

} // namespace murmo::core
