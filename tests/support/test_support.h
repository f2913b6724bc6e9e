/*
 * Gives tests throwaway folders, temporary environment changes, hexadecimal text, whole-file
 * reading and writing, and shell commands. The two classes work by scope: the constructor makes
 * the change and the destructor undoes it, also when a failed assertion returns early. The free
 * functions keep no state between calls. The environment belongs to the whole process, so scopes
 * that touch the same variable must nest and end in reverse order.
 */
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "base/read_file.h"
#include "platform/env.h"

namespace murmo::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("murmo-test-" + std::to_string(rd()) + std::to_string(rd()));
            // create_directory returns false when the name is taken, so the loop draws another;
            // other failures throw.
            if (std::filesystem::create_directory(m_path)) break;
        }
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
        // Read before the change; no value means the variable was unset, and the destructor then
        // unsets it again.
        m_old = platform::get_env(m_name);
        if (value) {
            platform::set_env(m_name, *value, true);
        } else {
            platform::unset_env(m_name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            platform::set_env(m_name, *m_old, true);
        } else {
            platform::unset_env(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Bytes as lower-case hexadecimal and back.
inline std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that 0xAF shifts to 10 and gives "af"; a negative char would index before the
    // table.
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string unhex(std::string_view text) {
    std::string out;
    // Takes whole pairs: "4a4" gives one byte, 0x4a, and the last digit is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) { return base::read_file(path).value_or(""); }

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a shell command and returns what it printed on standard output;
// `status` receives its wait status.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // The loop has read to the end of the output by now; closing earlier could break the command's
    // pipe and change its status.
    const int rc = pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

} // namespace murmo::test
