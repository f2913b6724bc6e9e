#pragma once

// What the simulated speech services hear and how they correct it: one table
// shared by the speech provider's API and the backend's transcription
// functions, so that a test sets a transcript once and gets it from either.

#include <map>
#include <string>
#include <string_view>

namespace murmo::standin {

// The default correction: trimmed, first letter in capitals (ASCII and the
// accented Latin-1 letters), and a full stop unless it already ends a sentence.
std::string capitalize_sentence(std::string_view text);

// Guarded by the state's mutex: every member is called with it held.
class SpeechFixtures {
public:
    static constexpr const char* kDefaultTranscript = "isto e um teste do murmo";

    enum class CorrectionMode { capitalize, echo };

    // The transcript of PCM audio with that SHA-256 (lower-case hex).
    std::string transcript_for(const std::string& digest) const;
    // The corrected form of a transcript: from the table, else by the mode.
    std::string correction_for(const std::string& transcript) const;

    void set_default_transcript(std::string text) { m_default_transcript = std::move(text); }
    const std::string& default_transcript() const { return m_default_transcript; }
    void clear_transcripts() { m_transcripts_by_digest.clear(); }
    void set_transcript(std::string digest, std::string text);
    std::size_t transcript_count() const { return m_transcripts_by_digest.size(); }

    void set_correction_mode(CorrectionMode mode) { m_correction_mode = mode; }
    CorrectionMode correction_mode() const { return m_correction_mode; }
    void clear_corrections() { m_corrections_by_text.clear(); }
    void set_correction(std::string text, std::string corrected);
    std::size_t correction_count() const { return m_corrections_by_text.size(); }

    void reset();

private:
    std::string m_default_transcript = kDefaultTranscript;
    std::map<std::string, std::string> m_transcripts_by_digest;
    std::map<std::string, std::string> m_corrections_by_text;
    CorrectionMode m_correction_mode = CorrectionMode::capitalize;
};

}  // namespace murmo::standin
