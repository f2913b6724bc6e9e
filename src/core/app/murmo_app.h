#pragma once

#include "audio/audio_ducker.h"
#include "audio/audio_recorder.h"
#include "audio/sound_cues.h"

#include "core/app/command_line.h"
#include "core/app/hotkey_control.h"
#include "core/app/signal_hubs.h"
#include "core/app/start_up.h"
#include "core/app/ui_shell.h"
#include "core/async/background_tasks.h"
#include "core/dictation/dictation_cycle.h"
#include "core/dictation/transcription_router.h"
#include "core/feedback/dictation_feedback.h"
#include "core/feedback/dictation_views.h"
#include "core/feedback/ui_state.h"
#include "core/feedback/window_status.h"
#include "core/services/account_actions.h"
#include "core/services/backend_clients.h"
#include "core/services/outbox_service.h"
#include "core/services/save_watch.h"
#include "core/services/speech_service.h"
#include "core/services/security_retry.h"
#include "core/services/self_update.h"
#include "core/services/upgrade_notice.h"
#include "core/services/session_flow.h"
#include "desktop/clipboard_manager.h"
#include "desktop/hotkey_manager.h"
#include "desktop/startup.h"
#include "desktop/window_manager.h"
#include "platform/app_identity.h"
#include "platform/quit_signals.h"
#include "outbox/outbox_repo.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "storage/settings.h"

#include <QApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::core {

class SingleInstanceGuard;

// The single controller of the process: creates every service, wires them
// and the views together, runs the event loop on the main thread and shuts
// down. The behaviour lives in the objects it owns: the dictation cycle, the
// transcription backend, the feedback to the views, the retries of protected
// storage and of failed saves. Services that could not be created are absent
// and every caller checks for them.
class MurmoApp {
public:
    // What the controller takes from its surroundings; tests swap these.
    struct Environment {
        std::unique_ptr<platform::AppIdentity> app_identity = platform::make_app_identity();
        std::unique_ptr<platform::QuitSignalWatcher> quit_watcher = platform::make_quit_signal_watcher();
        // Without a migration hook of its own, the settings store runs the
        // storage security migration on these.
        storage::SettingsOptions settings_options;
        // The folder of the program's ".env" and of an older version's
        // "data/config.json", read at start-up; the running executable's
        // when absent.
        std::optional<std::filesystem::path> app_dir;
        // Build-time backend values; the generated ones when absent.
        std::optional<storage::PublicConfig> public_config;
        storage::SecureStore* secure_store = nullptr;  // the process-wide store when null
        storage::LocalCryptoOptions crypto;
        std::optional<std::filesystem::path> history_file;  // "history.enc" in the data folder when absent
        // "outbox.enc" and "outbox_audio" in the data folder when absent.
        std::optional<std::filesystem::path> outbox_file;
        std::optional<std::filesystem::path> outbox_audio_dir;
        // Seconds between two looks of the outbox worker at an idle queue
        // (5 at least); MURMO_OUTBOX_POLL_SECONDS when absent, else 20.
        std::optional<int> outbox_poll_seconds;
        // The log whose last lines go with a support request; the process
        // log when absent.
        std::optional<std::filesystem::path> support_log_file;
        // The time-out of a server transcription, instead of the one that
        // grows with the recording.
        std::optional<double> server_request_timeout;
        // Waits between sign-in attempts and post-checks.
        std::chrono::milliseconds login_retry_wait{800};
        std::chrono::milliseconds post_check_retry_wait{400};
        std::optional<std::filesystem::path> root_dir;  // folder of the executable when absent

        // Desktop and audio facilities; whatever is left empty is the real
        // one of the running system.
        desktop::HotkeyManager::ListenerFactory keyboard_listener;
        std::unique_ptr<platform::WindowSystem> window_system;
        std::unique_ptr<platform::KeySynthesizer> key_synthesizer;
        std::unique_ptr<desktop::Clipboard> clipboard;
        std::unique_ptr<platform::SoundOutput> sound_output;
        std::unique_ptr<platform::AudioVolumeApi> audio_volume;
        // Called at start-up and again on a full reload while no recorder exists.
        std::function<std::unique_ptr<audio::AudioRecorder>()> recorder_factory;
        std::unique_ptr<desktop::StartupManager> startup;
        std::optional<std::filesystem::path> executable_path;  // the running executable when absent
        // Connections to the outside services; a libcurl pool when absent.
        std::shared_ptr<platform::HttpClient> http;
        // Wall-clock seconds, for the toggle debounce; the system clock when absent.
        std::function<double()> wall_clock;
        // The user interface: style sheets, the floating bar, the tray. The
        // null shell shows nothing.
        std::unique_ptr<UiShell> ui;
        // The windows the dictation cycle shows its progress in, and the
        // tray; each given here replaces the shell's. Absent ones stay
        // absent and every call checks.
        std::unique_ptr<FloatingBarView> floating_bar;
        std::unique_ptr<MainWindowView> main_window;
        std::unique_ptr<TrayView> tray;

        // Self-update. The release repository comes from MURMO_RELEASES_OWNER
        // and MURMO_RELEASES_REPO, else from the build; the API from
        // MURMO_RELEASES_API_URL, else GitHub's.
        std::optional<update::ReleaseSource> release_source;
        std::unique_ptr<platform::DesktopLauncher> launcher;  // the desktop's when absent
        std::optional<std::filesystem::path> updates_dir;     // "updates" in the data folder when absent
        std::chrono::milliseconds update_reminder_delay{6000};
        std::chrono::milliseconds update_check_delay{8000};
        // Download and install a newer version without asking;
        // MURMO_AUTO_UPDATE when absent.
        std::optional<bool> install_updates_unasked;

        // Only one MURMO per data folder; a later start asks the running one
        // to show itself (unless it is a start at sign-in) and ends
        // (AlreadyRunning).
        bool single_instance = true;
        // How this process was started: by the user, the main window shows;
        // at sign-in (autostart) it stays hidden while a tray shows the icon.
        Invocation invocation = Invocation::start;
        // A recording is stopped (and transcribed) when it reaches this length.
        std::chrono::milliseconds max_recording{std::chrono::minutes(10)};
        // While protected storage is not ready, the security migration is
        // tried again after these waits (the last one repeats), and at every
        // hotkey press.
        std::vector<std::chrono::milliseconds> security_retry_delays{
            std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8), std::chrono::seconds(15),
            std::chrono::seconds(30)};
        // A save that failed (full disk) is tried again after this wait.
        std::chrono::milliseconds save_retry_interval{std::chrono::seconds(30)};
    };

    MurmoApp(int& argc, char** argv);
    MurmoApp(int& argc, char** argv, Environment env);
    ~MurmoApp();

    MurmoApp(const MurmoApp&) = delete;
    MurmoApp& operator=(const MurmoApp&) = delete;

    // Runs until quit; returns the process exit code.
    int run();

    // A full reload: the settings file again, the backend clients rebuilt,
    // and every setting the services follow applied. A single change needs
    // no call: each service follows the settings it depends on.
    void reload_settings();
    // After a sign-in (the main window's session_changed), a sign-out or a
    // full reload.
    void account_changed();

    // Hotkey listener callback; may run on any thread.
    void on_hotkey_event(desktop::HotkeyEvent event) { m_hotkey->on_event(event); }

    void set_hotkey_enabled(bool enabled) { m_hotkey->set_enabled(enabled); }
    std::string get_device_id() const;
    std::string get_app_version() const;

    // Read-only views for the rest of the application and for tests.
    storage::Settings& settings() { return *m_settings; }
    // Absent only when it could not be created.
    storage::TranscriptionHistory* history() { return m_history.get(); }
    UiDispatcher& ui_dispatcher() { return *m_ui_dispatcher; }
    HotkeySignals& hotkey_signals() { return m_hotkey->signals(); }
    UiStateController& ui_state() { return *m_ui_state; }
    DictationCycle& dictation() { return *m_dictation; }
    TranscriptionRouter& router() { return *m_router; }
    BackendClients& clients() { return *m_clients; }
    AccountActions& account() { return *m_account; }
    SessionFlow& session() { return *m_session; }
    OutboxService& outbox_service() { return *m_outbox; }
    // Absent when it could not be opened (yet: it is tried again once
    // protected storage becomes ready).
    outbox::OutboxRepo* outbox() { return m_outbox->repo(); }
    SelfUpdate& self_update() { return *m_self_update; }
    // The forced-update check (a release check that opens the download);
    // replaceable for tests.
    void set_forced_update_check(std::function<void()> check) { m_forced_update_check = std::move(check); }
    SecurityRetry& security_retry() { return *m_security_retry; }
    desktop::ClipboardManager& clipboard() { return *m_clipboard; }
    desktop::HotkeyManager& hotkey_manager() { return m_hotkey->manager(); }
    desktop::WindowManager& window_manager() { return *m_window_manager; }
    audio::SystemAudioDucker& audio_ducker() { return *m_audio_ducker; }
    audio::SoundCues& sound_cues() { return *m_sound_cues; }
    // Absent when the audio device layer failed.
    audio::AudioRecorder* recorder() { return m_recorder.get(); }
    const RuntimeFlags& runtime_flags() const { return m_flags; }
    bool hotkey_enabled() const { return m_hotkey->enabled(); }
    const std::filesystem::path& root_dir() const { return m_root_dir; }
    // Absent when the user interface has none.
    FloatingBarView* floating_bar() { return m_floating_bar.get(); }
    // Absent until first needed (run() makes it, and shows it unless the
    // start keeps it hidden), or when the interface has none.
    MainWindowView* main_window() { return m_main_window.get(); }
    TrayView* tray() { return m_tray.get(); }

private:
    void set_app_identity();
    void create_application(int& argc, char** argv);
    void create_recorder();
    void connect_dispatcher();
    void apply_runtime_flags();
    void apply_startup_setting();
    void refresh_router();
    void create_speech_service();
    // Subscribes the reactions to the settings the services follow.
    void follow_settings();
    void hotkey_changed();
    void mode_changed();
    void on_storage_ready();
    void do_quit();
    void shutdown_services();
    void log_goodbye();
    void on_notify(const QString& title, const QString& message);
    void apply_theme(const std::string& theme);
    void create_tray();
    // The main window, created and wired on first need; null when the
    // interface has none.
    MainWindowView* get_main_window();
    MainWindowCallbacks main_window_callbacks();
    void show_main_window();
    // The window at the end of the start-up: shown, or made and kept hidden
    // after a start at sign-in while a tray shows the icon.
    void open_main_window_at_start();
    // The window, shown on `page`.
    void navigate(Page page);
    void create_outbox();
    void create_session();
    void create_self_update();
    void install_server_hooks();
    SessionCheck check_session();
    void on_session_lost();

    Environment m_env;
    std::filesystem::path m_root_dir;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<UiShell> m_ui;
    std::unique_ptr<SingleInstanceGuard> m_instance;
    std::unique_ptr<storage::Settings> m_settings;
    std::vector<storage::Subscription> m_settings_subscriptions;
    // While reload_settings() loads the file: it applies everything itself.
    bool m_reloading_settings = false;
    std::unique_ptr<storage::TranscriptionHistory> m_history;

    std::unique_ptr<desktop::ClipboardManager> m_clipboard;
    std::unique_ptr<desktop::WindowManager> m_window_manager;
    std::unique_ptr<audio::SystemAudioDucker> m_audio_ducker;
    std::unique_ptr<audio::SoundCues> m_sound_cues;
    std::unique_ptr<audio::AudioRecorder> m_recorder;
    std::unique_ptr<desktop::StartupManager> m_startup;
    std::shared_ptr<platform::HttpClient> m_http;
    std::unique_ptr<FloatingBarView> m_floating_bar;
    // The slow steps of the interface's microphone probes; it outlives the
    // windows that use them.
    std::unique_ptr<BackgroundTasks> m_microphone_tasks;
    std::unique_ptr<MainWindowView> m_main_window;
    bool m_main_window_made = false;   // the shell was asked for it
    bool m_main_window_wired = false;
    // Started at sign-in with the window hidden (open_main_window_at_start).
    bool m_started_hidden = false;
    // Its menu's action threads use the dispatcher and the self-update; it
    // is stopped and destroyed before them.
    std::unique_ptr<TrayView> m_tray;
    RuntimeFlags m_flags;

    // Declared before ui_state: the state controller's timers may still emit
    // through the dispatcher while they are being stopped.
    std::unique_ptr<UiDispatcher> m_ui_dispatcher;
    std::unique_ptr<DictationFeedback> m_feedback;
    std::unique_ptr<UiStateController> m_ui_state;
    std::unique_ptr<BackendClients> m_clients;
    // The user's own speech service and the tasks that read and store its
    // key and test it; the router reads it.
    std::unique_ptr<BackgroundTasks> m_speech_tasks;
    std::unique_ptr<SpeechService> m_speech_service;
    std::unique_ptr<TranscriptionRouter> m_router;
    std::unique_ptr<WindowStatus> m_window_status;
    // The offline queue and its worker; the queue outlives everything that
    // fills it.
    std::unique_ptr<OutboxService> m_outbox;
    std::shared_ptr<std::atomic<bool>> m_auth_recovery_needed = std::make_shared<std::atomic<bool>>(false);
    // Set by the dictation cycle while the user records or waits for a
    // dictation; the outbox worker holds back meanwhile.
    std::shared_ptr<std::atomic<bool>> m_live_dictation = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> m_forced_update_check;
    std::unique_ptr<UpgradeNotice> m_upgrade_notice;
    // Its sender thread uses everything above.
    std::unique_ptr<AccountActions> m_account;
    // Its tasks use the account actions; the windows that use it go first.
    std::unique_ptr<SessionFlow> m_session;
    std::unique_ptr<SaveWatch> m_save_watch;
    std::unique_ptr<SecurityRetry> m_security_retry;
    // Its check and download threads write the settings and emit through
    // the dispatcher.
    std::unique_ptr<SelfUpdate> m_self_update;
    std::unique_ptr<DictationCycle> m_dictation;
    std::unique_ptr<HotkeyControl> m_hotkey;
    bool m_goodbye_logged = false;
};

} // namespace murmo::core
