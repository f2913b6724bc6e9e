#pragma once

#include "core/dictation_views.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

// Records every call of the dictation cycle as a short line, e.g.
// "error:Nenhuma fala detectada:2000".
class FakeFloatingBar final : public core::FloatingBarView {
public:
    struct Log {
        std::vector<std::string> calls;
        std::vector<float> levels;
        State state = State::hidden;
    };
    explicit FakeFloatingBar(std::shared_ptr<Log> log) : _log(std::move(log)) {}

    void show_recording() override { _set(State::recording, "recording"); }
    void show_processing() override { _set(State::processing, "processing"); }
    void show_success(int auto_hide_ms) override { _set(State::success, "success:" + std::to_string(auto_hide_ms)); }
    void show_error(const std::string& message, int auto_hide_ms) override {
        _set(State::error, "error:" + message + ":" + std::to_string(auto_hide_ms));
    }
    void show_idle() override { _set(State::idle, "idle"); }
    void set_audio_level(float level) override { _log->levels.push_back(level); }
    State state() const override { return _log->state; }

private:
    void _set(State state, std::string call) {
        _log->state = state;
        _log->calls.push_back(std::move(call));
    }
    std::shared_ptr<Log> _log;
};

class FakeMainWindow final : public core::MainWindowView {
public:
    struct Log {
        std::vector<std::string> calls;
        bool visible = true;
        bool recording = false;
        std::atomic<bool> onboarding{false};
        int levels = 0;
    };
    explicit FakeMainWindow(std::shared_ptr<Log> log) : _log(std::move(log)) {}

    bool isVisible() const override { return _log->visible; }
    bool is_recording() const override { return _log->recording; }
    void set_recording(bool recording) override { _log->recording = recording; }
    void start_recording() override {
        _log->recording = true;
        _log->calls.emplace_back("recording");
    }
    void set_processing_ui() override { _log->calls.emplace_back("processing"); }
    void set_idle_ui() override { _log->calls.emplace_back("idle"); }
    void set_error_status(const std::string& text) override { _log->calls.push_back("error:" + text); }
    void update_transcription(const std::string& text) override { _log->calls.push_back("text:" + text); }
    void set_level(float) override { ++_log->levels; }
    bool is_onboarding_active() const override { return _log->onboarding.load(); }
    void onboarding_transcription(const std::string& text) override {
        _log->calls.push_back("onboarding_text:" + text);
    }
    void onboarding_error(const std::string& text) override { _log->calls.push_back("onboarding_error:" + text); }

private:
    std::shared_ptr<Log> _log;
};

} // namespace murmo::test
