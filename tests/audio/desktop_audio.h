#pragma once

// Helpers for tests against the session's real sound server (scripts/
// with-desktop: null sink "vsink", default source "vmic" hearing it).
#include "platform/env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murmo::test {

inline bool command_works(const std::string& command) {
    int status = -1;
    run_command(command + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Empty when the sound server and the tools are there, else the reason.
inline std::string missing_sound_server() {
    for (const char* tool : {"pactl", "paplay", "espeak-ng", "sox"}) {
        if (!command_works(std::string("command -v ") + tool)) return std::string(tool) + " is not installed";
    }
    if (!command_works("pactl info")) return "no PulseAudio server in this session";
    if (!command_works("pactl list short sinks | grep -q vsink")) return "the sound server has no sink vsink";
    return {};
}

#define MURMO_REQUIRE_SOUND_SERVER()                                                          \
    do {                                                                                      \
        const std::string reason = ::murmo::test::missing_sound_server();                     \
        if (!reason.empty()) {                                                                \
            if (::murmo::platform::get_env("MURMO_REQUIRE_DESKTOP") == std::string("1"))      \
                FAIL() << "sound server required: " << reason;                                \
            GTEST_SKIP() << "needs the test desktop's sound server: " << reason;              \
        }                                                                                     \
    } while (false)

// A program running in the background for the scope (another application).
class BackgroundProcess {
public:
    explicit BackgroundProcess(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) m_pid = -1;
    }
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Waits for it to end by itself.
    void wait() {
        if (m_pid <= 0) return;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A sink input as `pactl list sink-inputs` shows it.
struct SinkInput {
    int index = -1;
    long pid = 0;
    std::vector<long> volume;  // raw per channel
};

inline std::vector<SinkInput> list_sink_inputs() {
    std::vector<SinkInput> out;
    std::istringstream in(run_command("LC_ALL=C pactl list sink-inputs 2>/dev/null"));
    static const std::regex header(R"(^Sink Input #(\d+))");
    static const std::regex volume_line(R"(^\s*Volume:)");
    static const std::regex channel(R"([\w-]+:\s*(\d+)\s*/)");
    static const std::regex pid_line(R"re(application\.process\.id = "(\d+)")re");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, header)) {
            out.push_back(SinkInput{std::stoi(m[1]), 0, {}});
        } else if (!out.empty() && std::regex_search(line, volume_line) && out.back().volume.empty()) {
            for (auto it = std::sregex_iterator(line.begin(), line.end(), channel); it != std::sregex_iterator(); ++it) {
                out.back().volume.push_back(std::stol((*it)[1]));
            }
        } else if (!out.empty() && std::regex_search(line, m, pid_line)) {
            out.back().pid = std::stol(m[1]);
        }
    }
    return out;
}

inline std::optional<SinkInput> sink_input_of(long pid) {
    for (const auto& input : list_sink_inputs()) {
        if (input.pid == pid) return input;
    }
    return std::nullopt;
}

inline std::optional<SinkInput> wait_for_sink_input(long pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (auto input = sink_input_of(pid)) return input;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// The source outputs (recording streams) of a process, by index, as
// `pactl list source-outputs` shows them.
inline std::vector<int> source_outputs_of(long pid) {
    std::vector<int> out;
    std::istringstream in(run_command("LC_ALL=C pactl list source-outputs 2>/dev/null"));
    static const std::regex header(R"(^Source Output #(\d+))");
    static const std::regex pid_line(R"re(application\.process\.id = "(\d+)")re");
    std::smatch m;
    int current = -1;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, header)) {
            current = std::stoi(m[1]);
        } else if (current >= 0 && std::regex_search(line, m, pid_line) && std::stol(m[1]) == pid) {
            out.push_back(current);
        }
    }
    return out;
}

// Waits until the process records from nothing (its streams are closed on
// the server's side).
inline bool wait_until_not_recording(long pid, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!source_outputs_of(pid).empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace murmo::test
