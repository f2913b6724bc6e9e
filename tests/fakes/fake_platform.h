#pragma once

#include "platform/app_identity.h"
#include "platform/quit_signals.h"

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

} // namespace murmo::test
