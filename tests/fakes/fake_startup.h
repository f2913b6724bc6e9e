#pragma once

#include "desktop/startup.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::test {

// Remembers what the controller asked of the launch-at-sign-in entry.
class FakeStartupManager final : public desktop::StartupManager {
public:
    struct Log {
        bool enabled = false;
        std::vector<std::string> calls;  // "enable <root> <exe>" / "disable"
        bool fail = false;
    };
    explicit FakeStartupManager(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    bool is_startup_enabled() override { return m_log->enabled; }
    void enable_startup(const std::filesystem::path& root_dir,
                        const std::optional<std::filesystem::path>& executable_path) override {
        m_log->calls.push_back("enable " + root_dir.string() + " " +
                              (executable_path ? executable_path->string() : std::string("-")));
        if (m_log->fail) throw std::runtime_error("read-only folder");
        m_log->enabled = true;
    }
    void disable_startup() override {
        m_log->calls.push_back("disable");
        if (m_log->fail) throw std::runtime_error("read-only folder");
        m_log->enabled = false;
    }

private:
    std::shared_ptr<Log> m_log;
};

} // namespace murmo::test
