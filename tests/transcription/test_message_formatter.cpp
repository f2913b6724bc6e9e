// Message blocks: normalization, sentence units, the pause analysis of
// synthetic recordings and the two ways of cutting blocks.
#include "transcription/message_formatter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace murmo::transcription {
namespace {

// "w1 w2 ... wn": n words without punctuation.
std::string plain_words(int n, int first = 1) {
    std::string out;
    for (int i = first; i < first + n; ++i) {
        if (!out.empty()) out += ' ';
        out += "w" + std::to_string(i);
    }
    return out;
}

// A sentence of n words, first letter capitalised, ending with ".".
std::string sentence(int n, int first = 1) { return "S" + plain_words(n, first) + "."; }

std::vector<std::size_t> block_word_counts(const std::string& formatted) {
    std::vector<std::size_t> counts;
    std::size_t start = 0;
    while (start <= formatted.size()) {
        std::size_t end = formatted.find("\n\n", start);
        if (end == std::string::npos) end = formatted.size();
        const std::string block = formatted.substr(start, end - start);
        std::size_t words = 0;
        bool in_word = false;
        for (const char c : block) {
            const bool space = c == ' ' || c == '\n';
            if (!space && !in_word) ++words;
            in_word = !space;
        }
        counts.push_back(words);
        start = end + 2;
    }
    return counts;
}

// A recording built window by window: '#' is loud speech (0.5), '-' quiet
// speech (0.05), '.' silence. A window holds `window` samples (1920 are 120 ms
// at 16 kHz); `tail` loud samples follow the last window.
std::vector<float> recording(const std::string& pattern, std::size_t window = 1920, std::size_t tail = 0) {
    std::vector<float> samples;
    samples.reserve(pattern.size() * window + tail);
    for (const char c : pattern) {
        const float level = c == '#' ? 0.5f : c == '-' ? 0.05f : 0.0f;
        samples.insert(samples.end(), window, level);
    }
    samples.insert(samples.end(), tail, 0.5f);
    return samples;
}

std::string windows(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

std::string equal_stretches(int count, int speech, int pause) {
    std::string pattern;
    for (int i = 0; i < count; ++i) pattern += windows(speech, '#') + windows(pause, '.');
    return pattern;
}

TEST(MessageFormatter, NormalizesSpacing) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  Olá\r\nmundo\t!  ", "Olá\nmundo !"},
        {"a\rb  c", "a\rb  c"},
        {"a\r\r\nb", "a\r\nb"},
        {"\ttab\t\tin", "tab  in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_spacing(c.in), c.out);
    }
}

TEST(MessageFormatter, ReturnsEmptyOrAlreadyFormattedTextOnlyNormalized) {
    const std::vector<float> speech = recording("##########....." + windows(20, '#') + "....." + windows(10, '#'));
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {" \n\t \r\n", ""},
        {"\tPrimeira parte.\r\n\r\nSegunda\tparte sem ponto final mas longa o bastante aqui  \n",
         "Primeira parte.\n\nSegunda parte sem ponto final mas longa o bastante aqui"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(format_message_blocks(c.in), c.out);
        EXPECT_EQ(format_message_blocks(c.in, std::span<const float>(speech)), c.out);
    }
}

TEST(MessageFormatter, SplitsTextIntoSentenceUnits) {
    const std::string decimal = "O valor subiu para 3,5 por cento " + plain_words(20) + " hoje.";
    const std::string long_clause = plain_words(20) + ", e depois; fim: pronto";
    const struct {
        std::string name;
        std::string in;
        std::vector<std::string> units;
    } cases[] = {
        {"sentence marks followed by space", "Oi! Tudo bem?  Sim.\nVamos. ", {"Oi!", "Tudo bem?", "Sim.", "Vamos."}},
        {"marks inside a word do not split", "Versão 1.5.6 saiu.Agora", {"Versão 1.5.6 saiu.Agora"}},
        {"short sentence keeps inner spacing", "Um  dois\ntrês. Quatro", {"Um  dois\ntrês.", "Quatro"}},
        {"long sentence without marks in groups of ten",
         plain_words(25),
         {plain_words(10), plain_words(10, 11), plain_words(5, 21)}},
        {"decimal comma stays one unit", decimal, {decimal}},
        {"long sentence split at clause marks, long clause kept whole",
         long_clause,
         {plain_words(20) + ",", "e depois;", "fim:", "pronto"}},
        {"18 words stay one unit", plain_words(9) + ", " + plain_words(9, 10), {plain_words(9) + ", " + plain_words(9, 10)}},
        {"white space only", " \t ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentence_units(c.in), c.units);
    }
}

TEST(MessageFormatter, BuildsBlocksFromWholeUnitsWithoutRecording) {
    const struct {
        std::string name;
        std::string in;
        std::string out;
    } cases[] = {
        {"sentences of 1, 2 and 3 words", "Oi. Tudo bem? Vamos sair hoje.", "Oi. Tudo bem?\n\nVamos sair hoje."},
        {"never a third unit",
         sentence(3) + " " + sentence(6, 4) + " " + sentence(4, 10) + " " + sentence(5, 14) + " " + sentence(1, 19),
         sentence(3) + " " + sentence(6, 4) + "\n\n" + sentence(4, 10) + " " + sentence(5, 14) + "\n\n" + sentence(1, 19)},
        {"25 words: second group would pass the limit of 17",
         plain_words(25),
         plain_words(10) + "\n\n" + plain_words(10, 11) + " " + plain_words(5, 21)},
        {"single unit", "Só isso", "Só isso"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_message_blocks(c.in), c.out);
    }
}

TEST(MessageFormatter, FindsSpeechStretchesInRecording) {
    const struct {
        std::string name;
        std::vector<float> samples;
        int sample_rate = 16000;
        std::vector<int> targets;
    } cases[] = {
        {"stretches of 10, 20 and 10 windows",
         recording(windows(10, '#') + "....." + windows(20, '#') + "....." + windows(10, '#')),
         16000,
         {9, 18, 9}},
        {"gap of 3 silent windows does not split", recording("#####...#####"), 16000, {}},
        {"gap of 4 silent windows splits", recording("#####....#####"), 16000, {18, 18}},
        {"leading and trailing silence ignored", recording("......#####....#####......"), 16000, {18, 18}},
        {"12 equal stretches get the floor", recording(equal_stretches(12, 3, 4)), 16000, std::vector<int>(12, 6)},
        {"halves go to the even neighbour (22.5 and 13.5)", recording("#####....###"), 16000, {22, 14}},
        {"quiet speech under 0.18 of the loudest is silence", recording("#####-----#####"), 16000, {18, 18}},
        {"quiet speech alone is still speech", recording("-----....-----"), 16000, {18, 18}},
        {"incomplete last window is discarded", recording("#####....#####....", 1920, 1919), 16000, {18, 18}},
        {"single stretch", recording(windows(30, '#')), 16000, {}},
        {"shorter than half a second", recording("#"), 16000, {}},
        {"half a second counted in samples: 6 of 8", recording("#....#", 1), 16, {}},
        {"half a second counted in samples: 8 of 8", recording("#....#..", 1), 16, {18, 18}},
        {"all silent", recording(windows(20, '.')), 16000, {}},
        {"sample rate zero", recording("#####....#####"), 0, {}},
        {"negative sample rate", recording("#####....#####"), -16000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speech_chunk_word_targets(std::span<const float>(c.samples), c.sample_rate), c.targets);
    }
    EXPECT_TRUE(speech_chunk_word_targets(std::nullopt, 16000).empty());
}

TEST(MessageFormatter, RecordingWithNonFiniteSampleGivesNoTargets) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        std::vector<float> samples = recording("#####....#####");
        samples[3 * 1920 + 7] = bad;
        EXPECT_TRUE(speech_chunk_word_targets(std::span<const float>(samples), 16000).empty());
        EXPECT_EQ(format_message_blocks(plain_words(25), std::span<const float>(samples)),
                  format_message_blocks(plain_words(25)));
    }
}

TEST(MessageFormatter, FindsNearestBoundary) {
    const std::vector<std::string> words = {"a", "b,", "c", "d", "e", "f", "g.", "h", "i,", "j", "k", "l"};
    const struct {
        std::string name;
        std::vector<std::string> words;
        int target;
        int slack = 4;
        int cut;
    } cases[] = {
        {"strong mark within slack beats a closer comma", words, 9, 4, 7},
        {"comma when no strong mark is in range", words, 3, 2, 2},
        {"nothing in range: the target itself", words, 11, 1, 11},
        {"tie goes to the smaller position", {"a", "b,", "c", "d,", "e"}, 3, 4, 2},
        {"strong marks tie around a comma at the target", {"a", "b!", "c,", "d:", "e"}, 3, 4, 2},
        {"strong mark beyond the slack loses to a comma", words, 2, 4, 2},
        {"trailing white space of a word is ignored", {"a", "b? ", "c", "d"}, 3, 4, 2},
        {"target beyond the end clamped to words - 1", {"a", "b", "c"}, 10, 4, 2},
        {"target below 1 clamped to 1", {"a", "b", "c"}, -3, 4, 1},
        {"no words", {}, 5, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_nearest_boundary(c.words, c.target, c.slack), c.cut);
    }
}

TEST(MessageFormatter, CutsBlocksByPauseTargets) {
    const struct {
        std::string name;
        std::string text;
        std::vector<int> targets;
        std::vector<std::size_t> blocks;  // words per block; empty: the path declines
    } cases[] = {
        {"30 words with 9, 18, 9 (7.5 rounds to 8)", plain_words(30), {9, 18, 9}, {8, 15, 7}},
        {"34 words with 9, 18, 9 (8.5 rounds to 8)", plain_words(34), {9, 18, 9}, {8, 17, 9}},
        {"cut moves to a sentence end", plain_words(10) + ". " + plain_words(20, 11), {9, 18, 9}, {10, 13, 7}},
        {"later blocks keep 4 words, none under 5", plain_words(12), {30, 6, 6}, {5, 5, 2}},
        {"fewer than 8 words", plain_words(7), {9, 18, 9}, {}},
        {"a single target", plain_words(30), {9}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = format_blocks_from_pause_targets(c.text, c.targets);
        if (c.blocks.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(block_word_counts(out), c.blocks) << out;
        }
    }
    // Line breaks and runs of spaces of the transcript do not survive.
    EXPECT_EQ(format_blocks_from_pause_targets("a  b\nc d e f g\th i j k l", {6, 6}), "a b c d e f\n\ng h i j k l");
}

TEST(MessageFormatter, RecordingPausesDecideTheBlocks) {
    const std::vector<float> three_stretches =
        recording(windows(10, '#') + "....." + windows(20, '#') + "....." + windows(10, '#'));
    const std::vector<float> twelve_stretches = recording(equal_stretches(12, 3, 4));
    const std::string seven_words = "Um dois três quatro cinco seis. Sete.";
    const struct {
        std::string name;
        std::string text;
        std::vector<float> samples;
        std::string out;
    } cases[] = {
        {"pause targets cut the words", plain_words(30), three_stretches,
         plain_words(8) + "\n\n" + plain_words(15, 9) + "\n\n" + plain_words(7, 24)},
        {"fewer than 8 words: the targets steer the unit path", seven_words, twelve_stretches,
         "Um dois três quatro cinco seis.\n\nSete."},
        {"same text without usable pauses", seven_words, recording(windows(30, '#')), seven_words},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_message_blocks(c.text, std::span<const float>(c.samples)), c.out);
    }
}

} // namespace
} // namespace murmo::transcription
