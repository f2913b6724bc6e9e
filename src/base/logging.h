#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::base {

// Where the process-wide log goes and how much of it.
struct LogSetup {
    // Makes the file's folder and returns the file to write to; throws when
    // there is none to be had.
    std::function<std::filesystem::path()> prepare_file;
    // Where the file would have been, for the caller to show when
    // prepare_file failed; may throw too.
    std::function<std::filesystem::path()> intended_file;
    // DEBUG, INFO, WARNING, ... (see parse_log_level).
    std::string level = "INFO";
};

// Configures the process-wide log once: a size-rotated file plus a copy of
// every line on standard output. A second call adds nothing and returns the
// same path. Never throws: when the file cannot be opened the log goes to
// standard output alone (see log_file_problem).
std::filesystem::path setup_logging(const LogSetup& setup);

// The file setup_logging() writes to; nothing before it ran or without a file.
std::optional<std::filesystem::path> log_file_path();

// Why setup_logging() writes no log file, or nothing when it does.
std::optional<std::string> log_file_problem();

// The named logger; an empty name gives "murmo". Loggers obtained before
// setup_logging() write nowhere until it runs, then reach both outputs.
std::shared_ptr<spdlog::logger> get_logger(std::string_view name = {});

// A component's name as a template argument: component_logger<"storage.settings">.
template <std::size_t N>
struct LoggerName {
    // NOLINTNEXTLINE(google-explicit-constructor): made from the literal in the template argument
    constexpr LoggerName(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
    char text[N] = {};
};

// The named logger, looked up once. A source file keeps its component's as
//   constexpr auto log = &base::component_logger<"storage.settings">;
// and writes log()->info(...).
template <LoggerName Name>
const std::shared_ptr<spdlog::logger>& component_logger() {
    static const std::shared_ptr<spdlog::logger> logger = get_logger(Name.view());
    return logger;
}

// The text of the exception being handled, for a log line; call it only
// inside a catch block. "unknown exception" for one that is no std::exception.
std::string current_exception_text();

// The log file's sink, formatted like the log: appends to `path` (readable
// by its owner alone) and, before a line that would bring the file to
// `max_bytes`, keeps it as "<path>.1" (older copies move up to `backups`).
// Throws when the file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> make_log_file_sink(const std::filesystem::path& path,
                                                         std::size_t max_bytes = 2'097'152, int backups = 3);

// Every line of every logger also reaches `sink`, formatted as in the log
// file, until it is removed again (log observers, e.g. the tests').
void add_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// MURMO_LOG_LEVEL value to level: DEBUG, INFO, WARNING/WARN, ERROR,
// CRITICAL/FATAL, NOTSET in any letter case; anything else is INFO.
spdlog::level::level_enum parse_log_level(std::string_view text);

// The name written in a log line for a level ("DEBUG", "INFO", "WARNING", ...).
std::string_view level_name(spdlog::level::level_enum level);

} // namespace murmo::base
