#pragma once

#include "core/feedback/dictation_views.h"
#include "core/feedback/window_views.h"
#include "core/services/account_actions.h"
#include "storage/history.h"
#include "storage/settings.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::core {

class MicrophoneProbe;  // core/services/microphone_probe.h
class SessionFlow;
class SpeechService;  // core/services/speech_service.h

// The actions of the tray menu. Any may be empty: its entry then does nothing.
struct TrayCallbacks {
    std::function<void()> on_click;  // "open"; falls back to on_settings
    std::function<void()> on_settings;
    std::function<void()> on_history;
    std::function<void()> on_stats;
    std::function<void()> on_update;
    std::function<void()> on_quit;
};

// The icon in the notification area, its menu and its notifications. Lives
// on the main thread; the menu's actions run on threads of their own, so
// they must reach widgets through the dispatcher.
class TrayView {
public:
    virtual ~TrayView() = default;

    // Replaces all actions at once.
    virtual void set_callbacks(TrayCallbacks callbacks) = 0;
    // Shows the icon; nothing when it already shows.
    virtual void start() = 0;
    // Removes the icon; harmless when repeated.
    virtual void stop() = 0;
    virtual bool is_running() const = 0;
    // Whether a notification area shows the icon now: false before start(),
    // after stop() and while the desktop has no tray.
    virtual bool shows_icon() const { return is_running(); }
    virtual void show_notification(const std::string& title, const std::string& message) = 0;
};

// What the main window asks of the controller. Each may be empty. Unless
// stated otherwise they are called on the main thread.
struct MainWindowCallbacks {
    // The record button: start or stop a recording, and whether one runs
    // (the dictation cycle knows; the window keeps no copy).
    std::function<void()> on_record;
    std::function<void()> on_stop;
    std::function<bool()> is_recording;
    // Worker thread: sends a support request.
    std::function<SupportTicketOutcome(const SupportTicketRequest& request)> submit_support;
    // The settings page's update buttons: a forced check that opens nothing,
    // the update menu's action, the download and the installer. Each starts
    // its work in the background and returns at once.
    std::function<void()> update_check;
    std::function<void()> update_open;
    std::function<void()> update_download;
    std::function<void()> update_install;
    std::function<void(bool enabled)> hotkey_enabled;
    // The user left the first-run onboarding without finishing it.
    std::function<void()> quit;
};

// What the main window is built with; everything outlives it.
struct MainWindowContext {
    storage::Settings* settings = nullptr;
    storage::TranscriptionHistory* history = nullptr;  // null: an empty history
    std::filesystem::path root_dir;                    // the application folder
    // Replaces the application-wide style sheet.
    std::function<void(const std::string& theme)> apply_theme;
    // Sign-in, sign-out, password reset and the look at the stored session
    // at start-up; null: no session is ever found and no sign-in is made.
    SessionFlow* session = nullptr;
    // The user's own speech-to-text service; null: none can be set up.
    SpeechService* speech_service = nullptr;
    // Whether a MURMO account can be used at all (a backend is configured).
    bool accounts_available = true;
    // A microphone of the interface's own, one for each use (the first run's
    // look at the input, the microphone test); empty: none.
    std::function<std::unique_ptr<MicrophoneProbe>()> microphone_probe;
    MainWindowCallbacks callbacks;
    // Started at sign-in, the window stays hidden until it is asked for: the
    // start-up decision shows it for the first-run onboarding only, and a
    // sign-in it needs waits on the login page.
    bool started_hidden = false;
};

// What the user interface gives the controller. Called on the main thread
// once the Qt application exists; the null default shows nothing.
class UiShell {
public:
    virtual ~UiShell() = default;

    // Fonts and other process-wide resources of the interface.
    virtual void application_created(const std::filesystem::path& /*root_dir*/) {}
    // The application-wide style sheet of a theme by its name.
    virtual QString stylesheet(const std::string& /*theme*/) { return {}; }
    virtual std::unique_ptr<FloatingBarView> make_floating_bar() { return nullptr; }
    virtual std::unique_ptr<TrayView> make_tray(const std::filesystem::path& /*icon_path*/) { return nullptr; }
    // Created hidden, on first need.
    virtual std::unique_ptr<MainWindowView> make_main_window(MainWindowContext /*context*/) { return nullptr; }
};

} // namespace murmo::core
