#pragma once

#include "audio/audio_input.h"
#include "storage/settings_values.h"

#include <optional>
#include <string>

namespace murmo::core {

// How the text of one dictation is to be corrected and shaped, as the
// settings said when the recording ended.
struct CorrectionRequest {
    bool enabled = true;
    storage::CorrectionStyle style = storage::CorrectionStyle::neutro;
    // The effective layout: message blocks only come with a correction.
    storage::MessageFormatMode format_mode = storage::MessageFormatMode::balanced;
    std::string lexicon_profile = "none";
};

// What the hosted backend tells about a transcription besides its text, for
// the latency sample. Absent values read "?".
struct ServerDetails {
    bool correction_pending = false;
    std::string stt_ms = "?";
    std::string correction_ms = "?";
    std::string total_ms = "?";
    std::string correction_mode = "?";
};

// What a transcriber heard: the text as transcribed and, when a correction
// changed it, the corrected text. Both are free of control characters.
struct Transcript {
    std::string original;
    std::optional<std::string> corrected;
    // What the server adds: its id of the transcription and its own measure
    // of the audio's length.
    std::optional<std::string> transcription_id;
    std::optional<double> duration_seconds;
    // Set by the hosted backend's path only.
    std::optional<ServerDetails> server;
};

// Turns a recording into text. Called on the dictation worker thread, one
// recording at a time; throws std::exception with a message the user may see.
// The direct provider and the hosted backend implement it.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    virtual Transcript transcribe(const audio::Recording& audio, int sample_rate,
                                  const CorrectionRequest& correction) = 0;
};

// Too little text to be a dictation: fewer than two characters once the
// surrounding blanks are gone.
bool is_trivial_transcript(const std::string& text);

} // namespace murmo::core
