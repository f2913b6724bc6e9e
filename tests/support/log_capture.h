/*
 * Gives tests two ways to read log output from memory, each through a spdlog sink attached in the
 * constructor and detached in the destructor. LogCapture hooks one logger and keeps separate lines
 * without timestamps, while ProcessLogCapture registers through the base logging functions and
 * keeps one running formatted text. Logging calls fill the sink and readers take copies under the
 * sink's own mutex, so a result doesn't grow after it is returned.
 */
#pragma once

#include "base/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

// Collects the lines one named logger writes while it lives, as
// "LEVEL message", with the logger opened to every level meanwhile.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name)
        : m_logger(base::get_logger(logger_name)), m_sink(std::make_shared<Sink>()) {
        // The old level must be read before it is overwritten, since the destructor puts it back.
        // Captures nested on one logger should therefore end in reverse order, or the last one
        // restores trace.
        m_old_level = m_logger->level();
        m_logger->set_level(spdlog::level::trace);
        m_logger->sinks().push_back(m_sink);
    }
    ~LogCapture() {
        auto& sinks = m_logger->sinks();
        // Matches by pointer, so the logger's other sinks stay attached.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
        m_logger->set_level(m_old_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_sink->lines_mutex);
        return m_sink->lines;
    }
    // Lines that start with `prefix` ("WARNING Not recording").
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix without scanning the line.
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool any_starts_with(const std::string& prefix) const { return !matching(prefix).empty(); }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the mutex base_sink holds around sink_it_, and mutable so that const
        // readers can lock it.
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line(base::level_name(msg.level));
            line += ' ';
            // The payload is a view with a length and need not end in a zero byte, hence the
            // explicit size.
            line.append(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };

    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_old_level;
};

// Collects every line of every logger while it lives, formatted as in the
// log file, so a test reads what it caused without the shared file.
class ProcessLogCapture {
public:
    ProcessLogCapture() : m_sink(std::make_shared<Sink>()) { base::add_log_sink(m_sink); }
    ~ProcessLogCapture() { base::remove_log_sink(m_sink); }
    ProcessLogCapture(const ProcessLogCapture&) = delete;
    ProcessLogCapture& operator=(const ProcessLogCapture&) = delete;

    std::string text() const {
        std::lock_guard lock(m_sink->text_mutex);
        return m_sink->text;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex text_mutex;
        std::string text;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            // Uses the formatter inherited from base_sink, so the text follows the pattern set on
            // this sink.
            formatter_->format(msg, formatted);
            std::lock_guard lock(text_mutex);
            text.append(formatted.data(), formatted.size());
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> m_sink;
};

} // namespace murmo::test
