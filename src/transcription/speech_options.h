#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a dictation asks of the speech service and of the correction beyond
// the audio: the spoken language and the user's own words.
namespace murmo::transcription {

// The language code that asks the service to detect the language itself; no
// language is sent for it.
inline constexpr std::string_view kAutoLanguage = "auto";

// The longest prompt built from the vocabulary, in characters (code points;
// the services cut prompts of more than about 224 tokens).
inline constexpr std::size_t kMaxPromptLength = 600;

// The user's words joined by ", ", whole words only, in order, stopping
// before the text would pass kMaxPromptLength. Empty without words.
std::string vocabulary_prompt(const std::vector<std::string>& words);

// The language's name in Portuguese ("inglês" for "en"), for the languages
// the settings offer besides Portuguese; empty for "pt", "auto" and codes it
// does not know.
std::string_view language_name(std::string_view code);

// The correction's paragraph on the language: none for Portuguese (or an
// empty code), else which language the text is in, or that it stays in the
// language it was spoken in.
std::string language_instruction(std::string_view code);

// The correction's paragraph on the user's words; empty without words.
std::string vocabulary_instruction(const std::vector<std::string>& words);

// The "formal" style's instruction for the language.
std::string formal_instruction(std::string_view code);

// Whether the address names this machine (localhost, 127.0.0.0/8, ::1): a
// server there needs no key, and plain http does not leave the machine.
bool is_loopback_url(std::string_view url);

} // namespace murmo::transcription
