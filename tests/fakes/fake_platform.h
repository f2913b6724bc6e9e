#pragma once

#include "platform/app_identity.h"
#include "platform/launcher.h"
#include "platform/quit_signals.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::test {

// Records every identity the controller announces; can be told to refuse.
class FakeAppIdentity final : public platform::AppIdentity {
public:
    struct Log {
        std::vector<std::string> calls;
        bool fail = false;
    };
    explicit FakeAppIdentity(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void set_process_app_id(const std::string& app_id) override {
        m_log->calls.push_back(app_id);
        if (m_log->fail) throw std::runtime_error("shell refused");
    }

private:
    std::shared_ptr<Log> m_log;
};

// Keeps the callback so a test can deliver a "signal" from any thread.
class FakeQuitSignalWatcher final : public platform::QuitSignalWatcher {
public:
    struct Log {
        std::mutex mutex;
        Callback callback;
        int starts = 0;
        int stops = 0;
        void deliver(int signal_number) {
            Callback cb;
            {
                std::lock_guard lock(mutex);
                cb = callback;
            }
            if (cb) cb(signal_number);
        }
    };
    explicit FakeQuitSignalWatcher(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    bool start(Callback on_quit) override {
        std::lock_guard lock(m_log->mutex);
        m_log->callback = std::move(on_quit);
        ++m_log->starts;
        return true;
    }
    void stop() override {
        std::lock_guard lock(m_log->mutex);
        m_log->callback = nullptr;
        ++m_log->stops;
    }

private:
    std::shared_ptr<Log> m_log;
};

// Records what the application hands to the desktop; can be told to fail.
class FakeLauncher final : public platform::DesktopLauncher {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> urls;
        std::vector<std::filesystem::path> installers;
        bool fail = false;
    };
    explicit FakeLauncher(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    bool open_url(const std::string& url) override {
        std::lock_guard lock(m_log->mutex);
        m_log->urls.push_back(url);
        return !m_log->fail;
    }
    bool start_installer(const std::filesystem::path& installer) override {
        std::lock_guard lock(m_log->mutex);
        m_log->installers.push_back(installer);
        return !m_log->fail;
    }

private:
    std::shared_ptr<Log> m_log;
};

} // namespace murmo::test
