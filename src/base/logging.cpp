#include "base/logging.h"


#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace murmo::base {

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLogBytes = 2'097'152;
constexpr int kBackupCount = 3;
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S | %* | %n | %v";

// Writes the level as its full upper-case name (WARNING, not warn).
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelNameFlag>('*').set_pattern(kPattern);
    return formatter;
}

// Appends to the log and rotates by size: before a line that would bring the
// file to the limit or beyond, murmo.log.2 becomes .3, .1 becomes .2, the
// current file becomes .1 and a fresh file is begun.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws when the file cannot be opened.
    RotatingFileSink(fs::path path, std::size_t max_bytes, int backups)
        : m_path(std::move(path)), m_max_bytes(max_bytes), m_backups(backups) {
        open(/*truncate=*/false);
    }

    const fs::path& path() const { return m_path; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (m_size > 0 && m_size + line.size() >= m_max_bytes) {
            rotate();
        }
        m_file.write(line);
        m_size += line.size();
    }

    void flush_() override { m_file.flush(); }

private:
    fs::path numbered(int n) const {
        fs::path p = m_path;
        p += ".";
        p += std::to_string(n);
        return p;
    }

    void rotate() {
        m_file.close();
        std::error_code ec;
        fs::remove(numbered(m_backups), ec);
        for (int i = m_backups - 1; i >= 1; --i) {
            if (fs::exists(numbered(i), ec)) {
                fs::rename(numbered(i), numbered(i + 1), ec);
            }
        }
        fs::rename(m_path, numbered(1), ec);
        // If the rename failed (file held open elsewhere) we keep appending to
        // the same file rather than losing lines.
        open(/*truncate=*/ec ? false : true);
    }

    // The log says what the user did and dictated: owner-only, like every
    // other file in the data folder.
    void open(bool truncate) {
        m_file.open(m_path.string(), truncate);
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        m_size = m_file.size();
    }

    fs::path m_path;
    std::size_t m_max_bytes;
    int m_backups;
    spdlog::details::file_helper m_file;
    std::size_t m_size = 0;
};

struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> root = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::level::level_enum level = spdlog::level::info;
    std::optional<fs::path> configured_path;  // the marker: set once configured
    std::optional<std::string> file_problem;  // why there is no log file, when there is none
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: loggers outlive static teardown
    return *s;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

} // namespace

spdlog::level::level_enum parse_log_level(std::string_view text) {
    const std::string name = upper(text);
    if (name == "DEBUG") return spdlog::level::debug;
    if (name == "INFO") return spdlog::level::info;
    if (name == "WARNING" || name == "WARN") return spdlog::level::warn;
    if (name == "ERROR") return spdlog::level::err;
    if (name == "CRITICAL" || name == "FATAL") return spdlog::level::critical;
    if (name == "NOTSET") return spdlog::level::trace;
    return spdlog::level::info;
}

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

fs::path setup_logging(const LogSetup& setup) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.configured_path) {
        return *s.configured_path;
    }

    s.level = parse_log_level(setup.level);

    // A log file that cannot be had (a read-only or missing data folder)
    // leaves the log on standard output; it never stops the program.
    fs::path log_path;
    std::vector<spdlog::sink_ptr> sinks;
    try {
        if (!setup.prepare_file) throw std::runtime_error("no log file configured");
        log_path = setup.prepare_file();
        std::error_code ec;
        fs::permissions(log_path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        sinks.push_back(std::make_shared<RotatingFileSink>(log_path, kMaxLogBytes, kBackupCount));
    } catch (const std::exception& e) {
        s.file_problem = e.what();
        try {
            if (setup.intended_file) log_path = setup.intended_file();
        } catch (const std::exception&) {
            // Where it would have been is not known either: none is named.
            log_path.clear();
        }
    }
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    for (const spdlog::sink_ptr& sink : sinks) {
        sink->set_formatter(make_formatter());
        sink->set_level(s.level);
        s.root->add_sink(sink);
    }
    s.root->set_level(s.level);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(s.level); });

    s.configured_path = log_path;
    return log_path;
}

std::optional<fs::path> log_file_path() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.configured_path || s.file_problem) return std::nullopt;
    return s.configured_path;
}

std::optional<std::string> log_file_problem() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.file_problem;
}

std::shared_ptr<spdlog::sinks::sink> make_log_file_sink(const fs::path& path, std::size_t max_bytes, int backups) {
    auto sink = std::make_shared<RotatingFileSink>(path, max_bytes, backups);
    sink->set_formatter(make_formatter());
    return sink;
}

void add_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    sink->set_formatter(make_formatter());
    state().root->add_sink(sink);
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    state().root->remove_sink(sink);
}

std::shared_ptr<spdlog::logger> get_logger(std::string_view name) {
    const std::string logger_name = name.empty() ? std::string("murmo") : std::string(name);
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (auto existing = spdlog::get(logger_name)) {
        return existing;
    }
    auto logger = std::make_shared<spdlog::logger>(logger_name, s.root);
    logger->set_level(s.level);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace murmo::base
