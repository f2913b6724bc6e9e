#pragma once

#include <string>

namespace murmo::core {

// What the dictation cycle drives on the floating status bar. Main thread only.
class FloatingBarView {
public:
    enum class State { hidden, idle, recording, processing, success, error };

    virtual ~FloatingBarView() = default;

    virtual void show_recording() = 0;
    virtual void show_processing() = 0;
    // Hides itself after `auto_hide_ms` when above 0.
    virtual void show_success(int auto_hide_ms) = 0;
    // The message is only logged; the bar shows no text.
    virtual void show_error(const std::string& message, int auto_hide_ms = 2000) = 0;
    virtual void show_idle() = 0;
    // Fades the bar out.
    virtual void hide() = 0;
    virtual void set_audio_level(float level) = 0;
    virtual State state() const = 0;
};

// What the dictation cycle and the account actions drive on the main window. Main thread only,
// except is_onboarding_active(), which the transcription thread reads too.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    virtual bool is_visible() const = 0;
    // Whether the window believes a recording runs; the controller clears it
    // when a cycle ends.
    virtual bool is_recording() const = 0;
    virtual void set_recording(bool recording) = 0;

    virtual void start_recording() = 0;  // recording look
    virtual void set_ready_status() {}
    virtual void set_processing_ui() = 0;
    virtual void set_idle_ui() = 0;
    virtual void set_error_status(const std::string& text) = 0;
    virtual void update_transcription(const std::string& text) = 0;
    virtual void set_level(float level) = 0;  // the home page's status badge
    // The activation mode ("push_to_talk", "toggle") and the hotkey the home
    // page names.
    virtual void update_mode_info(const std::string& /*mode*/, const std::string& /*hotkey*/) {}
    // Whether the window has a taskbar entry of its own.
    virtual void set_show_in_taskbar(bool /*show*/) {}

    virtual bool is_onboarding_active() const = 0;
    virtual void onboarding_transcription(const std::string& text) = 0;
    virtual void onboarding_error(const std::string& text) = 0;

    // Account and update flows: shown in normal state, raised and activated.
    virtual void show_login(const std::string& reason, const std::string& prefill_email) = 0;
    virtual void show_settings_page() = 0;
    // The tray's entries: the window in normal state, raised and active, on
    // the page it last showed or on the one named ("settings", "history",
    // "stats").
    virtual void show_window() {}
    virtual void switch_page(const std::string& /*page*/) {}

    // An update download, as the settings page follows it; -1 is progress
    // that is not known.
    virtual void on_update_download_started(const std::string& /*version*/) {}
    virtual void on_update_download_progress(int /*percent*/) {}
    virtual void on_update_download_completed(const std::string& /*path*/) {}
    virtual void on_update_download_failed(const std::string& /*message*/) {}
};

} // namespace murmo::core
