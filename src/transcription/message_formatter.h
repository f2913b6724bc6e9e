#pragma once

// Splits one transcript into short chat-style blocks separated by a blank
// line, so that a dictation can be pasted as a series of short messages.
// Pauses in the recording are the first guide for where a block ends;
// sentence punctuation is the fallback. Pure functions: no state, no I/O,
// nothing thrown.
//
// Text is UTF-8. White space means the ASCII set (space, \t, \n, \v, \f, \r)
// both for splitting words and for trimming; other Unicode spaces such as
// U+00A0 are ordinary characters here. Dictated text rarely holds them, and
// a byte-level test never splits a multi-byte character.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::transcription {

// The transcript in blocks joined by "\n\n", no leading or trailing white
// space. `audio_data` holds the samples flat in storage order (a recording
// of several channels is read as one sequence); without it, or when it shows
// no usable pauses, the blocks follow the sentences.
std::string format_message_blocks(std::string_view text,
                                  std::optional<std::span<const float>> audio_data = std::nullopt,
                                  int sample_rate = 16000);

// The steps of format_message_blocks, public so that each can be checked on
// its own.

// CR LF becomes LF, each tab one space, white space trimmed at both ends.
// Lone CR characters and runs of spaces stay.
std::string normalize_spacing(std::string_view text);

// Sentences (split after ".", "!" or "?"); a sentence of more than 18 words
// is split after ",", ";" or ":" when it holds one, else into groups of 10
// words.
std::vector<std::string> sentence_units(std::string_view text);

// One word target per stretch of speech: that stretch's share of a 36-word
// budget, at least 6. Empty when the recording shows fewer than two
// stretches or cannot be analysed.
std::vector<int> speech_chunk_word_targets(std::optional<std::span<const float>> audio_data, int sample_rate);

// A cut position near `target_index` (the block takes the first c words):
// the closest word ending a sentence or clause within `slack`, else the
// closest ending with a comma, else the target itself, clamped to
// 1..words-1. Ties go to the smaller position.
int find_nearest_boundary(const std::vector<std::string>& words, int target_index, int slack = 4);

// Blocks of one or two whole units, steered by `target_words` one block at a
// time (14 words once the list runs out).
std::string format_blocks_from_units(const std::vector<std::string>& units, const std::vector<int>& target_words);

// Blocks cut from the word sequence, one per target; "" when the text has
// fewer than 8 words or there are fewer than two targets.
std::string format_blocks_from_pause_targets(std::string_view text, const std::vector<int>& target_words);

} // namespace murmo::transcription
