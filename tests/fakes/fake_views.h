#pragma once

#include "core/app/ui_shell.h"
#include "core/feedback/dictation_views.h"
#include "core/feedback/window_views.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

// Records every call of the dictation cycle as a short line, e.g.
// "error:Nenhuma fala detectada:2000", and the kind of each error.
class FakeFloatingBar final : public core::FloatingBarView {
public:
    struct Log {
        std::vector<std::string> calls;
        std::vector<core::FailureKind> failures;
        std::vector<float> levels;
        State state = State::hidden;
    };
    explicit FakeFloatingBar(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void show_recording() override { set(State::recording, "recording"); }
    void show_processing() override { set(State::processing, "processing"); }
    void show_success(int auto_hide_ms) override { set(State::success, "success:" + std::to_string(auto_hide_ms)); }
    void show_error(const core::FailureReason& failure, int auto_hide_ms) override {
        m_log->failures.push_back(failure.kind);
        set(State::error, "error:" + failure.text + ":" + std::to_string(auto_hide_ms));
    }
    void show_idle() override { set(State::idle, "idle"); }
    void hide() override { set(State::hidden, "hide"); }
    void set_audio_level(float level) override { m_log->levels.push_back(level); }
    State state() const override { return m_log->state; }

private:
    void set(State state, std::string call) {
        m_log->state = state;
        m_log->calls.push_back(std::move(call));
    }
    std::shared_ptr<Log> m_log;
};

class FakeMainWindow final : public core::MainWindowView,
                             public core::StatusView,
                             public core::AccountView,
                             public core::UpdateProgressView,
                             public core::NavigationView {
public:
    struct Log {
        std::vector<std::string> calls;
        bool visible = true;
        bool minimized = false;
        std::atomic<bool> onboarding{false};
        int levels = 0;
        // The status and the window's settings the controller refreshes
        // after a sign-in and a reload: "ready", "mode:<mode>|<hotkey>",
        // "taskbar:<0|1>".
        std::vector<std::string> refreshes;
    };
    explicit FakeMainWindow(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    core::StatusView& status() override { return *this; }
    core::AccountView& account() override { return *this; }
    core::UpdateProgressView& update_progress() override { return *this; }
    core::NavigationView& navigation() override { return *this; }

    bool is_visible() const override { return m_log->visible; }
    bool is_minimized() const override { return m_log->minimized; }
    void start_recording() override { m_log->calls.emplace_back("recording"); }
    void set_processing_ui() override { m_log->calls.emplace_back("processing"); }
    void set_ready_status() override { m_log->refreshes.emplace_back("ready"); }
    void update_mode_info(const std::string& mode, const std::string& hotkey) override {
        m_log->refreshes.push_back("mode:" + mode + "|" + hotkey);
    }
    void set_show_in_taskbar(bool show) override { m_log->refreshes.push_back(show ? "taskbar:1" : "taskbar:0"); }
    void set_idle_ui() override { m_log->calls.emplace_back("idle"); }
    void set_error_status(const core::FailureReason& failure) override {
        m_log->calls.push_back("error:" + failure.text);
    }
    void update_transcription(const std::string& text) override { m_log->calls.push_back("text:" + text); }
    void set_level(float) override { ++m_log->levels; }
    bool is_onboarding_active() const override { return m_log->onboarding.load(); }
    void onboarding_transcription(const std::string& text) override {
        m_log->calls.push_back("onboarding_text:" + text);
    }
    void onboarding_error(const std::string& text) override { m_log->calls.push_back("onboarding_error:" + text); }
    void show_login(const std::string& reason, const std::string& prefill_email) override {
        m_log->calls.push_back("login:" + reason + "|" + prefill_email);
    }
    void show_window() override { m_log->calls.emplace_back("show"); }
    void show_page(core::Page page) override { m_log->calls.push_back("page:" + std::string(core::page_key(page))); }

private:
    std::shared_ptr<Log> m_log;
};

// Records the controller's use of the tray; the test plays the menu by
// calling the callbacks it was given.
class FakeTray final : public core::TrayView {
public:
    struct Log {
        std::mutex mutex;
        core::TrayCallbacks callbacks;
        std::vector<std::string> calls;
        bool running = false;
        bool host = true;  // the desktop has a tray to show the icon in
    };
    explicit FakeTray(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void set_callbacks(core::TrayCallbacks callbacks) override {
        std::lock_guard lock(m_log->mutex);
        m_log->callbacks = std::move(callbacks);
        m_log->calls.emplace_back("callbacks");
    }
    void start() override { record("start", true); }
    void stop() override { record("stop", false); }
    bool is_running() const override { return m_log->running; }
    bool shows_icon() const override { return m_log->running && m_log->host; }
    void show_notification(const std::string& title, const std::string& message) override {
        std::lock_guard lock(m_log->mutex);
        m_log->calls.push_back("notify:" + title + "|" + message);
    }

private:
    void record(const char* call, bool running) {
        std::lock_guard lock(m_log->mutex);
        m_log->running = running;
        m_log->calls.emplace_back(call);
    }
    std::shared_ptr<Log> m_log;
};

} // namespace murmo::test
