/*
 * Checks the log's line layout, level filtering, rotation and behaviour under threads by writing
 * through spdlog loggers and reading the files back as lines. One test sets up the process-wide
 * log with setup_logging, with the folder and the threshold taken from environment variables. The
 * rotation and threading tests build their own loggers on sinks from make_log_file_sink instead,
 * so they share nothing with that global log.
 */
#include "base/logging.h"
#include "storage/log_setup.h"
#include "storage/paths.h"
#include "support/test_support.h"

#include <spdlog/sinks/sink.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Splits at newlines and drops them. A final newline adds no empty element and an empty file gives
// an empty vector, so callers that use front() or back() need at least one line.
std::vector<std::string> lines_of(const fs::path& path) {
    std::istringstream in(test::read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::regex kLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| (DEBUG|INFO|WARNING|ERROR|CRITICAL) \| [\w.]+ \| .*$)");

TEST(LoggingTest, LevelNames) {
    // Case is ignored and short or alternative names are accepted. NOTSET opens the log fully as
    // trace, while an unknown or empty text falls back to info.
    const std::vector<std::pair<std::string, spdlog::level::level_enum>> cases = {
        {"DEBUG", spdlog::level::debug}, {"debug", spdlog::level::debug},  {"Info", spdlog::level::info},
        {"WARNING", spdlog::level::warn}, {"warn", spdlog::level::warn},   {"ERROR", spdlog::level::err},
        {"critical", spdlog::level::critical}, {"FATAL", spdlog::level::critical},
        {"NOTSET", spdlog::level::trace}, {"verbose", spdlog::level::info}, {"", spdlog::level::info},
    };
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(base::parse_log_level(text), level) << "'" << text << "'";
    }
    EXPECT_EQ(base::level_name(spdlog::level::warn), "WARNING");
    EXPECT_EQ(base::level_name(spdlog::level::critical), "CRITICAL");
}

TEST(LoggingTest, LineFormatLevelFilterAndIdempotentSetup) {
    TempDir tmp;
    // Both variables must be in place before setup_logging runs, because it takes the folder and
    // the threshold from them.
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    ScopedEnv level("MURMO_LOG_LEVEL", "warning");
    test::write_file(tmp / "murmo" / "logs" / "murmo.log", "line of an earlier run\n");

    const fs::path path = setup_logging();
    EXPECT_EQ(path, tmp / "murmo" / "logs" / "murmo.log");
    auto logger = base::get_logger("storage.test");
    logger->info("filtered out");
    logger->warn("first warning");
    EXPECT_EQ(setup_logging(), path);  // second call adds nothing
    logger->error("an error");
    base::get_logger("")->critical("from the default logger");

    // Nothing flushes explicitly before this read, so the accepted lines must have reached the
    // file as they were logged.
    const auto lines = lines_of(path);
    // The earlier line plus one warning, one error and one critical make 4. The info line is below
    // the threshold, and a sink added by the second setup would have repeated the later lines.
    ASSERT_EQ(lines.size(), 4u) << test::read_file(path);
    EXPECT_EQ(lines[0], "line of an earlier run");  // a new run appends
    EXPECT_TRUE(std::regex_match(lines[1], kLine)) << lines[1];
    EXPECT_NE(lines[1].find(" | WARNING | storage.test | first warning"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" | ERROR | storage.test | an error"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" | CRITICAL | murmo | from the default logger"), std::string::npos) << lines[3];
}

// The process-wide log is configured once per process, by the first test
// above; the file's own behaviour is tested on sinks of its own.
TEST(LoggingTest, RotatesBeforeReachingTwoMebibytesKeepingThree) {
    TempDir tmp;
    const fs::path path = tmp / "logs" / "murmo.log";
    fs::create_directories(path.parent_path());
    auto logger = std::make_shared<spdlog::logger>("storage.rotation", base::make_log_file_sink(path));
    const std::string payload(1000, 'x');
    std::size_t line_size = 0;
    for (int i = 0; i < 9000; ++i) {  // about 9 MB: four rotations and more
        logger->info("{:05d} {}", i, payload);
    }
    logger->flush();
    // Adds back the newline that lines_of drops. The counter is padded to five digits and the
    // payload is fixed, so the first line's size holds for the others: 54 characters before the
    // payload, 1000 of payload and the newline give 1055 bytes.
    line_size = lines_of(path).front().size() + 1;

    constexpr std::uintmax_t limit = 2'097'152;
    for (int n = 1; n <= 3; ++n) {
        fs::path rotated = path;
        rotated += "." + std::to_string(n);
        ASSERT_TRUE(fs::exists(rotated)) << rotated;
        const auto size = fs::file_size(rotated);
        EXPECT_LT(size, limit);
        // At 1055 bytes a line, 1987 lines take 2,096,285 bytes and one more would reach
        // 2,097,340, past the limit. A copy that could still take a line was therefore rotated too
        // early.
        EXPECT_GE(size + line_size, limit) << "rotated later than needed";
    }
    fs::path fourth = path;
    fourth += ".4";
    EXPECT_FALSE(fs::exists(fourth));
    EXPECT_LT(fs::file_size(path), limit);

    // Order is kept: the newest copy ends right before the current file begins.
    const auto current = lines_of(path);
    fs::path first = path;
    first += ".1";
    const auto previous = lines_of(first);
    // The payload holds no bar, so the last "| " is the one before the message, and the five
    // characters after it are the counter.
    const int last_previous = std::stoi(previous.back().substr(previous.back().rfind("| ") + 2, 5));
    const int first_current = std::stoi(current.front().substr(current.front().rfind("| ") + 2, 5));
    EXPECT_EQ(first_current, last_previous + 1);
}

TEST(LoggingTest, LinesOfManyThreadsNeverInterleave) {
    TempDir tmp;
    const fs::path path = tmp / "murmo.log";
    const auto sink = base::make_log_file_sink(path);
    constexpr int kThreads = 8;
    // 8 × 500 lines of 248 bytes come to 992,000 bytes, below the rotation limit, so the whole
    // count is expected in one file.
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own logger but shares the sink, so keeping lines whole is up to the
        // sink. The index is captured by value because the loop changes it.
        threads.emplace_back([t, sink] {
            auto logger = std::make_shared<spdlog::logger>("storage.thread" + std::to_string(t), sink);
            const std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) logger->info("{}", payload);
        });
    }
    for (auto& th : threads) th.join();
    sink->flush();

    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // One letter plus 199 repeats of it is the full payload of 200, so a single foreign character
    // breaks the match.
    const std::regex whole(R"(^.* \| INFO \| storage\.thread(\d) \| ([a-h])\2{199}$)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // The digit in the logger name must belong to the letter: thread 3 writes 'd', and both
        // sides give 3.
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a') << line;
    }
}

} // namespace
} // namespace murmo::storage
