#include "speech_fixtures.h"

#include <cctype>

namespace murmo::standin {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string capitalize_sentence(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string out(text);
    if (out.empty()) return out;

    const auto first = static_cast<unsigned char>(out[0]);
    if (first >= 'a' && first <= 'z') {
        out[0] = static_cast<char>(first - ('a' - 'A'));
    } else if (first == 0xC3 && out.size() >= 2) {
        // U+00E0..U+00FE are the lower-case partners of U+00C0..U+00DE, one
        // block of 0x20 lower, except U+00F7 (the division sign).
        const auto second = static_cast<unsigned char>(out[1]);
        if (second >= 0xA0 && second <= 0xBE && second != 0xB7) out[1] = static_cast<char>(second - 0x20);
    }

    const char last = out.back();
    if (last != '.' && last != '!' && last != '?') out.push_back('.');
    return out;
}

std::string SpeechFixtures::transcript_for(const std::string& digest) const {
    const auto it = m_transcripts_by_digest.find(digest);
    return it == m_transcripts_by_digest.end() ? m_default_transcript : it->second;
}

std::string SpeechFixtures::correction_for(const std::string& transcript) const {
    const auto it = m_corrections_by_text.find(transcript);
    if (it != m_corrections_by_text.end()) return it->second;
    return m_correction_mode == CorrectionMode::echo ? transcript : capitalize_sentence(transcript);
}

void SpeechFixtures::set_transcript(std::string digest, std::string text) {
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_transcripts_by_digest[std::move(digest)] = std::move(text);
}

void SpeechFixtures::set_correction(std::string text, std::string corrected) {
    m_corrections_by_text[std::move(text)] = std::move(corrected);
}

void SpeechFixtures::reset() {
    m_default_transcript = kDefaultTranscript;
    m_transcripts_by_digest.clear();
    m_corrections_by_text.clear();
    m_correction_mode = CorrectionMode::capitalize;
}

}  // namespace murmo::standin
