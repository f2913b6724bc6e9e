#pragma once

#include "audio/audio_ducker.h"
#include "audio/audio_recorder.h"
#include "audio/sound_cues.h"
#include "core/dictation_views.h"
#include "core/signal_hubs.h"
#include "core/ui_state.h"
#include "desktop/clipboard_manager.h"
#include "desktop/hotkey_manager.h"
#include "desktop/startup.h"
#include "desktop/window_manager.h"
#include "platform/app_identity.h"
#include "platform/quit_signals.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "storage/settings.h"
#include "transcription/groq_corrector.h"
#include "transcription/groq_transcriber.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::core {

// Raised when the process cannot start at all (no display, for instance).
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when another MURMO already runs on the same data folder; it has been
// asked to show itself and this start ends without an error.
class AlreadyRunning : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SingleInstanceGuard;

// The single controller of the process: owns every service, wires them
// together, runs the event loop on the main thread and shuts down. Services
// that could not be created are absent and every caller checks for them.
class MurmoApp {
public:
    // What the controller takes from its surroundings; tests swap these.
    struct Environment {
        std::unique_ptr<platform::AppIdentity> app_identity = platform::make_app_identity();
        std::unique_ptr<platform::QuitSignalWatcher> quit_watcher = platform::make_quit_signal_watcher();
        // Without a migration hook of its own, the settings store runs the
        // storage security migration on these.
        storage::SettingsOptions settings_options;
        storage::SecureStore* secure_store = nullptr;  // the process-wide store when null
        storage::LocalCryptoOptions crypto;
        std::optional<std::filesystem::path> history_file;  // "history.enc" in the data folder when absent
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
        // The windows the dictation cycle shows its progress in. Absent
        // until the user interface provides them; every call checks.
        std::unique_ptr<FloatingBarView> floating_bar;
        std::unique_ptr<MainWindowView> main_window;

        // Only one MURMO per data folder; a later start asks the running one
        // to show itself and ends (AlreadyRunning).
        bool single_instance = true;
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

    // Reaction to settings saved by the user interface. No keys (or none
    // given) means a full reload.
    void on_settings_saved(const std::optional<std::vector<std::string>>& changed_keys = std::nullopt);

    // Hotkey listener callback; may run on any thread.
    void on_hotkey_event(bool pressed);

    // Dictation cycle, main thread. Also the main window's record and stop
    // requests.
    void start_recording();
    void stop_recording();
    // Slot of the hotkey hub.
    void handle_hotkey(bool pressed);
    // Slots of the dispatcher hub.
    void apply_ui_state(const QString& state, const QVariant& message);
    void on_transcription_ready(const QString& text);
    void update_audio_level();
    // Whether the last transcription thread is still working.
    bool transcription_thread_alive() const;
    // Waits for the last transcription thread, for tests and shutdown.
    void join_transcription_thread();

    void restart_hotkey_listener(const std::optional<std::string>& hotkey = std::nullopt);
    void set_hotkey_enabled(bool enabled);
    void apply_runtime_flags();
    void apply_startup_setting();
    void refresh_transcription_backend();
    void refresh_corrector();
    std::string transcription_not_ready_message() const;
    std::string effective_message_format_mode() const;

    std::string get_device_id() const;
    std::string get_app_version() const;

    // Read-only views for the rest of the application and for tests.
    storage::Settings& settings() { return *m_settings; }
    // Absent only when it could not be created.
    storage::TranscriptionHistory* history() { return m_history.get(); }
    UiDispatcher& ui_dispatcher() { return *m_ui_dispatcher; }
    HotkeySignals& hotkey_signals() { return *m_hotkey_signals; }
    UiStateController& ui_state() { return *m_ui_state; }
    desktop::ClipboardManager& clipboard() { return *m_clipboard; }
    desktop::HotkeyManager& hotkey_manager() { return *m_hotkey_manager; }
    desktop::WindowManager& window_manager() { return *m_window_manager; }
    audio::SystemAudioDucker& audio_ducker() { return *m_audio_ducker; }
    audio::SoundCues& sound_cues() { return *m_sound_cues; }
    // Absent when the audio device layer failed.
    audio::AudioRecorder* recorder() { return m_recorder.get(); }
    std::string transcription_mode() const;
    bool is_recording() const { return m_is_recording; }
    // The current direct-provider clients, or null.
    std::shared_ptr<transcription::GroqTranscriber> transcriber() const;
    std::shared_ptr<transcription::GroqCorrector> corrector() const;
    FloatingBarView* floating_bar() { return m_floating_bar.get(); }
    MainWindowView* main_window() { return m_main_window.load(); }
    bool hotkey_enabled() const { return m_hotkey_enabled; }
    bool floating_enabled() const { return m_floating_enabled; }
    bool sound_fx_enabled() const { return m_sound_fx_enabled; }
    bool duck_music_enabled() const { return m_duck_music_enabled; }
    const std::filesystem::path& root_dir() const { return m_root_dir; }
    // Whether a retry of the security migration is under way.
    bool security_retry_running() const { return m_security_retry_running.load(); }
    // Starts a retry of the security migration off the main thread unless
    // protected storage is ready or a retry already runs.
    void retry_security_migration();

private:
    void set_app_identity();
    void create_application(int& argc, char** argv);
    void connect_dispatcher();
    void log_banner();
    void do_quit();
    void shutdown_services();
    void log_goodbye();
    void create_recorder();
    void start_hotkey_listener();
    void claim_single_instance();
    bool security_ready() const;
    void schedule_security_retry();
    void on_security_retry_finished();
    void watch_saves();
    // Main thread: a save of the history ("history") or the settings
    // ("settings") failed; tells the user once and keeps retrying.
    void on_save_failed(const std::string& what, const std::string& error);
    void retry_failed_saves();
    void on_recording_limit();

    // Body of the transcription thread; `window` is the one that had the
    // focus when the recording began (0 for none).
    void transcribe_audio(const audio::Recording& audio, desktop::WindowHandle window);
    void start_transcription_thread(audio::Recording audio);
    void cleanup_streaming_uploader();
    void safe_floating_idle();
    void safe_floating_idle_after(int delay_ms);
    bool is_onboarding_active() const;
    // Idle look of a visible main window and its recording mark cleared.
    void main_window_idle();
    double now_seconds() const;

    // Slots of the hubs.
    void on_notify(const QString& title, const QString& message);
    void show_main_window();
    void open_settings();
    void open_history();
    void open_stats();

    Environment m_env;
    std::filesystem::path m_root_dir;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<SingleInstanceGuard> m_instance;
    std::unique_ptr<storage::Settings> m_settings;
    std::unique_ptr<storage::TranscriptionHistory> m_history;

    std::unique_ptr<desktop::ClipboardManager> m_clipboard;
    std::unique_ptr<desktop::WindowManager> m_window_manager;
    std::optional<desktop::WindowHandle> m_last_active_window;
    std::unique_ptr<audio::SystemAudioDucker> m_audio_ducker;
    std::unique_ptr<audio::SoundCues> m_sound_cues;
    std::unique_ptr<audio::AudioRecorder> m_recorder;
    std::unique_ptr<desktop::StartupManager> m_startup;

    std::shared_ptr<platform::HttpClient> m_http;
    std::unique_ptr<FloatingBarView> m_floating_bar;
    std::unique_ptr<MainWindowView> m_main_window_owner;
    // Read by the transcription thread, so set through an atomic.
    std::atomic<MainWindowView*> m_main_window{nullptr};

    // Runtime flags; the transcription thread reads them too.
    std::atomic<bool> m_floating_enabled{true};
    std::atomic<bool> m_sound_fx_enabled{true};
    std::atomic<bool> m_duck_music_enabled{false};
    bool m_is_recording = false;
    double m_last_toggle_time = 0.0;

    // One transcription thread at a time; `m_transcribe_alive` tells whether
    // the last one is still working.
    std::thread m_transcribe_thread;
    std::shared_ptr<std::atomic<bool>> m_transcribe_alive;

    // Declared before ui_state: the state controller's timers may still emit
    // through the dispatcher while they are being stopped.
    std::unique_ptr<UiDispatcher> m_ui_dispatcher;
    std::unique_ptr<UiStateController> m_ui_state;
    std::unique_ptr<QTimer> m_level_timer;
    std::unique_ptr<HotkeySignals> m_hotkey_signals;
    // Its listener thread emits through the hub above, so it goes first.
    std::unique_ptr<desktop::HotkeyManager> m_hotkey_manager;

    bool m_allow_local_stt = false;
    // Backend selection runs on the main thread and on the transcription
    // thread; this guards the mode and the clients it picked.
    mutable std::mutex m_backend_mutex;
    std::string m_transcription_mode = "none";
    std::shared_ptr<transcription::GroqTranscriber> m_transcriber;
    std::shared_ptr<transcription::GroqCorrector> m_corrector;
    bool m_hotkey_enabled = false;

    std::atomic<bool> m_goodbye_logged{false};

    // Retries of the security migration while protected storage is not ready.
    std::unique_ptr<QTimer> m_security_retry_timer;
    std::size_t m_security_retry_attempt = 0;
    std::atomic<bool> m_security_retry_running{false};
    std::thread m_security_retry_thread;

    // Failed saves: reported once (set on the thread that saw the failure),
    // then retried on a timer until one succeeds.
    std::atomic<bool> m_history_save_reported{false};
    std::atomic<bool> m_settings_save_reported{false};
    std::atomic<bool> m_save_retry_running{false};
    std::thread m_save_retry_thread;
    std::unique_ptr<QTimer> m_save_retry_timer;

    std::unique_ptr<QTimer> m_recording_limit_timer;
};

} // namespace murmo::core
