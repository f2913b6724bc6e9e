/*
 * Gets the text from one provider object and, when correction is on and a corrector exists, passes
 * it to a second, cleaning control characters from both replies. Their exceptions go on to the
 * caller.
 */
#include "core/dictation/direct_transcriber.h"

#include "base/text.h"
#include "base/unicode.h"

#include <stdexcept>

namespace murmo::core {

// Counts code points after trimming, not bytes: "é" takes two bytes but is one code point, so it
// is trivial, while "ok" is not.
bool is_trivial_transcript(const std::string& text) {
    return base::utf8_to_code_points(base::trim(text)).size() < 2;
}

DirectTranscriber::DirectTranscriber(std::shared_ptr<transcription::GroqTranscriber> transcriber,
                                     std::shared_ptr<transcription::GroqCorrector> corrector)
    : m_transcriber(std::move(transcriber)), m_corrector(std::move(corrector)) {}

Transcript DirectTranscriber::transcribe(const audio::Recording& audio, int sample_rate,
                                         const CorrectionRequest& correction) {
    if (!m_transcriber) throw std::runtime_error("Transcriber not initialized");
    Transcript out;
    // Whatever a service sends goes into the history and into another
    // program's window: no terminal escapes, carriage returns or NULs.
    out.original = base::strip_control_characters(m_transcriber->transcribe(audio, sample_rate));
    if (is_trivial_transcript(out.original) || !correction.enabled || !m_corrector) return out;

    std::string result = base::strip_control_characters(
        m_corrector->correct(out.original, storage::to_text(correction.style), storage::to_text(correction.format_mode),
                             correction.lexicon_profile));
    // A blank or unchanged reply leaves the correction unset, and run_dictation then delivers the
    // original.
    if (!base::trim(result).empty() && result != out.original) out.corrected = std::move(result);
    return out;
}

} // namespace murmo::core
