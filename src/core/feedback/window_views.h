#pragma once

#include "core/dictation/failure_reason.h"

#include <optional>
#include <string>
#include <string_view>

namespace murmo::core {

// The pages of the main window, as the controller and the window name them.
enum class Page { home, history, settings, stats, support, login };

// The page's name in log lines ("home", "history", ...).
std::string_view page_key(Page page);
std::optional<Page> page_from_key(std::string_view key);

// The status of dictation on the home page, and the onboarding's try of the
// hotkey while it shows. Main thread only, except is_onboarding_active(),
// which the transcription thread reads too.
class StatusView {
public:
    virtual ~StatusView() = default;

    virtual bool is_visible() const = 0;
    // Shown, but minimised: the user does not see it either.
    virtual bool is_minimized() const { return false; }
    virtual void start_recording() = 0;  // recording look
    virtual void set_ready_status() {}
    virtual void set_processing_ui() = 0;
    virtual void set_idle_ui() = 0;
    // The error look with why, in words, while the error lasts.
    virtual void set_error_status(const FailureReason& failure) = 0;
    virtual void update_transcription(const std::string& text) = 0;
    virtual void set_level(float level) = 0;  // the home page's status badge
    // The activation mode ("push_to_talk", "toggle") and the hotkey the home
    // page names.
    virtual void update_mode_info(const std::string& /*mode*/, const std::string& /*hotkey*/) {}

    virtual bool is_onboarding_active() const = 0;
    virtual void onboarding_transcription(const std::string& text) = 0;
    virtual void onboarding_error(const std::string& text) = 0;
};

// The account: the sign-in page, shown in normal state, raised and
// activated, with the reason and the e-mail to put in. Main thread only.
class AccountView {
public:
    virtual ~AccountView() = default;

    virtual void show_login(const std::string& reason, const std::string& prefill_email) = 0;
};

// An update download, as the settings page follows it; -1 is progress that
// is not known. Main thread only.
class UpdateProgressView {
public:
    virtual ~UpdateProgressView() = default;

    virtual void on_update_download_started(const std::string& /*version*/) {}
    virtual void on_update_download_progress(int /*percent*/) {}
    virtual void on_update_download_completed(const std::string& /*path*/) {}
    virtual void on_update_download_failed(const std::string& /*message*/) {}
};

// Where the window is: shown in normal state, raised and active, on the page
// it last showed or on the one asked for. Main thread only.
class NavigationView {
public:
    virtual ~NavigationView() = default;

    virtual void show_window() = 0;
    virtual void show_page(Page page) = 0;
    // Whether the window has a taskbar entry of its own.
    virtual void set_show_in_taskbar(bool /*show*/) {}
};

// The main window as the controller holds it: one object, and a view for
// each concern, each handed to the service it belongs to.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    virtual StatusView& status() = 0;
    virtual AccountView& account() = 0;
    virtual UpdateProgressView& update_progress() = 0;
    virtual NavigationView& navigation() = 0;
};

} // namespace murmo::core
