/*
 * Wires the hotkey, recorder, transcription, history and views into one application object and
 * drives a dictation from key press to delivered text. Events from other threads reach the main
 * thread through Qt signals and queued calls. stop_recording filters the audio and starts a
 * worker, which transcribes, corrects, stores and delivers the text, then reports the outcome to
 * the UI state controller. The backend mode, transcriber and corrector are shared under
 * m_backend_mutex. Construction and teardown follow a deliberate order, since callbacks use
 * members built earlier.
 */
#include "core/murmo_app.h"

#include "core/audio_gate.h"
#include "platform/env.h"
#include "core/single_instance.h"
#include "murmo/version.h"
#include "platform/env.h"
#include "platform/process.h"
#include "base/logging.h"
#include "storage/paths.h"
#include "storage/security_migration.h"
#include "base/unicode.h"
#include "base/text.h"
#include "transcription/message_formatter.h"

#include <QIcon>

#include <algorithm>
#include <chrono>
#include <span>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() {
    // Created on first use; the language guarantees a single initialisation even when two threads
    // log for the first time together.
    static const auto logger = base::get_logger("core.app");
    return logger;
}

constexpr int kSuccessResetMs = 1200;
constexpr int kErrorResetMs = 2000;
// The watchdog ends the processing look after 15 s but does not stop the transcription thread,
// which transcription_thread_alive() tracks separately.
constexpr int kWatchdogMs = 15000;
constexpr int kLevelIntervalMs = 50;
constexpr double kToggleDebounceSeconds = 0.4;
constexpr int kErrorCharacters = 30;
constexpr int kBarIdleAfterSuccessMs = 900;
constexpr int kBarIdleAfterErrorMs = 2000;
// 200 ms longer than the hide time that the refusals in stop_recording pass to show_error.
constexpr int kBarIdleAfterRefusalMs = 2200;

// What the floating bar and the main window show of an error.
std::string cut_error(const std::string& text) {
    return base::utf8_prefix(text, kErrorCharacters);
}

// The way the log shows a transcript that was refused: quoted, with quotes
// and control characters escaped.
std::string repr_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
            // Backslashes are doubled so that a backslash followed by n in the text can be told
            // apart from an escaped line break.
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "'";
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

bool contains_key(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A graphical session is needed before the toolkit can start; saying so
// beats the toolkit's abort.
void require_display() {
#if defined(__linux__)
    // A Qt platform chosen explicitly, such as "offscreen", may need no display at all, so the
    // display variables are not consulted then.
    if (!platform::env_or_empty("QT_QPA_PLATFORM").empty()) return;
    if (platform::env_or_empty("DISPLAY").empty() && platform::env_or_empty("WAYLAND_DISPLAY").empty()) {
        throw StartupError(
            "No graphical display found: DISPLAY and WAYLAND_DISPLAY are unset. "
            "MURMO needs a desktop session (X11) to run.");
    }
#endif
}

} // namespace

MurmoApp::MurmoApp(int& argc, char** argv) : MurmoApp(argc, argv, Environment{}) {}

// The parameter is moved into m_env and the root folder is then read from the member. Members
// initialise in declaration order, so m_env has to be declared before m_root_dir.
MurmoApp::MurmoApp(int& argc, char** argv, Environment env)
    : m_env(std::move(env)),
      m_root_dir(m_env.root_dir ? *m_env.root_dir : storage::get_app_root_dir().value_or(fs::current_path())) {
    // The order matters: the identity is set before any window exists, the application object
    // precedes the timers created below, and the instance claim comes before the settings are
    // opened, so a second start gives up without touching them.
    set_app_identity();
    create_application(argc, argv);
    if (m_env.single_instance) claim_single_instance();

    // The crypto options are copied into the migration just below and into the history later, so
    // their store has to be filled in first.
    if (m_env.crypto.secure_store == nullptr) m_env.crypto.secure_store = m_env.secure_store;
    // An injected migration is kept as it is. Either way the function stays in m_env, because
    // retry_security_migration runs it again later.
    if (!m_env.settings_options.security_migration) {
        storage::SecurityMigrationOptions migration;
        migration.secure_store = m_env.secure_store;
        migration.crypto = m_env.crypto;
        m_env.settings_options.security_migration = storage::make_storage_security_migration(std::move(migration));
    }
    m_settings = std::make_unique<storage::Settings>(m_env.settings_options);
    // Storage that is not ready does not stop the start: the application runs with transcription
    // mode "none" and refuses to record until a retry succeeds.
    try {
        if (!m_settings->is_security_ready()) {
            const std::string error = m_settings->get_security_migration_error();
            log()->error("Security migration is not ready: {}", error.empty() ? "unknown" : error);
        }
    } catch (const std::exception&) {
        log()->error("Security migration status unavailable");
    }

    // Injected services are moved out of m_env here and below, with the platform's own used where
    // none was given. Later code must go through the members, not through m_env.
    m_clipboard = std::make_unique<desktop::ClipboardManager>(
        m_env.key_synthesizer ? std::move(m_env.key_synthesizer) : platform::make_key_synthesizer(),
        std::move(m_env.clipboard));
    m_hotkey_manager = std::make_unique<desktop::HotkeyManager>(m_env.keyboard_listener);
    m_window_manager = std::make_unique<desktop::WindowManager>(
        m_env.window_system ? std::move(m_env.window_system) : platform::make_window_system());
    m_last_active_window.reset();
    m_audio_ducker = std::make_unique<audio::SystemAudioDucker>(
        0.0, m_env.audio_volume ? std::move(m_env.audio_volume) : platform::make_audio_volume_api());
    m_sound_cues = std::make_unique<audio::SoundCues>(
        m_root_dir / "assets" / "sounds",
        m_env.sound_output ? std::move(m_env.sound_output) : platform::make_sound_output());
    m_startup = m_env.startup ? std::move(m_env.startup) : desktop::make_startup_manager();
    m_http = m_env.http ? m_env.http : std::shared_ptr<platform::HttpClient>(platform::make_http_client());
    m_floating_bar = std::move(m_env.floating_bar);
    m_main_window_owner = std::move(m_env.main_window);
    // Ownership stays with m_main_window_owner; this pointer is what other threads load, as
    // is_onboarding_active() does from the transcription thread.
    m_main_window.store(m_main_window_owner.get());

    // Runtime flags mirrored from the settings.
    m_floating_enabled = m_settings->get_bool("show_floating", true);
    m_sound_fx_enabled = m_settings->get_bool("dictation_fx", true);
    m_duck_music_enabled = m_settings->get_bool("mute_music", false);
    m_is_recording = false;

    // Built before the state controller, the retry threads and the quit watcher, all of which emit
    // or post through it.
    m_ui_dispatcher = std::make_unique<UiDispatcher>();
    connect_dispatcher();
    if (m_instance) {
        // The dispatcher is also the context object, so deleting it removes the connection and the
        // captured pointer is not used afterwards.
        QObject::connect(m_instance.get(), &SingleInstanceGuard::show_requested, m_ui_dispatcher.get(),
                         [dispatcher = m_ui_dispatcher.get()] { Q_EMIT dispatcher->open_main(); });
    }

    m_ui_state = std::make_unique<UiStateController>(
        [dispatcher = m_ui_dispatcher.get()](std::string_view state, const std::optional<std::string>& message) {
            Q_EMIT dispatcher->state_changed(QString::fromUtf8(state.data(), static_cast<qsizetype>(state.size())),
                                             message ? QVariant(qs(*message)) : QVariant());
        },
        kSuccessResetMs, kErrorResetMs, kWatchdogMs);

    // Ticks every 50 ms, or 20 times a second. start_recording starts it only when the floating
    // bar is enabled.
    m_level_timer = std::make_unique<QTimer>();
    m_level_timer->setInterval(kLevelIntervalMs);
    QObject::connect(m_level_timer.get(), &QTimer::timeout, m_level_timer.get(), [this] { update_audio_level(); });

    // The hub has to exist before the listener starts, because on_hotkey_event emits through it.
    m_hotkey_signals = std::make_unique<HotkeySignals>();
    QObject::connect(m_hotkey_signals.get(), &HotkeySignals::hotkey_pressed, m_hotkey_signals.get(),
                     [this](bool pressed) { handle_hotkey(pressed); });

    create_recorder();

    // Read before the first backend refresh, which considers a local key only when this is set.
    // The corrector follows the backend because it depends on the mode chosen there.
    m_allow_local_stt = platform::env_flag("MURMO_ALLOW_LOCAL_STT", false);
    m_transcription_mode = "none";
    refresh_transcription_backend();
    refresh_corrector();

    // The history is optional: if it cannot be opened the application goes on without one, and
    // later uses check the pointer for null.
    try {
        storage::HistoryOptions history;
        history.file = m_env.history_file;
        history.crypto = m_env.crypto;
        history.app_dir = m_root_dir;
        m_history = std::make_unique<storage::TranscriptionHistory>(std::move(history));
    } catch (const std::exception& e) {
        log()->error("Could not open the history\n{}", e.what());
    }

    // Has to follow the attempt to open the history, since the failure handler is attached to it
    // there.
    watch_saves();

    m_recording_limit_timer = std::make_unique<QTimer>();
    m_recording_limit_timer->setSingleShot(true);
    QObject::connect(m_recording_limit_timer.get(), &QTimer::timeout, m_recording_limit_timer.get(),
                     [this] { on_recording_limit(); });

    // Protected storage that was not ready (no Secret Service yet, a locked
    // keyring) is looked at again until it is, without a restart.
    m_security_retry_timer = std::make_unique<QTimer>();
    m_security_retry_timer->setSingleShot(true);
    QObject::connect(m_security_retry_timer.get(), &QTimer::timeout, m_security_retry_timer.get(),
                     [this] { retry_security_migration(); });
    if (!security_ready()) schedule_security_retry();

    // The key combination is set before listening begins, and listening begins after the signal
    // hub and the recorder are in place, since events may arrive as soon as the listener runs.
    m_hotkey_manager->set_hotkey(m_settings->get_string("hotkey", "ctrl+shift"));
    start_hotkey_listener();
    m_hotkey_enabled = true;

    log_banner();

    apply_runtime_flags();
    apply_startup_setting();

    // SIGINT and SIGTERM end the application through the same path as the
    // tray's quit entry.
    if (m_env.quit_watcher) {
        auto* dispatcher = m_ui_dispatcher.get();
        // The callback only logs and emits, so do_quit runs on the dispatcher's thread whichever
        // thread reports the signal.
        m_env.quit_watcher->start([dispatcher](int signal_number) {
            log()->info("Received signal {}, quitting", signal_number);
            Q_EMIT dispatcher->quit_requested();
        });
    }
}

// Tears down in dependency order: sources of new work and the worker threads first, then unsaved
// data, then the objects those threads used, and the QApplication last because the timers and
// signal hubs depend on it.
MurmoApp::~MurmoApp() {
    if (m_env.quit_watcher) {
        m_env.quit_watcher->stop();
    }
    // A transcription still talking to the provider gives up at once.
    if (m_http) m_http->shutdown();
    // Joined before the stores are flushed below, because this thread may still be adding an entry
    // to the history.
    join_transcription_thread();
    if (m_security_retry_timer) m_security_retry_timer->stop();
    // Normally the queued completion call joins this thread. That call cannot run while the
    // destructor blocks, and it is discarded with the dispatcher, so the join has to happen here.
    if (m_security_retry_thread.joinable()) m_security_retry_thread.join();
    if (m_save_retry_timer) m_save_retry_timer->stop();
    if (m_save_retry_thread.joinable()) m_save_retry_thread.join();
    // Whatever a failed save left only in memory gets a last chance.
    if (m_history && m_history->has_unsaved_changes()) m_history->flush();
    if (m_settings && m_settings->has_unsaved_changes()) m_settings->save();
    // The listener thread and the timers of the state machine stop before
    // the hubs they emit through.
    m_hotkey_manager.reset();
    // Covers exits that do not pass through do_quit while other audio is still lowered.
    if (m_audio_ducker) m_audio_ducker->restore();
    // Released only after the transcription thread was joined, since that thread asks it for the
    // sample rate.
    m_recorder.reset();
    m_ui_state.reset();
    m_level_timer.reset();
    m_hotkey_signals.reset();
    m_ui_dispatcher.reset();
    m_history.reset();
    m_settings.reset();
    m_app.reset();
}

void MurmoApp::set_app_identity() {
    // A failure here is logged and the start goes on; the identity is not required for dictation.
    try {
        if (m_env.app_identity) {
            m_env.app_identity->set_process_app_id("MURMO.App");
        }
    } catch (const std::exception& e) {
        log()->warn("Failed to set AppUserModelID\n{}", e.what());
    }
}

void MurmoApp::create_application(int& argc, char** argv) {
    require_display();
    QCoreApplication::setApplicationName(QStringLiteral("MURMO"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmo"));
    m_app = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("MURMO"));
    // Closing the window leaves the application running in the tray; it ends through do_quit
    // instead.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The first existing file wins, so app.png is used only when app.ico is missing. With neither,
    // no icon is set.
    for (const char* name : {"app.ico", "app.png"}) {
        const fs::path icon = m_root_dir / "assets" / "icons" / name;
        if (fs::exists(icon)) {
            QGuiApplication::setWindowIcon(QIcon(qs(storage::path_to_utf8(icon))));
            break;
        }
    }
}

// On failure m_recorder stays null. start_recording then reports the missing microphone, and a
// full settings reload tries to create the recorder again.
void MurmoApp::create_recorder() {
    try {
        if (m_env.recorder_factory) {
            m_recorder = m_env.recorder_factory();
        } else {
            // The rate matches the 16000 that transcribe_audio falls back to when there is no
            // recorder.
            m_recorder = std::make_unique<audio::AudioRecorder>(16000, 1);
        }
    } catch (const std::exception& e) {
        m_recorder.reset();
        log()->error("Error initializing audio recorder\n{}", e.what());
    }
}

void MurmoApp::start_hotkey_listener() {
    m_hotkey_manager->start_listening([this](bool pressed) { on_hotkey_event(pressed); });
}

// Only a confirmed other holder of the data folder stops the start. Without a data folder, or when
// the guard reports that it could not protect it, the application continues unguarded.
void MurmoApp::claim_single_instance() {
    fs::path data_dir;
    try {
        data_dir = storage::get_app_data_dir();
    } catch (const std::exception& e) {
        log()->warn("No data folder to guard against a second start: {}", e.what());
        return;
    }
    auto guard = std::make_unique<SingleInstanceGuard>(data_dir);
    switch (guard->acquire()) {
    case SingleInstanceGuard::Outcome::acquired:
        // Kept as a member so that the claim lasts; the constructor later connects its
        // show_requested signal to opening the main window.
        m_instance = std::move(guard);
        return;
    case SingleInstanceGuard::Outcome::unguarded:
        return;
    case SingleInstanceGuard::Outcome::already_running:
        break;
    }
    std::string message = "MURMO is already running for the data folder " + storage::path_to_utf8(data_dir) + "; ";
    message += guard->other_acknowledged() ? "the running one was asked to show itself."
                                           : "the running one did not answer the request to show itself.";
    // Leaves through the constructor, so the destructor does not run. Members built so far are
    // released by normal unwinding.
    throw AlreadyRunning(message);
}

bool MurmoApp::security_ready() const {
    // A status that cannot be read counts as not ready, so callers need no handling of their own.
    try {
        return m_settings->is_security_ready();
    } catch (const std::exception&) {
        return false;
    }
}

void MurmoApp::schedule_security_retry() {
    // The empty check also protects the size() - 1 below, which would wrap around to a huge index
    // on an empty list.
    if (!m_security_retry_timer || m_env.security_retry_delays.empty()) return;
    const auto& delays = m_env.security_retry_delays;
    // The last delay repeats: with three delays a, b and c, the successive waits are a, b, c, c
    // and so on.
    const auto delay = delays[std::min(m_security_retry_attempt, delays.size() - 1)];
    ++m_security_retry_attempt;
    m_security_retry_timer->start(static_cast<int>(delay.count()));
}

void MurmoApp::retry_security_migration() {
    if (security_ready() || !m_env.settings_options.security_migration) return;
    // Both the timer and start_recording can get here; the exchange lets one attempt run and turns
    // the others away.
    if (m_security_retry_running.exchange(true)) return;
    if (m_security_retry_timer) m_security_retry_timer->stop();
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier one
    // has to be joined first.
    if (m_security_retry_thread.joinable()) m_security_retry_thread.join();
    log()->info("Protected storage was not ready; trying the security migration again");
    // The credential store may take up to its deadline to answer: never on
    // the main thread.
    m_security_retry_thread = std::thread([this] {
        try {
            m_env.settings_options.security_migration(*m_settings);
        } catch (const std::exception& e) {
            log()->error("Storage security migration failed\n{}", e.what());
        }
        // Queued to the main thread, because a thread cannot join itself and the follow-up touches
        // the timer and the views.
        QMetaObject::invokeMethod(
            m_ui_dispatcher.get(), [this] { on_security_retry_finished(); }, Qt::QueuedConnection);
    });
}

void MurmoApp::on_security_retry_finished() {
    if (m_security_retry_thread.joinable()) m_security_retry_thread.join();
    m_security_retry_running = false;
    if (!security_ready()) {
        schedule_security_retry();
        return;
    }
    m_security_retry_attempt = 0;
    log()->info("Protected storage is ready; dictation is enabled");
    // While storage was not ready the mode was held at "none", so both parts are rebuilt now. The
    // corrector comes second because it reads the new mode.
    refresh_transcription_backend();
    refresh_corrector();
    // The views may still show an earlier refusal. They are set to idle only when no dictation is
    // recording or processing, so a running one keeps its look.
    if (!m_is_recording && m_ui_state->state() != UiState::processing) {
        if (m_floating_enabled && m_floating_bar) m_floating_bar->show_idle();
        main_window_idle();
    }
}

void MurmoApp::watch_saves() {
    m_save_retry_timer = std::make_unique<QTimer>();
    m_save_retry_timer->setSingleShot(true);
    QObject::connect(m_save_retry_timer.get(), &QTimer::timeout, m_save_retry_timer.get(),
                     [this] { retry_failed_saves(); });
    // Failures may be seen on any thread (the transcription thread adds to
    // the history); the first of a run is marked at once, the rest of the
    // reaction happens on the main thread.
    auto report = [this](std::atomic<bool>& reported, std::string what) {
        return [this, &reported, what = std::move(what)](const std::string& error) {
            // Ten failing saves in a row lead to one notice. The flag is cleared in
            // retry_failed_saves once nothing is left unsaved.
            if (reported.exchange(true)) return;
            QMetaObject::invokeMethod(
                m_ui_dispatcher.get(), [this, what, error] { on_save_failed(what, error); }, Qt::QueuedConnection);
        };
    };
    if (m_history) m_history->set_save_failure_handler(report(m_history_save_reported, "history"));
    m_settings->set_save_failure_handler(report(m_settings_save_reported, "settings"));
    // Saves of the start-up itself (a read-only or full data folder).
    if (m_settings->has_unsaved_changes()) report(m_settings_save_reported, "settings")("the settings file cannot be written");
}

void MurmoApp::on_save_failed(const std::string& what, const std::string& error) {
    log()->error("The {} could not be saved; it is kept in memory and saved again later: {}", what, error);
    const char* text = what == "history"
                           ? "Não foi possível salvar o histórico. Ele continua na memória e será salvo assim que "
                             "houver espaço em disco."
                           : "Não foi possível salvar as configurações. Elas continuam valendo e serão salvas "
                             "assim que possível.";
    Q_EMIT m_ui_dispatcher->notify(QStringLiteral("MURMO"), QString::fromUtf8(text));
    // A timer already running is left alone; restarting it would let a failure of the second store
    // postpone the retry of the first.
    if (m_save_retry_timer && !m_save_retry_timer->isActive()) {
        m_save_retry_timer->start(static_cast<int>(m_env.save_retry_interval.count()));
    }
}

void MurmoApp::retry_failed_saves() {
    // A call made during a pass is dropped. Nothing is lost, because the running pass restarts the
    // timer itself when changes remain unsaved.
    if (m_save_retry_running.exchange(true)) return;
    if (m_save_retry_thread.joinable()) m_save_retry_thread.join();
    // Disk work off the main thread; each store takes its own locks.
    m_save_retry_thread = std::thread([this] {
        // Each result becomes true only when this pass found unsaved changes and the save reported
        // success, so the log does not claim a save that was not needed.
        bool history_saved = false;
        bool settings_saved = false;
        if (m_history && m_history->has_unsaved_changes()) history_saved = m_history->flush();
        if (m_settings->has_unsaved_changes()) settings_saved = m_settings->save();
        QMetaObject::invokeMethod(
            m_ui_dispatcher.get(),
            [this, history_saved, settings_saved] {
                // Joined before the running flag is cleared, so the next pass finds a thread
                // object it can assign to.
                if (m_save_retry_thread.joinable()) m_save_retry_thread.join();
                m_save_retry_running = false;
                if (history_saved) log()->info("The history was saved again");
                if (settings_saved) log()->info("The settings were saved again");
                // Asked again here rather than taken from the thread's results, because new
                // changes may have failed to save since it looked.
                const bool history_pending = m_history && m_history->has_unsaved_changes();
                const bool settings_pending = m_settings->has_unsaved_changes();
                // A later failure is worth telling again once this one is over.
                if (!history_pending) m_history_save_reported = false;
                if (!settings_pending) m_settings_save_reported = false;
                if ((history_pending || settings_pending) && m_save_retry_timer) {
                    m_save_retry_timer->start(static_cast<int>(m_env.save_retry_interval.count()));
                }
            },
            Qt::QueuedConnection);
    });
}

void MurmoApp::on_recording_limit() {
    // A timeout that was already due when the recording was stopped by hand finds nothing to do.
    if (!m_is_recording) return;
    // The conversion truncates: a limit of 90 s gives 1 minute and one of 30 s gives 0, which the
    // notice below raises to 1.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(m_env.max_recording).count();
    log()->warn("Recording reached its limit of {} ms; stopping it", m_env.max_recording.count());
    Q_EMIT m_ui_dispatcher->notify(
        QStringLiteral("MURMO"),
        QString::fromUtf8("A gravação chegou ao limite de %1 minutos e foi encerrada; o que foi gravado será "
                          "transcrito.")
            .arg(std::max<long long>(1, minutes)));
    stop_recording();
}

void MurmoApp::connect_dispatcher() {
    // The dispatcher is both sender and context, so a signal emitted on a worker thread is queued
    // to the thread the dispatcher lives on. That is what lets the handlers below touch timers and
    // widgets.
    UiDispatcher* d = m_ui_dispatcher.get();
    QObject::connect(d, &UiDispatcher::state_changed, d,
                     [this](const QString& state, const QVariant& message) { apply_ui_state(state, message); });
    QObject::connect(d, &UiDispatcher::transcription_ready, d,
                     [this](const QString& text) { on_transcription_ready(text); });
    QObject::connect(d, &UiDispatcher::notify, d,
                     [this](const QString& title, const QString& message) { on_notify(title, message); });
    QObject::connect(d, &UiDispatcher::open_main, d, [this] { show_main_window(); });
    QObject::connect(d, &UiDispatcher::open_settings, d, [this] { open_settings(); });
    QObject::connect(d, &UiDispatcher::open_history, d, [this] { open_history(); });
    QObject::connect(d, &UiDispatcher::open_stats, d, [this] { open_stats(); });
    QObject::connect(d, &UiDispatcher::quit_requested, d, [this] { do_quit(); });
}

// Called after the first backend refresh, so the mode it logs is the one actually chosen.
void MurmoApp::log_banner() {
    const std::string rule(50, '=');
    log()->info(rule);
    log()->info("MURMO - Voice Transcription App");
    log()->info("Running in system tray (check near the clock)");
    const std::string language = m_settings->get_string("language", "pt");
    const std::string mode = transcription_mode();
    if (mode == "edge") {
        log()->info("Transcription: Supabase Edge (server-side)");
        log()->info("Language: {}", language);
    } else if (mode == "local_groq") {
        log()->warn("Transcription: LOCAL Groq (DEV-only)");
        log()->info("Language: {}", language);
    } else {
        log()->warn("Transcription not configured (login/Supabase required)");
    }
    log()->info("Hotkey: {}", m_settings->get_string("hotkey", "ctrl+shift"));
    log()->info("Mode: {}", m_settings->get_string("activation_mode", "push_to_talk"));
    log()->info(rule);
}

int MurmoApp::run() {
    int code = 0;
    try {
        // A missing microphone is only logged; the event loop starts regardless.
        if (m_recorder && !m_recorder->is_microphone_available()) {
            log()->error("No microphone detected");
        }
        // Fires once the loop handles its first events, so the line shows that the loop is really
        // running.
        QTimer::singleShot(0, m_app.get(), [] { log()->debug("Event loop started"); });
        code = m_app->exec();
    } catch (const std::exception& e) {
        log()->error("Exception in run()\n{}", e.what());
        code = 1;
    }
    // do_quit makes the same two calls, so after a normal quit they run twice. The goodbye line
    // has its own flag against that, and the listener and quit watcher have to accept a second
    // stop.
    shutdown_services();
    log_goodbye();
    return code;
}

void MurmoApp::do_quit() {
    shutdown_services();
    if (m_level_timer && m_level_timer->isActive()) {
        m_level_timer->stop();
    }
    // Quitting in the middle of a recording skips stop_recording, so other audio that was lowered
    // is set back here.
    if (m_audio_ducker) m_audio_ducker->restore();
    QCoreApplication::quit();
    log_goodbye();
}

// Cuts off the outside sources of events, the hotkey and the process signals, before the rest
// winds down.
void MurmoApp::shutdown_services() {
    if (m_hotkey_manager) m_hotkey_manager->stop_listening();
    if (m_env.quit_watcher) {
        m_env.quit_watcher->stop();
    }
}

void MurmoApp::log_goodbye() {
    if (!m_goodbye_logged.exchange(true)) {
        log()->info("MURMO closed. Goodbye!");
    }
}

void MurmoApp::on_settings_saved(const std::optional<std::vector<std::string>>& changed_keys) {
    // A list of changed keys refreshes only the parts those keys affect. No list, or an empty one,
    // means that anything may have changed, so the settings are loaded again and everything is
    // reapplied.
    if (changed_keys && !changed_keys->empty()) {
        const auto& keys = *changed_keys;
        if (contains_key(keys, "mute_music") || contains_key(keys, "dictation_fx") ||
            contains_key(keys, "show_floating")) {
            apply_runtime_flags();
        }
        if (contains_key(keys, "launch_login")) {
            apply_startup_setting();
        }
        if (contains_key(keys, "hotkey")) {
            restart_hotkey_listener(m_settings->get_string("hotkey", "ctrl+shift"));
        }
        // A changed session can change the transcription mode, and the corrector is built from
        // that mode, hence the order.
        if (contains_key(keys, "auth_session")) {
            refresh_transcription_backend();
            refresh_corrector();
        }
        return;
    }

    log()->info("Reloading settings...");
    m_settings->load();
    // A recorder that could not be created at start-up gets another chance here; a working one is
    // kept.
    if (!m_recorder) create_recorder();
    refresh_transcription_backend();
    refresh_corrector();
    apply_runtime_flags();
    apply_startup_setting();
    restart_hotkey_listener(m_settings->get_string("hotkey", "ctrl+shift"));
}

// May be called on the listener's thread, so it does nothing but emit. The connection brings the
// event to the main thread, where handle_hotkey can use the recording state without a lock.
void MurmoApp::on_hotkey_event(bool pressed) {
    Q_EMIT m_hotkey_signals->hotkey_pressed(pressed);
}

void MurmoApp::restart_hotkey_listener(const std::optional<std::string>& hotkey) {
    // The listener is stopped before its combination changes. It starts again only if the hotkey
    // is enabled, so saving the settings does not wake a paused listener.
    m_hotkey_manager->stop_listening();
    m_hotkey_manager->set_hotkey(hotkey ? *hotkey : m_settings->get_string("hotkey", "ctrl+shift"));
    if (m_hotkey_enabled) start_hotkey_listener();
}

void MurmoApp::set_hotkey_enabled(bool enabled) {
    if (enabled == m_hotkey_enabled) return;
    m_hotkey_enabled = enabled;
    // Stops in both directions, so enabling starts from a stopped listener. The combination is
    // then read from the settings, as it may have changed during the pause.
    m_hotkey_manager->stop_listening();
    if (enabled) {
        m_hotkey_manager->set_hotkey(m_settings->get_string("hotkey", "ctrl+shift"));
        start_hotkey_listener();
        log()->info("Hotkey listener resumed");
    } else {
        log()->info("Hotkey listener paused");
    }
}

void MurmoApp::apply_runtime_flags() {
    m_floating_enabled = m_settings->get_bool("show_floating", true);
    m_sound_fx_enabled = m_settings->get_bool("dictation_fx", true);
    m_duck_music_enabled = m_settings->get_bool("mute_music", false);
    // Switching the bar off during a recording stops the level updates at once. Switching it on
    // again does not start them; the next recording does.
    if (!m_floating_enabled && m_level_timer && m_level_timer->isActive()) {
        m_level_timer->stop();
    }
    // Restored here because stop_recording does so only while the flag is set; switching the
    // option off during a recording would otherwise leave other audio lowered.
    if (!m_duck_music_enabled && m_audio_ducker) {
        m_audio_ducker->restore();
    }
}

// Runs at every start as well as after a save, so a wanted registration is renewed with the
// current root folder and executable path. Failures are logged and do not disturb the application.
void MurmoApp::apply_startup_setting() {
    if (!m_startup) return;
    if (m_settings->get_bool("launch_login", false)) {
        try {
            const auto executable = m_env.executable_path ? m_env.executable_path : platform::executable_path();
            m_startup->enable_startup(m_root_dir, executable);
        } catch (const std::exception& e) {
            log()->warn("Failed to enable startup\n{}", e.what());
        }
    } else {
        try {
            m_startup->disable_startup();
        } catch (const std::exception& e) {
            log()->warn("Failed to disable startup\n{}", e.what());
        }
    }
}

void MurmoApp::refresh_transcription_backend() {
    bool ready = false;
    try {
        ready = m_settings->is_security_ready();
    } catch (const std::exception&) {
        ready = false;
    }
    // The key is read only when protected storage is ready and local transcription is allowed.
    // This happens before the lock is taken, so a slow read does not hold up other users of the
    // backend.
    const std::string api_key = ready && m_allow_local_stt ? m_settings->get_groq_api_key() : std::string();

    std::lock_guard lock(m_backend_mutex);
    const std::string previous = m_transcription_mode;
    if (!ready) {
        m_transcription_mode = "none";
        // A transcription already running is not cut off: transcribe_audio holds its own shared
        // pointer.
        m_transcriber.reset();
        return;
    }
    // The server path comes first once the backend clients exist; until then
    // a signed-in session is never found here.
    if (!api_key.empty()) {
        m_transcription_mode = "local_groq";
        // This method runs at the start of a recording and again before transcribing, so an
        // existing transcriber is kept while the mode stays the same.
        if (previous != "local_groq" || !m_transcriber) {
            try {
                m_transcriber = std::make_shared<transcription::GroqTranscriber>(
                    api_key, m_settings->get_string("language", "pt"),
                    m_settings->get_string("groq_stt_model", "whisper-large-v3-turbo"), m_http);
            } catch (const std::exception& e) {
                log()->error("Could not initialize the Groq transcriber\n{}", e.what());
                // The mode stays "local_groq" without a transcriber. The error then surfaces in
                // transcribe_audio, and the null pointer makes the next refresh try again.
                m_transcriber.reset();
            }
        }
        return;
    }
    m_transcription_mode = "none";
    m_transcriber.reset();
}

void MurmoApp::refresh_corrector() {
    // Built locally and stored under the lock at the end, so the worker sees either the old
    // corrector or the new one. Null means that text goes out uncorrected.
    std::shared_ptr<transcription::GroqCorrector> corrector;
    // This call locks m_backend_mutex itself, so it has to come before the lock taken at the end
    // of the method.
    const std::string mode = transcription_mode();
    const std::string api_key = m_settings->get_groq_api_key();
    if (m_settings->get_bool("gpt_correction", true) && mode == "local_groq" && !api_key.empty()) {
        const std::string model = m_settings->get_string("groq_corrector_model", "llama-3.3-70b-versatile");
        try {
            corrector = std::make_shared<transcription::GroqCorrector>(api_key, model, m_http);
            log()->info("Corrector enabled (Groq: {})", model);
        } catch (const std::exception& e) {
            log()->warn("Could not initialize corrector; disabling\n{}", e.what());
            corrector.reset();
        }
    }
    std::lock_guard lock(m_backend_mutex);
    m_corrector = std::move(corrector);
}

std::string MurmoApp::transcription_mode() const {
    std::lock_guard lock(m_backend_mutex);
    return m_transcription_mode;
}

std::shared_ptr<transcription::GroqTranscriber> MurmoApp::transcriber() const {
    // The returned copy keeps the transcriber alive after the lock is released, even if a refresh
    // replaces the member meanwhile.
    std::lock_guard lock(m_backend_mutex);
    return m_transcriber;
}

std::shared_ptr<transcription::GroqCorrector> MurmoApp::corrector() const {
    std::lock_guard lock(m_backend_mutex);
    return m_corrector;
}

// Picks the text by what stands in the way. Storage is checked first, because no backend can be
// chosen until it is ready; the configuration message is given only after that.
std::string MurmoApp::transcription_not_ready_message() const {
    try {
        if (!m_settings->is_security_ready()) {
            const std::string error = m_settings->get_security_migration_error();
            if (!error.empty()) {
                return "Migracao de seguranca pendente: " + error;
            }
            return "Migracao de seguranca pendente. Entre novamente para concluir.";
        }
    } catch (const std::exception&) {
        return "Migracao de seguranca pendente.";
    }
    return "Supabase não configurado (.env)";
}

std::string MurmoApp::effective_message_format_mode() const {
    if (!m_settings) return "balanced";
    // With correction switched off the mode is "balanced" whatever was requested, which also turns
    // off the message formatting in transcribe_audio.
    if (!m_settings->get_bool("gpt_correction", true)) return "balanced";
    const std::string requested = base::to_lower_ascii(base::trim(m_settings->get_string("message_format_mode")));
    // " Message " is accepted as "message" after trimming and lowering; an empty or unknown value
    // becomes "balanced".
    return requested == "message" ? "message" : "balanced";
}

std::string MurmoApp::get_device_id() const {
    // An id that cannot be read is returned as empty text instead of an error.
    try {
        return base::trim(m_settings->get_string("device_id"));
    } catch (const std::exception&) {
        return {};
    }
}

std::string MurmoApp::get_app_version() const {
    return base::trim(APP_VERSION);
}

double MurmoApp::now_seconds() const {
    if (m_env.wall_clock) return m_env.wall_clock();
    // Seconds as a double keep their fraction, which the 0.4 s toggle debounce depends on.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool MurmoApp::is_onboarding_active() const {
    // Also called on the transcription thread, so the pointer is loaded once and that one copy is
    // both tested and used.
    const MainWindowView* window = m_main_window.load();
    return window != nullptr && window->is_onboarding_active();
}

void MurmoApp::main_window_idle() {
    MainWindowView* window = m_main_window.load();
    if (window == nullptr) return;
    window->set_recording(false);
    if (window->is_visible()) window->set_idle_ui();
}

void MurmoApp::handle_hotkey(bool pressed) {
    // Only presses are dropped during processing. A release passes on, but with no recording
    // running it has no effect in either mode.
    if (pressed && !m_is_recording && m_ui_state->state() == UiState::processing) {
        log()->warn("Hotkey ignored: still processing previous recording");
        return;
    }
    // A value other than the two handled below leaves the hotkey without effect.
    const std::string mode = m_settings->get_string("activation_mode", "push_to_talk");
    if (mode == "push_to_talk") {
        // Repeated presses during a recording, and a release without one, match neither branch and
        // change nothing.
        if (pressed && !m_is_recording) {
            start_recording();
        } else if (!pressed && m_is_recording) {
            stop_recording();
        }
    } else if (mode == "toggle") {
        if (!pressed) return;
        const double now = now_seconds();
        // Presses at 10.0 and 10.3 toggle once, since 0.3 is below 0.4, and one at 10.5 toggles
        // again. An ignored press does not update the stored time, so the wait counts from 10.0.
        if (now - m_last_toggle_time < kToggleDebounceSeconds) return;
        m_last_toggle_time = now;
        if (m_is_recording) {
            stop_recording();
        } else {
            start_recording();
        }
    }
}

void MurmoApp::start_recording() {
    if (m_is_recording) return;
    if (m_ui_state->state() == UiState::processing) {
        log()->warn("Ainda processando, aguarde...");
        return;
    }

    // Refreshed at each start, so storage or a key that became available since the last dictation
    // is used without a restart.
    refresh_transcription_backend();
    if (transcription_mode() == "none") {
        // The user wants to dictate now: look at protected storage again
        // instead of waiting for the next scheduled try.
        if (!security_ready()) retry_security_migration();
        const std::string message = transcription_not_ready_message();
        log()->warn(message);
        if (m_floating_enabled && m_floating_bar) m_floating_bar->show_error(cut_error(message));
        main_window_idle();
        return;
    }
    if (!m_recorder) {
        log()->error("Audio recorder not initialized");
        if (m_floating_enabled && m_floating_bar) m_floating_bar->show_error("Microfone não disponível");
        return;
    }

    try {
        // Taken before the bar, the cues or the main window react, because the finished text is
        // pasted back into the window that was active at this moment.
        m_last_active_window = m_window_manager->get_active_window();
        // Set before the timers start, as update_audio_level and on_recording_limit return at once
        // while it is false.
        m_is_recording = true;
        log()->info("Starting recording");
        if (m_floating_enabled) {
            if (m_floating_bar) m_floating_bar->show_recording();
            if (!m_level_timer->isActive()) m_level_timer->start();
        }
        if (m_sound_fx_enabled) m_sound_cues->play_start();
        if (m_duck_music_enabled) m_audio_ducker->duck();
        if (MainWindowView* window = m_main_window.load(); window != nullptr && window->is_visible()) {
            window->start_recording();
        }
        cleanup_streaming_uploader();
        // Follows the visible preparations; if the device refuses, the handler below clears the
        // recording flag, shows the error and restores other audio.
        m_recorder->start_recording();
        // A stuck key must not record until memory runs out.
        if (m_env.max_recording.count() > 0) m_recording_limit_timer->start(static_cast<int>(m_env.max_recording.count()));
    } catch (const std::exception& e) {
        m_is_recording = false;
        cleanup_streaming_uploader();
        main_window_idle();
        log()->error("Error starting recording\n{}", e.what());
        if (m_floating_enabled && m_floating_bar) m_floating_bar->show_error(cut_error(e.what()));
        if (m_sound_fx_enabled) m_sound_cues->play_error();
        if (m_duck_music_enabled) m_audio_ducker->restore();
    }
}

void MurmoApp::stop_recording() {
    if (!m_is_recording) return;
    // Cleared first, so a second request from the hotkey or the limit timer returns at the top.
    m_is_recording = false;
    m_recording_limit_timer->stop();
    if (MainWindowView* window = m_main_window.load()) window->set_recording(false);

    try {
        log()->info("Stopping recording");
        if (m_sound_fx_enabled) m_sound_cues->play_stop();
        // Done before the audio is examined, so other audio comes back even when the recording is
        // refused or its transcription takes long.
        if (m_duck_music_enabled) m_audio_ducker->restore();
        if (m_level_timer->isActive()) m_level_timer->stop();

        // Without a recorder the recording is empty and takes the refusal path below.
        audio::Recording audio = m_recorder ? m_recorder->stop_recording() : audio::Recording{};
        if (audio.empty()) {
            log()->warn("No audio recorded");
            cleanup_streaming_uploader();
            // The reset sends "idle" to the views, so the error is shown after it; in the opposite
            // order the idle look would replace the message.
            m_ui_state->force_reset();
            if (m_floating_enabled && m_floating_bar) m_floating_bar->show_error("Nenhum áudio captado", 2000);
            safe_floating_idle_after(kBarIdleAfterRefusalMs);
            if (MainWindowView* window = m_main_window.load(); window != nullptr && window->is_visible()) {
                window->set_idle_ui();
            }
            if (m_sound_fx_enabled) m_sound_cues->play_error();
            if (m_duck_music_enabled) m_audio_ducker->restore();
            return;
        }

        const AudioMetrics metrics = measure_recording(audio, m_recorder->sample_rate());
        log()->info("Audio metrics: dur={:.2f}s rms={:.4f} peak={:.4f} active={:.3f}", metrics.duration, metrics.rms,
                    metrics.peak, metrics.active_ratio);
        // Refused before processing starts, so the state controller is not involved: the bar and
        // window are updated directly and nothing is sent for transcription.
        if (is_refused_by_gate(metrics)) {
            log()->warn("Audio muito curto ou silencioso (dur={:.2f}s, rms={:.4f}, peak={:.4f}, active={:.3f})",
                        metrics.duration, metrics.rms, metrics.peak, metrics.active_ratio);
            cleanup_streaming_uploader();
            if (m_floating_enabled && m_floating_bar) m_floating_bar->show_error("Nenhuma fala detectada", 2000);
            safe_floating_idle_after(kBarIdleAfterRefusalMs);
            if (MainWindowView* window = m_main_window.load(); window != nullptr && window->is_visible()) {
                window->set_idle_ui();
            }
            if (m_sound_fx_enabled) m_sound_cues->play_error();
            return;
        }

        // Has to come before the thread check below, because finish_error is ignored unless the
        // state is processing.
        m_ui_state->start_processing();
        if (MainWindowView* window = m_main_window.load(); window != nullptr && window->is_visible()) {
            window->set_processing_ui();
        }

        // The state alone cannot tell: the watchdog may have ended the previous processing phase
        // while its thread still runs. Joining that thread here would freeze the main thread, so
        // the new recording is turned away.
        if (transcription_thread_alive()) {
            cleanup_streaming_uploader();
            log()->warn("Previous transcription thread still running — skipping new transcription");
            m_ui_state->finish_error("Aguarde a transcrição anterior");
            if (m_sound_fx_enabled) m_sound_cues->play_error();
            return;
        }
        start_transcription_thread(std::move(audio));
    } catch (const std::exception& e) {
        log()->error("Error stopping recording\n{}", e.what());
        cleanup_streaming_uploader();
        m_ui_state->finish_error(cut_error(e.what()));
        if (m_sound_fx_enabled) m_sound_cues->play_error();
        if (m_duck_music_enabled) m_audio_ducker->restore();
    }
}

// Recordings stream to the server only in server mode, which brings its own
// uploader; there is none to let go of in the modes of this build.
void MurmoApp::cleanup_streaming_uploader() {}

bool MurmoApp::transcription_thread_alive() const {
    // False before the first transcription. The acquire pairs with the release store at the end of
    // the thread, so a join after a false result has next to nothing to wait for.
    return m_transcribe_alive && m_transcribe_alive->load(std::memory_order_acquire);
}

void MurmoApp::join_transcription_thread() {
    // Blocks until the thread ends; without a thread, or after an earlier join, it does nothing.
    if (m_transcribe_thread.joinable()) m_transcribe_thread.join();
}

void MurmoApp::start_transcription_thread(audio::Recording audio) {
    // The previous thread has finished (checked by the caller); reap it.
    join_transcription_thread();
    // Each thread gets its own flag through a shared pointer, so the flag stays valid for that
    // thread even after the member points to the next one.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // The window is handed over by value: a later recording may capture
    // another one while this thread still works.
    const desktop::WindowHandle window = m_last_active_window.value_or(0);
    // The recording is moved into the closure, which keeps the samples alive until the thread has
    // finished with them.
    m_transcribe_thread = std::thread([this, alive, window, audio = std::move(audio)] {
        transcribe_audio(audio, window);
        alive->store(false, std::memory_order_release);
    });
    // Stored only once the thread exists. If creating it throws, the previous flag stays and no
    // thread is wrongly taken to be running.
    m_transcribe_alive = std::move(alive);
}

// Runs on the worker thread and changes the views only through the dispatcher and the state
// controller, both of which lead back to the main thread.
void MurmoApp::transcribe_audio(const audio::Recording& audio, desktop::WindowHandle window) {
    try {
        const int sample_rate = m_recorder ? m_recorder->sample_rate() : 16000;
        // In seconds: 32000 frames at a rate of 16000 give 2.0.
        const double duration = static_cast<double>(audio.frames()) / sample_rate;
        refresh_transcription_backend();

        std::string mode;
        std::shared_ptr<transcription::GroqTranscriber> transcriber;
        std::shared_ptr<transcription::GroqCorrector> corrector;
        {
            // Copied together under one lock, so the mode and the transcriber come from the same
            // refresh. The lock is released before the slow requests to the provider.
            std::lock_guard lock(m_backend_mutex);
            mode = m_transcription_mode;
            transcriber = m_transcriber;
            corrector = m_corrector;
        }

        std::string transcript;
        if (mode == "local_groq") {
            if (!transcriber) throw std::runtime_error("Transcriber not initialized");
            transcript = transcriber->transcribe(audio, sample_rate);
        } else {
            throw std::runtime_error(transcription_not_ready_message());
        }
        // Whatever a service sends goes into the history and into another
        // program's window: no terminal escapes, carriage returns or NULs.
        transcript = base::strip_control_characters(transcript);

        // Counts characters instead of bytes: "é" takes two bytes in UTF-8 but is one code point
        // and is refused, while "ok" passes.
        if (base::utf8_to_code_points(base::trim(transcript)).size() < 2) {
            log()->warn("Empty or trivial transcription: {}", repr_text(transcript));
            m_ui_state->finish_error("Nenhuma fala detectada");
            if (m_sound_fx_enabled) m_sound_cues->play_error();
            return;
        }

        // The history receives the text as transcribed next to the corrected one. The latter stays
        // unset when correction is off, returns blank text or changes nothing.
        const std::string original = transcript;
        std::optional<std::string> corrected;
        const std::string format_mode = effective_message_format_mode();
        // The setting is read again because the corrector may have been built before correction
        // was switched off; its presence alone does not mean that it is still wanted.
        if (mode == "local_groq" && m_settings->get_bool("gpt_correction", true) && corrector) {
            std::string result = corrector->correct(transcript, m_settings->get_string("correction_style", "neutro"),
                                                    format_mode, m_settings->get_string("domain_lexicon_profile", "none"));
            result = base::strip_control_characters(result);
            if (!base::trim(result).empty() && result != transcript) {
                corrected = result;
                transcript = std::move(result);
            }
        }

        if (format_mode == "message") {
            transcript = transcription::format_message_blocks(
                transcript, std::span<const float>(audio.samples.data(), audio.samples.size()), sample_rate);
            // A corrected entry is stored the way it was delivered. Formatting on its own does not
            // count as a correction.
            if (corrected) corrected = transcript;
        }

        // Read once, so storing and delivering follow the same answer even if onboarding ends in
        // between.
        const bool onboarding = is_onboarding_active();
        // Set when this entry is the first the history could not write: the
        // text is still delivered, and the user is told it was not kept.
        bool history_newly_failed = false;
        if (!onboarding) {
            if (m_history) {
                // Read before the entry is added, because a failing save sets the flag at once.
                // False before and true after means that this run of failures has just begun.
                const bool already_reported = m_history_save_reported.load();
                // The text still reaches the user when the history cannot keep it.
                try {
                    m_history->add(original, corrected, duration, std::nullopt);
                } catch (const std::exception& e) {
                    log()->error("Could not add the transcription to the history\n{}", e.what());
                }
                history_newly_failed = !already_reported && m_history_save_reported.load();
            }
        }

        // During onboarding this is the only delivery, since the history, the paste and the
        // clipboard copy are all skipped.
        Q_EMIT m_ui_dispatcher->transcription_ready(qs(transcript));

        if (!onboarding) {
            if (m_settings->get_bool("auto_paste", true)) {
                // Zero stands for no captured window, as start_transcription_thread passes it; the
                // text then goes to whichever field is active now.
                if (window != 0) m_window_manager->set_foreground_window(window);
                m_clipboard->paste_to_active_field(transcript);
            } else {
                m_clipboard->copy_to_clipboard(transcript);
            }
        }

        if (history_newly_failed) {
            m_ui_state->finish_error("Histórico não foi salvo");
        } else {
            m_ui_state->finish_success();
        }
        log()->info("Transcription complete");
        log()->debug("Result: {}", transcript);
    } catch (const std::exception& e) {
        // An exception leaving a thread's function terminates the program, so standard exceptions
        // end here. Finishing with an error also ends the processing look without waiting for the
        // watchdog.
        log()->error("Error during transcription\n{}", e.what());
        if (m_sound_fx_enabled) m_sound_cues->play_error();
        m_ui_state->finish_error(cut_error(e.what()));
    }
}

void MurmoApp::safe_floating_idle() {
    if (!m_floating_enabled || !m_floating_bar) return;
    const auto state = m_floating_bar->state();
    // Only a result look is replaced. A timer left over from an earlier dictation thus does not
    // disturb a bar that shows recording or processing again.
    if (state == FloatingBarView::State::success || state == FloatingBarView::State::error) {
        m_floating_bar->show_idle();
    }
}

void MurmoApp::safe_floating_idle_after(int delay_ms) {
    // With the dispatcher as context, a pending call is dropped when the destructor deletes it and
    // does not reach a partly destroyed object.
    QTimer::singleShot(delay_ms, m_ui_dispatcher.get(), [this] { safe_floating_idle(); });
}

void MurmoApp::apply_ui_state(const QString& state, const QVariant& message) {
    MainWindowView* window = m_main_window.load();
    const bool floating = m_floating_enabled && m_floating_bar;
    if (state == QLatin1String("processing")) {
        if (floating) m_floating_bar->show_processing();
        if (window != nullptr && window->is_visible()) window->set_processing_ui();
    } else if (state == QLatin1String("done")) {
        if (floating) {
            // Zero disables the bar's own hiding; the call below returns it to idle after 900 ms.
            m_floating_bar->show_success(0);
            safe_floating_idle_after(kBarIdleAfterSuccessMs);
        }
        main_window_idle();
    } else if (state == QLatin1String("error")) {
        // A null variant means that no message was given. It ends up like an empty message, as
        // "Erro" on the views.
        const std::string given = message.isNull() ? std::string() : message.toString().toStdString();
        const std::string text = cut_error(given.empty() ? std::string("Erro") : given);
        if (floating) {
            m_floating_bar->show_error(text, 0);
            safe_floating_idle_after(kBarIdleAfterErrorMs);
        }
        if (window != nullptr) {
            window->set_recording(false);
            if (window->is_visible()) window->set_error_status(text);
            // Independent of visibility, so a visible window in onboarding receives both the
            // status text and this call.
            if (window->is_onboarding_active()) window->onboarding_error(text);
        }
    } else if (state == QLatin1String("idle")) {
        if (floating) m_floating_bar->show_idle();
        main_window_idle();
    }
}

void MurmoApp::on_transcription_ready(const QString& text) {
    MainWindowView* window = m_main_window.load();
    if (window == nullptr) return;
    const std::string value = text.toStdString();
    // The two checks are independent: a visible window in onboarding gets the text both as its
    // transcription and as the onboarding result.
    if (window->is_visible()) window->update_transcription(value);
    if (window->is_onboarding_active()) window->onboarding_transcription(value);
}

void MurmoApp::update_audio_level() {
    // A tick that was already due when the recording ended is ignored, so no stale level reaches
    // the views.
    if (!m_is_recording || !m_recorder) return;
    const float level = m_recorder->get_level();
    if (m_floating_enabled && m_floating_bar) m_floating_bar->set_audio_level(level);
    if (MainWindowView* window = m_main_window.load(); window != nullptr && window->is_visible()) {
        window->set_level(level);
    }
}

void MurmoApp::on_notify(const QString& title, const QString& message) {
    // An empty title is logged as "MURMO".
    log()->info("{}: {}", title.isEmpty() ? std::string("MURMO") : title.toStdString(), message.toStdString());
}

void MurmoApp::show_main_window() {}
void MurmoApp::open_settings() {}
void MurmoApp::open_history() {}
void MurmoApp::open_stats() {}

} // namespace murmo::core
