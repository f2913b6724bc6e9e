#pragma once

#include "core/dictation/transcriber.h"
#include "transcription/groq_corrector.h"
#include "transcription/groq_transcriber.h"

#include <memory>

namespace murmo::core {

// The development path: the speech-to-text provider directly, then its
// language model for the correction when one is configured.
class DirectTranscriber final : public Transcriber {
public:
    DirectTranscriber(std::shared_ptr<transcription::GroqTranscriber> transcriber,
                      std::shared_ptr<transcription::GroqCorrector> corrector);

    Transcript transcribe(const audio::Recording& audio, int sample_rate,
                          const CorrectionRequest& correction) override;

private:
    std::shared_ptr<transcription::GroqTranscriber> m_transcriber;
    std::shared_ptr<transcription::GroqCorrector> m_corrector;
};

} // namespace murmo::core
