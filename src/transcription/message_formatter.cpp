#include "transcription/message_formatter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace murmo::transcription {
namespace {

using Index = std::int64_t;

// Units longer than this are split again at clause marks or into groups.
constexpr Index kMaxUnitWords = 18;
constexpr Index kGroupWords = 10;
// Word budget that the stretches of speech of one recording share, and the
// smallest target a stretch gets.
constexpr double kWordBudget = 36.0;
constexpr Index kMinTarget = 6;
// Block target of the unit path once the targets are used up (or absent).
constexpr Index kDefaultUnitTarget = 14;
// Level windows of 120 ms; a pause is at least 4 silent windows in a row.
constexpr double kWindowSeconds = 0.12;
constexpr Index kPauseWindows = 4;
constexpr double kSilenceFloor = 0.008;
constexpr double kSilenceRatio = 0.18;
constexpr Index kMinPauseWords = 8;
constexpr Index kBoundarySlack = 4;

constexpr std::string_view kBlockSeparator = "\n\n";

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool ends_sentence(char c) { return c == '.' || c == '!' || c == '?'; }
constexpr bool ends_clause(char c) { return c == ',' || c == ';' || c == ':'; }
constexpr bool is_strong_mark(char c) { return ends_sentence(c) || c == ';' || c == ':'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

Index count_words(std::string_view s) {
    Index count = 0;
    bool in_word = false;
    for (const char c : s) {
        const bool space = is_space(c);
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

// Pieces of `s` split at every run of white space that directly follows a
// character for which `splits_after` holds; the mark stays with the left
// piece. Pieces are trimmed and empty ones dropped.
template <typename Pred>
std::vector<std::string_view> split_after_marks(std::string_view s, Pred splits_after) {
    std::vector<std::string_view> pieces;
    const auto keep = [&pieces](std::string_view piece) {
        piece = trim(piece);
        if (!piece.empty()) pieces.push_back(piece);
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (i > 0 && is_space(s[i]) && splits_after(s[i - 1])) {
            keep(s.substr(start, i - start));
            while (i < s.size() && is_space(s[i])) ++i;
            start = i;
        } else {
            ++i;
        }
    }
    keep(s.substr(start));
    return pieces;
}

void append_joined(std::string& out, std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
}

// Nearest whole number, halves to the even neighbour, whatever the current
// floating-point rounding mode.
double round_half_even(double x) {
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return std::round(x);
}

template <typename Word>
Index nearest_boundary(std::span<const Word> words, Index target, Index slack) {
    const auto n = static_cast<Index>(words.size());
    if (n == 0) return 0;
    // With a single word the range 1..n-1 is empty; the lower bound wins and
    // the cut takes that word.
    target = std::max<Index>(1, std::min(target, n - 1));
    const Index lo = std::max<Index>(1, target - slack);
    const Index hi = std::min(n - 1, target + slack);

    const auto closest = [&](auto ends_with_mark) -> Index {
        Index best = -1;
        for (Index c = lo; c <= hi; ++c) {
            const std::string_view word = trim_right(words[static_cast<std::size_t>(c - 1)]);
            if (word.empty() || !ends_with_mark(word.back())) continue;
            // Scanning upwards with a strict comparison keeps the smaller
            // position on a tie.
            if (best < 0 || std::llabs(c - target) < std::llabs(best - target)) best = c;
        }
        return best;
    };
    if (const Index strong = closest(is_strong_mark); strong >= 0) return strong;
    if (const Index comma = closest([](char c) { return c == ','; }); comma >= 0) return comma;
    return target;
}

// Sum of squares of one window. Several partial sums keep the additions
// independent so the loop runs at the machine's throughput instead of its
// latency; double precision keeps quiet windows exact enough.
double sum_of_squares(const float* samples, std::size_t count) {
    constexpr std::size_t kLanes = 8;
    double lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const auto s = static_cast<double>(samples[i + k]);
            lanes[k] += s * s;
        }
    }
    double tail = 0.0;
    for (; i < count; ++i) {
        const auto s = static_cast<double>(samples[i]);
        tail += s * s;
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7])) + tail;
}

} // namespace

std::string normalize_spacing(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += c == '\t' ? ' ' : c;
        }
    }
    const std::string_view trimmed = trim(out);
    return std::string(trimmed);
}

std::vector<std::string> sentence_units(std::string_view text) {
    const std::string normalized = normalize_spacing(text);
    if (normalized.empty()) return {};

    std::vector<std::string_view> sentences = split_after_marks(normalized, ends_sentence);
    if (sentences.empty()) sentences.push_back(normalized);

    std::vector<std::string> units;
    for (const std::string_view sentence : sentences) {
        const Index words = count_words(sentence);
        if (words <= kMaxUnitWords) {
            units.emplace_back(sentence);
            continue;
        }
        if (sentence.find_first_of(",;:") != std::string_view::npos) {
            // A clause may still be long; it is kept whole. A comma that no
            // space follows (a decimal number) does not split at all.
            const std::vector<std::string_view> clauses = split_after_marks(sentence, ends_clause);
            if (clauses.empty()) units.emplace_back(sentence);
            for (const std::string_view clause : clauses) units.emplace_back(clause);
            continue;
        }
        const std::vector<std::string_view> all = split_words(sentence);
        const std::span<const std::string_view> view(all);
        for (std::size_t start = 0; start < view.size(); start += kGroupWords) {
            std::string group;
            append_joined(group, view.subspan(start, std::min<std::size_t>(kGroupWords, view.size() - start)));
            units.push_back(std::move(group));
        }
    }
    std::erase_if(units, [](const std::string& unit) { return unit.empty(); });
    return units;
}

std::vector<int> speech_chunk_word_targets(std::optional<std::span<const float>> audio_data, int sample_rate) {
    if (!audio_data || sample_rate <= 0) return {};
    const std::span<const float> samples = *audio_data;
    if (samples.size() < static_cast<std::size_t>(sample_rate / 2)) return {};

    const auto window =
        static_cast<std::size_t>(std::max<Index>(1, static_cast<Index>(static_cast<double>(sample_rate) * kWindowSeconds)));
    const std::size_t window_count = samples.size() / window;
    if (window_count == 0) return {};

    std::vector<double> levels(window_count);
    double loudest = 0.0;
    for (std::size_t w = 0; w < window_count; ++w) {
        const double sum = sum_of_squares(samples.data() + w * window, window);
        // A sample that is not a finite number (a broken capture) makes every
        // level after it meaningless, so such a recording gives no pauses and
        // the text alone decides.
        if (!std::isfinite(sum)) return {};
        levels[w] = std::sqrt(sum / static_cast<double>(window));
        loudest = std::max(loudest, levels[w]);
    }
    if (loudest <= 0.0) return {};

    const double threshold = std::max(kSilenceFloor, kSilenceRatio * loudest);
    std::vector<Index> stretches;
    Index current = 0;
    Index silent = 0;
    for (const double level : levels) {
        if (level >= threshold) {
            if (silent >= kPauseWindows && current > 0) {
                stretches.push_back(current);
                current = 0;
            }
            silent = 0;
            ++current;
        } else {
            ++silent;
        }
    }
    if (current > 0) stretches.push_back(current);
    if (stretches.size() < 2) return {};

    Index total = 0;
    for (const Index s : stretches) total += s;
    std::vector<int> targets;
    targets.reserve(stretches.size());
    for (const Index s : stretches) {
        const double share = round_half_even(static_cast<double>(s) / static_cast<double>(total) * kWordBudget);
        targets.push_back(static_cast<int>(std::max(static_cast<double>(kMinTarget), share)));
    }
    return targets;
}

int find_nearest_boundary(const std::vector<std::string>& words, int target_index, int slack) {
    return static_cast<int>(nearest_boundary(std::span<const std::string>(words), target_index, slack));
}

std::string format_blocks_from_units(const std::vector<std::string>& units, const std::vector<int>& target_words) {
    std::string out;
    std::size_t target_position = 0;
    Index block_units = 0;
    Index block_words = 0;
    for (const std::string& raw : units) {
        const std::string_view unit = trim(raw);
        if (unit.empty()) continue;
        const Index words = count_words(unit);
        const Index target =
            target_position < target_words.size() ? target_words[target_position] : kDefaultUnitTarget;
        const Index limit = std::max<Index>(8, target + 3);
        if (block_units > 0 && (block_words + words > limit || block_units >= 2 || block_words >= target)) {
            out += kBlockSeparator;
            block_units = 0;
            block_words = 0;
            ++target_position;
        }
        if (block_units > 0) out += ' ';
        out += unit;
        ++block_units;
        block_words += words;
    }
    return out;
}

std::string format_blocks_from_pause_targets(std::string_view text, const std::vector<int>& target_words) {
    const std::string normalized = normalize_spacing(text);
    const std::vector<std::string_view> words = split_words(normalized);
    if (static_cast<Index>(words.size()) < kMinPauseWords || target_words.size() <= 1) return {};

    const std::span<const std::string_view> all(words);
    const auto word_count = static_cast<Index>(words.size());
    Index cursor = 0;
    auto blocks_left = static_cast<Index>(target_words.size());
    Index target_total = 0;
    for (const int t : target_words) target_total += t;
    target_total = std::max<Index>(1, target_total);

    std::string out;
    const auto append_block = [&](Index begin, Index end) {
        if (begin >= end) return;
        if (!out.empty()) out += kBlockSeparator;
        append_joined(out, all.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    };
    for (const int target : target_words) {
        --blocks_left;
        const Index words_left = word_count - cursor;
        if (words_left <= 0) break;
        if (blocks_left == 0) {
            append_block(cursor, word_count);
            break;
        }
        // Positive targets keep the remaining total above zero; only a list
        // of zero or negative targets could empty it, and then the block
        // falls back to the smallest size.
        const double share =
            target_total != 0 ? static_cast<double>(target) / static_cast<double>(target_total) : 0.0;
        const double proportional = round_half_even(static_cast<double>(words_left) * share);
        // Leave about 5 words for each later block, but never aim below 6.
        const Index ceiling = std::max(kMinTarget, words_left - 5 * blocks_left);
        const auto desired = static_cast<Index>(
            std::clamp(proportional, static_cast<double>(kMinTarget), static_cast<double>(ceiling)));

        Index cut = nearest_boundary(all.subspan(static_cast<std::size_t>(cursor)), desired, kBoundarySlack);
        // Every later block keeps at least 4 words where possible; no block
        // is shorter than 5.
        cut = std::max<Index>(5, std::min(cut, words_left - 4 * blocks_left));

        append_block(cursor, std::min(word_count, cursor + cut));
        cursor += cut;
        target_total -= target;
    }
    return std::string(trim(out));
}

std::string format_message_blocks(std::string_view text, std::optional<std::span<const float>> audio_data,
                                  int sample_rate) {
    std::string normalized = normalize_spacing(text);
    if (normalized.empty()) return normalized;
    // A blank line means the text was already shaped into blocks upstream.
    if (normalized.find(kBlockSeparator) != std::string::npos) return normalized;

    const std::vector<std::string> units = sentence_units(normalized);
    if (units.empty()) return normalized;

    const std::vector<int> targets = speech_chunk_word_targets(audio_data, sample_rate);
    if (!targets.empty()) {
        std::string blocks = format_blocks_from_pause_targets(normalized, targets);
        if (!blocks.empty()) return blocks;
    }
    // Even when the pause path declines, its targets steer the unit path.
    return format_blocks_from_units(units, targets);
}

} // namespace murmo::transcription
