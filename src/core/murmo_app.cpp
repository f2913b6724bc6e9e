#include "core/murmo_app.h"

#include "core/audio_gate.h"
#include "core/env_flag.h"
#include "core/single_instance.h"
#include "murmo/version.h"
#include "platform/env.h"
#include "platform/process.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/security_migration.h"
#include "platform/unicode.h"
#include "storage/text.h"
#include "transcription/message_formatter.h"

#include <QIcon>

#include <algorithm>
#include <chrono>
#include <span>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("core.app");
    return logger;
}

constexpr int kSuccessResetMs = 1200;
constexpr int kErrorResetMs = 2000;
constexpr int kWatchdogMs = 15000;
constexpr int kLevelIntervalMs = 50;
constexpr double kToggleDebounceSeconds = 0.4;
constexpr int kErrorCharacters = 30;
constexpr int kBarIdleAfterSuccessMs = 900;
constexpr int kBarIdleAfterErrorMs = 2000;
constexpr int kBarIdleAfterRefusalMs = 2200;

// What the floating bar and the main window show of an error.
std::string cut_error(const std::string& text) {
    return storage::utf8_prefix(text, kErrorCharacters);
}

// The way the log shows a transcript that was refused: quoted, with quotes
// and control characters escaped.
std::string repr_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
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

MurmoApp::MurmoApp(int& argc, char** argv, Environment env)
    : _env(std::move(env)),
      _root_dir(_env.root_dir ? *_env.root_dir : storage::get_app_root_dir().value_or(fs::current_path())) {
    _set_app_identity();
    _create_application(argc, argv);
    if (_env.single_instance) _claim_single_instance();

    if (_env.crypto.secure_store == nullptr) _env.crypto.secure_store = _env.secure_store;
    if (!_env.settings_options.security_migration) {
        storage::SecurityMigrationOptions migration;
        migration.secure_store = _env.secure_store;
        migration.crypto = _env.crypto;
        _env.settings_options.security_migration = storage::make_storage_security_migration(std::move(migration));
    }
    _settings = std::make_unique<storage::Settings>(_env.settings_options);
    try {
        if (!_settings->is_security_ready()) {
            const std::string error = _settings->get_security_migration_error();
            log()->error("Security migration is not ready: {}", error.empty() ? "unknown" : error);
        }
    } catch (const std::exception&) {
        log()->error("Security migration status unavailable");
    }

    _clipboard = std::make_unique<desktop::ClipboardManager>(
        _env.key_synthesizer ? std::move(_env.key_synthesizer) : platform::make_key_synthesizer(),
        std::move(_env.clipboard));
    _hotkey_manager = std::make_unique<desktop::HotkeyManager>(_env.keyboard_listener);
    _window_manager = std::make_unique<desktop::WindowManager>(
        _env.window_system ? std::move(_env.window_system) : platform::make_window_system());
    _last_active_window.reset();
    _audio_ducker = std::make_unique<audio::SystemAudioDucker>(
        0.0, _env.audio_volume ? std::move(_env.audio_volume) : platform::make_audio_volume_api());
    _sound_cues = std::make_unique<audio::SoundCues>(
        _root_dir / "assets" / "sounds",
        _env.sound_output ? std::move(_env.sound_output) : platform::make_sound_output());
    _startup = _env.startup ? std::move(_env.startup) : desktop::make_startup_manager();
    _http = _env.http ? _env.http : std::shared_ptr<platform::HttpClient>(platform::make_http_client());
    _floating_bar = std::move(_env.floating_bar);
    _main_window_owner = std::move(_env.main_window);
    _main_window.store(_main_window_owner.get());

    // Runtime flags mirrored from the settings.
    _floating_enabled = _settings->get_bool("show_floating", true);
    _sound_fx_enabled = _settings->get_bool("dictation_fx", true);
    _duck_music_enabled = _settings->get_bool("mute_music", false);
    _is_recording = false;

    _ui_dispatcher = std::make_unique<UiDispatcher>();
    _connect_dispatcher();
    if (_instance) {
        QObject::connect(_instance.get(), &SingleInstanceGuard::show_requested, _ui_dispatcher.get(),
                         [dispatcher = _ui_dispatcher.get()] { Q_EMIT dispatcher->open_main(); });
    }

    _ui_state = std::make_unique<UiStateController>(
        [dispatcher = _ui_dispatcher.get()](std::string_view state, const std::optional<std::string>& message) {
            Q_EMIT dispatcher->state_changed(QString::fromUtf8(state.data(), static_cast<qsizetype>(state.size())),
                                             message ? QVariant(qs(*message)) : QVariant());
        },
        kSuccessResetMs, kErrorResetMs, kWatchdogMs);

    _level_timer = std::make_unique<QTimer>();
    _level_timer->setInterval(kLevelIntervalMs);
    QObject::connect(_level_timer.get(), &QTimer::timeout, _level_timer.get(), [this] { _update_audio_level(); });

    _hotkey_signals = std::make_unique<HotkeySignals>();
    QObject::connect(_hotkey_signals.get(), &HotkeySignals::hotkey_pressed, _hotkey_signals.get(),
                     [this](bool pressed) { _handle_hotkey(pressed); });

    _create_recorder();

    _allow_local_stt = _env_flag("MURMO_ALLOW_LOCAL_STT", false);
    _transcription_mode = "none";
    _refresh_transcription_backend();
    _refresh_corrector();

    try {
        storage::HistoryOptions history;
        history.file = _env.history_file;
        history.crypto = _env.crypto;
        history.app_dir = _root_dir;
        _history = std::make_unique<storage::TranscriptionHistory>(std::move(history));
    } catch (const std::exception& e) {
        log()->error("Could not open the history\n{}", e.what());
    }

    _watch_saves();

    _recording_limit_timer = std::make_unique<QTimer>();
    _recording_limit_timer->setSingleShot(true);
    QObject::connect(_recording_limit_timer.get(), &QTimer::timeout, _recording_limit_timer.get(),
                     [this] { _on_recording_limit(); });

    // Protected storage that was not ready (no Secret Service yet, a locked
    // keyring) is looked at again until it is, without a restart.
    _security_retry_timer = std::make_unique<QTimer>();
    _security_retry_timer->setSingleShot(true);
    QObject::connect(_security_retry_timer.get(), &QTimer::timeout, _security_retry_timer.get(),
                     [this] { _retry_security_migration(); });
    if (!_security_ready()) _schedule_security_retry();

    _hotkey_manager->set_hotkey(_settings->get_string("hotkey", "ctrl+shift"));
    _start_hotkey_listener();
    _hotkey_enabled = true;

    _log_banner();

    _apply_runtime_flags();
    _apply_startup_setting();

    // SIGINT and SIGTERM end the application through the same path as the
    // tray's quit entry.
    if (_env.quit_watcher) {
        auto* dispatcher = _ui_dispatcher.get();
        _env.quit_watcher->start([dispatcher](int signal_number) {
            log()->info("Received signal {}, quitting", signal_number);
            Q_EMIT dispatcher->quit_requested();
        });
    }
}

MurmoApp::~MurmoApp() {
    if (_env.quit_watcher) {
        _env.quit_watcher->stop();
    }
    // A transcription still talking to the provider gives up at once.
    if (_http) _http->shutdown();
    _join_transcription_thread();
    if (_security_retry_timer) _security_retry_timer->stop();
    if (_security_retry_thread.joinable()) _security_retry_thread.join();
    if (_save_retry_timer) _save_retry_timer->stop();
    if (_save_retry_thread.joinable()) _save_retry_thread.join();
    // Whatever a failed save left only in memory gets a last chance.
    if (_history && _history->has_unsaved_changes()) _history->flush();
    if (_settings && _settings->has_unsaved_changes()) _settings->save();
    // The listener thread and the timers of the state machine stop before
    // the hubs they emit through.
    _hotkey_manager.reset();
    if (_audio_ducker) _audio_ducker->restore();
    _recorder.reset();
    _ui_state.reset();
    _level_timer.reset();
    _hotkey_signals.reset();
    _ui_dispatcher.reset();
    _history.reset();
    _settings.reset();
    _app.reset();
}

void MurmoApp::_set_app_identity() {
    try {
        if (_env.app_identity) {
            _env.app_identity->set_process_app_id("MURMO.App");
        }
    } catch (const std::exception& e) {
        log()->warn("Failed to set AppUserModelID\n{}", e.what());
    }
}

void MurmoApp::_create_application(int& argc, char** argv) {
    require_display();
    QCoreApplication::setApplicationName(QStringLiteral("MURMO"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmo"));
    _app = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("MURMO"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    for (const char* name : {"app.ico", "app.png"}) {
        const fs::path icon = _root_dir / "assets" / "icons" / name;
        if (fs::exists(icon)) {
            QGuiApplication::setWindowIcon(QIcon(qs(storage::path_to_utf8(icon))));
            break;
        }
    }
}

void MurmoApp::_create_recorder() {
    try {
        if (_env.recorder_factory) {
            _recorder = _env.recorder_factory();
        } else {
            _recorder = std::make_unique<audio::AudioRecorder>(16000, 1);
        }
    } catch (const std::exception& e) {
        _recorder.reset();
        log()->error("Error initializing audio recorder\n{}", e.what());
    }
}

void MurmoApp::_start_hotkey_listener() {
    _hotkey_manager->start_listening([this](bool pressed) { on_hotkey_event(pressed); });
}

void MurmoApp::_claim_single_instance() {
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
        _instance = std::move(guard);
        return;
    case SingleInstanceGuard::Outcome::unguarded:
        return;
    case SingleInstanceGuard::Outcome::already_running:
        break;
    }
    std::string message = "MURMO is already running for the data folder " + storage::path_to_utf8(data_dir) + "; ";
    message += guard->other_acknowledged() ? "the running one was asked to show itself."
                                           : "the running one did not answer the request to show itself.";
    throw AlreadyRunning(message);
}

bool MurmoApp::_security_ready() const {
    try {
        return _settings->is_security_ready();
    } catch (const std::exception&) {
        return false;
    }
}

void MurmoApp::_schedule_security_retry() {
    if (!_security_retry_timer || _env.security_retry_delays.empty()) return;
    const auto& delays = _env.security_retry_delays;
    const auto delay = delays[std::min(_security_retry_attempt, delays.size() - 1)];
    ++_security_retry_attempt;
    _security_retry_timer->start(static_cast<int>(delay.count()));
}

void MurmoApp::_retry_security_migration() {
    if (_security_ready() || !_env.settings_options.security_migration) return;
    if (_security_retry_running.exchange(true)) return;
    if (_security_retry_timer) _security_retry_timer->stop();
    if (_security_retry_thread.joinable()) _security_retry_thread.join();
    log()->info("Protected storage was not ready; trying the security migration again");
    // The credential store may take up to its deadline to answer: never on
    // the main thread.
    _security_retry_thread = std::thread([this] {
        try {
            _env.settings_options.security_migration(*_settings);
        } catch (const std::exception& e) {
            log()->error("Storage security migration failed\n{}", e.what());
        }
        QMetaObject::invokeMethod(
            _ui_dispatcher.get(), [this] { _on_security_retry_finished(); }, Qt::QueuedConnection);
    });
}

void MurmoApp::_on_security_retry_finished() {
    if (_security_retry_thread.joinable()) _security_retry_thread.join();
    _security_retry_running = false;
    if (!_security_ready()) {
        _schedule_security_retry();
        return;
    }
    _security_retry_attempt = 0;
    log()->info("Protected storage is ready; dictation is enabled");
    _refresh_transcription_backend();
    _refresh_corrector();
    if (!_is_recording && _ui_state->state() != UiState::PROCESSING) {
        if (_floating_enabled && _floating_bar) _floating_bar->show_idle();
        _main_window_idle();
    }
}

void MurmoApp::_watch_saves() {
    _save_retry_timer = std::make_unique<QTimer>();
    _save_retry_timer->setSingleShot(true);
    QObject::connect(_save_retry_timer.get(), &QTimer::timeout, _save_retry_timer.get(),
                     [this] { _retry_failed_saves(); });
    // Failures may be seen on any thread (the transcription thread adds to
    // the history); the first of a run is marked at once, the rest of the
    // reaction happens on the main thread.
    auto report = [this](std::atomic<bool>& reported, std::string what) {
        return [this, &reported, what = std::move(what)](const std::string& error) {
            if (reported.exchange(true)) return;
            QMetaObject::invokeMethod(
                _ui_dispatcher.get(), [this, what, error] { _on_save_failed(what, error); }, Qt::QueuedConnection);
        };
    };
    if (_history) _history->set_save_failure_handler(report(_history_save_reported, "history"));
    _settings->set_save_failure_handler(report(_settings_save_reported, "settings"));
    // Saves of the start-up itself (a read-only or full data folder).
    if (_settings->has_unsaved_changes()) report(_settings_save_reported, "settings")("the settings file cannot be written");
}

void MurmoApp::_on_save_failed(const std::string& what, const std::string& error) {
    log()->error("The {} could not be saved; it is kept in memory and saved again later: {}", what, error);
    const char* text = what == "history"
                           ? "Não foi possível salvar o histórico. Ele continua na memória e será salvo assim que "
                             "houver espaço em disco."
                           : "Não foi possível salvar as configurações. Elas continuam valendo e serão salvas "
                             "assim que possível.";
    Q_EMIT _ui_dispatcher->notify(QStringLiteral("MURMO"), QString::fromUtf8(text));
    if (_save_retry_timer && !_save_retry_timer->isActive()) {
        _save_retry_timer->start(static_cast<int>(_env.save_retry_interval.count()));
    }
}

void MurmoApp::_retry_failed_saves() {
    if (_save_retry_running.exchange(true)) return;
    if (_save_retry_thread.joinable()) _save_retry_thread.join();
    // Disk work off the main thread; each store takes its own locks.
    _save_retry_thread = std::thread([this] {
        bool history_saved = false;
        bool settings_saved = false;
        if (_history && _history->has_unsaved_changes()) history_saved = _history->flush();
        if (_settings->has_unsaved_changes()) settings_saved = _settings->save();
        QMetaObject::invokeMethod(
            _ui_dispatcher.get(),
            [this, history_saved, settings_saved] {
                if (_save_retry_thread.joinable()) _save_retry_thread.join();
                _save_retry_running = false;
                if (history_saved) log()->info("The history was saved again");
                if (settings_saved) log()->info("The settings were saved again");
                const bool history_pending = _history && _history->has_unsaved_changes();
                const bool settings_pending = _settings->has_unsaved_changes();
                // A later failure is worth telling again once this one is over.
                if (!history_pending) _history_save_reported = false;
                if (!settings_pending) _settings_save_reported = false;
                if ((history_pending || settings_pending) && _save_retry_timer) {
                    _save_retry_timer->start(static_cast<int>(_env.save_retry_interval.count()));
                }
            },
            Qt::QueuedConnection);
    });
}

void MurmoApp::_on_recording_limit() {
    if (!_is_recording) return;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(_env.max_recording).count();
    log()->warn("Recording reached its limit of {} ms; stopping it", _env.max_recording.count());
    Q_EMIT _ui_dispatcher->notify(
        QStringLiteral("MURMO"),
        QString::fromUtf8("A gravação chegou ao limite de %1 minutos e foi encerrada; o que foi gravado será "
                          "transcrito.")
            .arg(std::max<long long>(1, minutes)));
    stop_recording();
}

void MurmoApp::_connect_dispatcher() {
    UiDispatcher* d = _ui_dispatcher.get();
    QObject::connect(d, &UiDispatcher::state_changed, d,
                     [this](const QString& state, const QVariant& message) { _apply_ui_state(state, message); });
    QObject::connect(d, &UiDispatcher::transcription_ready, d,
                     [this](const QString& text) { _on_transcription_ready(text); });
    QObject::connect(d, &UiDispatcher::notify, d,
                     [this](const QString& title, const QString& message) { _on_notify(title, message); });
    QObject::connect(d, &UiDispatcher::open_main, d, [this] { _show_main_window(); });
    QObject::connect(d, &UiDispatcher::open_settings, d, [this] { open_settings(); });
    QObject::connect(d, &UiDispatcher::open_history, d, [this] { open_history(); });
    QObject::connect(d, &UiDispatcher::open_stats, d, [this] { open_stats(); });
    QObject::connect(d, &UiDispatcher::quit_requested, d, [this] { _do_quit(); });
}

void MurmoApp::_log_banner() {
    const std::string rule(50, '=');
    log()->info(rule);
    log()->info("MURMO - Voice Transcription App");
    log()->info("Running in system tray (check near the clock)");
    const std::string language = _settings->get_string("language", "pt");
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
    log()->info("Hotkey: {}", _settings->get_string("hotkey", "ctrl+shift"));
    log()->info("Mode: {}", _settings->get_string("activation_mode", "push_to_talk"));
    log()->info(rule);
}

int MurmoApp::run() {
    int code = 0;
    try {
        if (_recorder && !_recorder->is_microphone_available()) {
            log()->error("No microphone detected");
        }
        QTimer::singleShot(0, _app.get(), [] { log()->debug("Event loop started"); });
        code = _app->exec();
    } catch (const std::exception& e) {
        log()->error("Exception in run()\n{}", e.what());
        code = 1;
    }
    _shutdown_services();
    _log_goodbye();
    return code;
}

void MurmoApp::_do_quit() {
    _shutdown_services();
    if (_level_timer && _level_timer->isActive()) {
        _level_timer->stop();
    }
    if (_audio_ducker) _audio_ducker->restore();
    QCoreApplication::quit();
    _log_goodbye();
}

void MurmoApp::_shutdown_services() {
    if (_hotkey_manager) _hotkey_manager->stop_listening();
    if (_env.quit_watcher) {
        _env.quit_watcher->stop();
    }
}

void MurmoApp::_log_goodbye() {
    if (!_goodbye_logged.exchange(true)) {
        log()->info("MURMO closed. Goodbye!");
    }
}

void MurmoApp::on_settings_saved(const std::optional<std::vector<std::string>>& changed_keys) {
    if (changed_keys && !changed_keys->empty()) {
        const auto& keys = *changed_keys;
        if (contains_key(keys, "mute_music") || contains_key(keys, "dictation_fx") ||
            contains_key(keys, "show_floating")) {
            _apply_runtime_flags();
        }
        if (contains_key(keys, "launch_login")) {
            _apply_startup_setting();
        }
        if (contains_key(keys, "hotkey")) {
            _restart_hotkey_listener(_settings->get_string("hotkey", "ctrl+shift"));
        }
        if (contains_key(keys, "auth_session")) {
            _refresh_transcription_backend();
            _refresh_corrector();
        }
        return;
    }

    log()->info("Reloading settings...");
    _settings->load();
    if (!_recorder) _create_recorder();
    _refresh_transcription_backend();
    _refresh_corrector();
    _apply_runtime_flags();
    _apply_startup_setting();
    _restart_hotkey_listener(_settings->get_string("hotkey", "ctrl+shift"));
}

void MurmoApp::on_hotkey_event(bool pressed) {
    Q_EMIT _hotkey_signals->hotkey_pressed(pressed);
}

void MurmoApp::_restart_hotkey_listener(const std::optional<std::string>& hotkey) {
    _hotkey_manager->stop_listening();
    _hotkey_manager->set_hotkey(hotkey ? *hotkey : _settings->get_string("hotkey", "ctrl+shift"));
    if (_hotkey_enabled) _start_hotkey_listener();
}

void MurmoApp::_set_hotkey_enabled(bool enabled) {
    if (enabled == _hotkey_enabled) return;
    _hotkey_enabled = enabled;
    _hotkey_manager->stop_listening();
    if (enabled) {
        _hotkey_manager->set_hotkey(_settings->get_string("hotkey", "ctrl+shift"));
        _start_hotkey_listener();
        log()->info("Hotkey listener resumed");
    } else {
        log()->info("Hotkey listener paused");
    }
}

void MurmoApp::_apply_runtime_flags() {
    _floating_enabled = _settings->get_bool("show_floating", true);
    _sound_fx_enabled = _settings->get_bool("dictation_fx", true);
    _duck_music_enabled = _settings->get_bool("mute_music", false);
    if (!_floating_enabled && _level_timer && _level_timer->isActive()) {
        _level_timer->stop();
    }
    if (!_duck_music_enabled && _audio_ducker) {
        _audio_ducker->restore();
    }
}

void MurmoApp::_apply_startup_setting() {
    if (!_startup) return;
    if (_settings->get_bool("launch_login", false)) {
        try {
            const auto executable = _env.executable_path ? _env.executable_path : platform::executable_path();
            _startup->enable_startup(_root_dir, executable);
        } catch (const std::exception& e) {
            log()->warn("Failed to enable startup\n{}", e.what());
        }
    } else {
        try {
            _startup->disable_startup();
        } catch (const std::exception& e) {
            log()->warn("Failed to disable startup\n{}", e.what());
        }
    }
}

void MurmoApp::_refresh_transcription_backend() {
    bool ready = false;
    try {
        ready = _settings->is_security_ready();
    } catch (const std::exception&) {
        ready = false;
    }
    const std::string api_key = ready && _allow_local_stt ? _settings->get_groq_api_key() : std::string();

    std::lock_guard lock(_backend_mutex);
    const std::string previous = _transcription_mode;
    if (!ready) {
        _transcription_mode = "none";
        _transcriber.reset();
        return;
    }
    // The server path comes first once the backend clients exist; until then
    // a signed-in session is never found here.
    if (!api_key.empty()) {
        _transcription_mode = "local_groq";
        if (previous != "local_groq" || !_transcriber) {
            try {
                _transcriber = std::make_shared<transcription::GroqTranscriber>(
                    api_key, _settings->get_string("language", "pt"),
                    _settings->get_string("groq_stt_model", "whisper-large-v3-turbo"), _http);
            } catch (const std::exception& e) {
                log()->error("Could not initialize the Groq transcriber\n{}", e.what());
                _transcriber.reset();
            }
        }
        return;
    }
    _transcription_mode = "none";
    _transcriber.reset();
}

void MurmoApp::_refresh_corrector() {
    std::shared_ptr<transcription::GroqCorrector> corrector;
    const std::string mode = transcription_mode();
    const std::string api_key = _settings->get_groq_api_key();
    if (_settings->get_bool("gpt_correction", true) && mode == "local_groq" && !api_key.empty()) {
        const std::string model = _settings->get_string("groq_corrector_model", "llama-3.3-70b-versatile");
        try {
            corrector = std::make_shared<transcription::GroqCorrector>(api_key, model, _http);
            log()->info("Corrector enabled (Groq: {})", model);
        } catch (const std::exception& e) {
            log()->warn("Could not initialize corrector; disabling\n{}", e.what());
            corrector.reset();
        }
    }
    std::lock_guard lock(_backend_mutex);
    _corrector = std::move(corrector);
}

std::string MurmoApp::transcription_mode() const {
    std::lock_guard lock(_backend_mutex);
    return _transcription_mode;
}

std::shared_ptr<transcription::GroqTranscriber> MurmoApp::transcriber() const {
    std::lock_guard lock(_backend_mutex);
    return _transcriber;
}

std::shared_ptr<transcription::GroqCorrector> MurmoApp::corrector() const {
    std::lock_guard lock(_backend_mutex);
    return _corrector;
}

std::string MurmoApp::_transcription_not_ready_message() const {
    try {
        if (!_settings->is_security_ready()) {
            const std::string error = _settings->get_security_migration_error();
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

std::string MurmoApp::_effective_message_format_mode() const {
    if (!_settings) return "balanced";
    if (!_settings->get_bool("gpt_correction", true)) return "balanced";
    const std::string requested = storage::to_lower_ascii(storage::trim(_settings->get_string("message_format_mode")));
    return requested == "message" ? "message" : "balanced";
}

std::string MurmoApp::_get_device_id() const {
    try {
        return storage::trim(_settings->get_string("device_id"));
    } catch (const std::exception&) {
        return {};
    }
}

std::string MurmoApp::_get_app_version() const {
    return storage::trim(APP_VERSION);
}

double MurmoApp::_now_seconds() const {
    if (_env.wall_clock) return _env.wall_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool MurmoApp::_is_onboarding_active() const {
    const MainWindowView* window = _main_window.load();
    return window != nullptr && window->is_onboarding_active();
}

void MurmoApp::_main_window_idle() {
    MainWindowView* window = _main_window.load();
    if (window == nullptr) return;
    window->set_recording(false);
    if (window->isVisible()) window->set_idle_ui();
}

void MurmoApp::_handle_hotkey(bool pressed) {
    if (pressed && !_is_recording && _ui_state->state() == UiState::PROCESSING) {
        log()->warn("Hotkey ignored: still processing previous recording");
        return;
    }
    const std::string mode = _settings->get_string("activation_mode", "push_to_talk");
    if (mode == "push_to_talk") {
        if (pressed && !_is_recording) {
            start_recording();
        } else if (!pressed && _is_recording) {
            stop_recording();
        }
    } else if (mode == "toggle") {
        if (!pressed) return;
        const double now = _now_seconds();
        if (now - _last_toggle_time < kToggleDebounceSeconds) return;
        _last_toggle_time = now;
        if (_is_recording) {
            stop_recording();
        } else {
            start_recording();
        }
    }
}

void MurmoApp::start_recording() {
    if (_is_recording) return;
    if (_ui_state->state() == UiState::PROCESSING) {
        log()->warn("Ainda processando, aguarde...");
        return;
    }

    _refresh_transcription_backend();
    if (transcription_mode() == "none") {
        // The user wants to dictate now: look at protected storage again
        // instead of waiting for the next scheduled try.
        if (!_security_ready()) _retry_security_migration();
        const std::string message = _transcription_not_ready_message();
        log()->warn(message);
        if (_floating_enabled && _floating_bar) _floating_bar->show_error(cut_error(message));
        _main_window_idle();
        return;
    }
    if (!_recorder) {
        log()->error("Audio recorder not initialized");
        if (_floating_enabled && _floating_bar) _floating_bar->show_error("Microfone não disponível");
        return;
    }

    try {
        _last_active_window = _window_manager->get_active_window();
        _is_recording = true;
        log()->info("Starting recording");
        if (_floating_enabled) {
            if (_floating_bar) _floating_bar->show_recording();
            if (!_level_timer->isActive()) _level_timer->start();
        }
        if (_sound_fx_enabled) _sound_cues->play_start();
        if (_duck_music_enabled) _audio_ducker->duck();
        if (MainWindowView* window = _main_window.load(); window != nullptr && window->isVisible()) {
            window->start_recording();
        }
        _cleanup_streaming_uploader();
        _recorder->start_recording();
        // A stuck key must not record until memory runs out.
        if (_env.max_recording.count() > 0) _recording_limit_timer->start(static_cast<int>(_env.max_recording.count()));
    } catch (const std::exception& e) {
        _is_recording = false;
        _cleanup_streaming_uploader();
        _main_window_idle();
        log()->error("Error starting recording\n{}", e.what());
        if (_floating_enabled && _floating_bar) _floating_bar->show_error(cut_error(e.what()));
        if (_sound_fx_enabled) _sound_cues->play_error();
        if (_duck_music_enabled) _audio_ducker->restore();
    }
}

void MurmoApp::stop_recording() {
    if (!_is_recording) return;
    _is_recording = false;
    _recording_limit_timer->stop();
    if (MainWindowView* window = _main_window.load()) window->set_recording(false);

    try {
        log()->info("Stopping recording");
        if (_sound_fx_enabled) _sound_cues->play_stop();
        if (_duck_music_enabled) _audio_ducker->restore();
        if (_level_timer->isActive()) _level_timer->stop();

        audio::Recording audio = _recorder ? _recorder->stop_recording() : audio::Recording{};
        if (audio.empty()) {
            log()->warn("No audio recorded");
            _cleanup_streaming_uploader();
            _ui_state->force_reset();
            if (_floating_enabled && _floating_bar) _floating_bar->show_error("Nenhum áudio captado", 2000);
            _safe_floating_idle_after(kBarIdleAfterRefusalMs);
            if (MainWindowView* window = _main_window.load(); window != nullptr && window->isVisible()) {
                window->set_idle_ui();
            }
            if (_sound_fx_enabled) _sound_cues->play_error();
            if (_duck_music_enabled) _audio_ducker->restore();
            return;
        }

        const AudioMetrics metrics = measure_recording(audio, _recorder->sample_rate());
        log()->info("Audio metrics: dur={:.2f}s rms={:.4f} peak={:.4f} active={:.3f}", metrics.duration, metrics.rms,
                    metrics.peak, metrics.active_ratio);
        if (is_refused_by_gate(metrics)) {
            log()->warn("Audio muito curto ou silencioso (dur={:.2f}s, rms={:.4f}, peak={:.4f}, active={:.3f})",
                        metrics.duration, metrics.rms, metrics.peak, metrics.active_ratio);
            _cleanup_streaming_uploader();
            if (_floating_enabled && _floating_bar) _floating_bar->show_error("Nenhuma fala detectada", 2000);
            _safe_floating_idle_after(kBarIdleAfterRefusalMs);
            if (MainWindowView* window = _main_window.load(); window != nullptr && window->isVisible()) {
                window->set_idle_ui();
            }
            if (_sound_fx_enabled) _sound_cues->play_error();
            return;
        }

        _ui_state->start_processing();
        if (MainWindowView* window = _main_window.load(); window != nullptr && window->isVisible()) {
            window->set_processing_ui();
        }

        if (_transcription_thread_alive()) {
            _cleanup_streaming_uploader();
            log()->warn("Previous transcription thread still running — skipping new transcription");
            _ui_state->finish_error("Aguarde a transcrição anterior");
            if (_sound_fx_enabled) _sound_cues->play_error();
            return;
        }
        _start_transcription_thread(std::move(audio));
    } catch (const std::exception& e) {
        log()->error("Error stopping recording\n{}", e.what());
        _cleanup_streaming_uploader();
        _ui_state->finish_error(cut_error(e.what()));
        if (_sound_fx_enabled) _sound_cues->play_error();
        if (_duck_music_enabled) _audio_ducker->restore();
    }
}

// Recordings stream to the server only in server mode, which brings its own
// uploader; there is none to let go of in the modes of this build.
void MurmoApp::_cleanup_streaming_uploader() {}

bool MurmoApp::_transcription_thread_alive() const {
    return _transcribe_alive && _transcribe_alive->load(std::memory_order_acquire);
}

void MurmoApp::_join_transcription_thread() {
    if (_transcribe_thread.joinable()) _transcribe_thread.join();
}

void MurmoApp::_start_transcription_thread(audio::Recording audio) {
    // The previous thread has finished (checked by the caller); reap it.
    _join_transcription_thread();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // The window is handed over by value: a later recording may capture
    // another one while this thread still works.
    const desktop::WindowHandle window = _last_active_window.value_or(0);
    _transcribe_thread = std::thread([this, alive, window, audio = std::move(audio)] {
        _transcribe_audio(audio, window);
        alive->store(false, std::memory_order_release);
    });
    _transcribe_alive = std::move(alive);
}

void MurmoApp::_transcribe_audio(const audio::Recording& audio, desktop::WindowHandle window) {
    try {
        const int sample_rate = _recorder ? _recorder->sample_rate() : 16000;
        const double duration = static_cast<double>(audio.frames()) / sample_rate;
        _refresh_transcription_backend();

        std::string mode;
        std::shared_ptr<transcription::GroqTranscriber> transcriber;
        std::shared_ptr<transcription::GroqCorrector> corrector;
        {
            std::lock_guard lock(_backend_mutex);
            mode = _transcription_mode;
            transcriber = _transcriber;
            corrector = _corrector;
        }

        std::string transcript;
        if (mode == "local_groq") {
            if (!transcriber) throw std::runtime_error("Transcriber not initialized");
            transcript = transcriber->transcribe(audio, sample_rate);
        } else {
            throw std::runtime_error(_transcription_not_ready_message());
        }
        // Whatever a service sends goes into the history and into another
        // program's window: no terminal escapes, carriage returns or NULs.
        transcript = storage::strip_control_characters(transcript);

        if (platform::utf8_to_code_points(storage::trim(transcript)).size() < 2) {
            log()->warn("Empty or trivial transcription: {}", repr_text(transcript));
            _ui_state->finish_error("Nenhuma fala detectada");
            if (_sound_fx_enabled) _sound_cues->play_error();
            return;
        }

        const std::string original = transcript;
        std::optional<std::string> corrected;
        const std::string format_mode = _effective_message_format_mode();
        if (mode == "local_groq" && _settings->get_bool("gpt_correction", true) && corrector) {
            std::string result = corrector->correct(transcript, _settings->get_string("correction_style", "neutro"),
                                                    format_mode, _settings->get_string("domain_lexicon_profile", "none"));
            result = storage::strip_control_characters(result);
            if (!storage::trim(result).empty() && result != transcript) {
                corrected = result;
                transcript = std::move(result);
            }
        }

        if (format_mode == "message") {
            transcript = transcription::format_message_blocks(
                transcript, std::span<const float>(audio.samples.data(), audio.samples.size()), sample_rate);
            if (corrected) corrected = transcript;
        }

        const bool onboarding = _is_onboarding_active();
        // Set when this entry is the first the history could not write: the
        // text is still delivered, and the user is told it was not kept.
        bool history_newly_failed = false;
        if (!onboarding) {
            if (_history) {
                const bool already_reported = _history_save_reported.load();
                // The text still reaches the user when the history cannot keep it.
                try {
                    _history->add(original, corrected, duration, std::nullopt);
                } catch (const std::exception& e) {
                    log()->error("Could not add the transcription to the history\n{}", e.what());
                }
                history_newly_failed = !already_reported && _history_save_reported.load();
            }
        }

        Q_EMIT _ui_dispatcher->transcription_ready(qs(transcript));

        if (!onboarding) {
            if (_settings->get_bool("auto_paste", true)) {
                if (window != 0) _window_manager->set_foreground_window(window);
                _clipboard->paste_to_active_field(transcript);
            } else {
                _clipboard->copy_to_clipboard(transcript);
            }
        }

        if (history_newly_failed) {
            _ui_state->finish_error("Histórico não foi salvo");
        } else {
            _ui_state->finish_success();
        }
        log()->info("Transcription complete");
        log()->debug("Result: {}", transcript);
    } catch (const std::exception& e) {
        log()->error("Error during transcription\n{}", e.what());
        if (_sound_fx_enabled) _sound_cues->play_error();
        _ui_state->finish_error(cut_error(e.what()));
    }
}

void MurmoApp::_safe_floating_idle() {
    if (!_floating_enabled || !_floating_bar) return;
    const auto state = _floating_bar->state();
    if (state == FloatingBarView::State::success || state == FloatingBarView::State::error) {
        _floating_bar->show_idle();
    }
}

void MurmoApp::_safe_floating_idle_after(int delay_ms) {
    QTimer::singleShot(delay_ms, _ui_dispatcher.get(), [this] { _safe_floating_idle(); });
}

void MurmoApp::_apply_ui_state(const QString& state, const QVariant& message) {
    MainWindowView* window = _main_window.load();
    const bool floating = _floating_enabled && _floating_bar;
    if (state == QLatin1String("processing")) {
        if (floating) _floating_bar->show_processing();
        if (window != nullptr && window->isVisible()) window->set_processing_ui();
    } else if (state == QLatin1String("done")) {
        if (floating) {
            _floating_bar->show_success(0);
            _safe_floating_idle_after(kBarIdleAfterSuccessMs);
        }
        _main_window_idle();
    } else if (state == QLatin1String("error")) {
        const std::string given = message.isNull() ? std::string() : message.toString().toStdString();
        const std::string text = cut_error(given.empty() ? std::string("Erro") : given);
        if (floating) {
            _floating_bar->show_error(text, 0);
            _safe_floating_idle_after(kBarIdleAfterErrorMs);
        }
        if (window != nullptr) {
            window->set_recording(false);
            if (window->isVisible()) window->set_error_status(text);
            if (window->is_onboarding_active()) window->onboarding_error(text);
        }
    } else if (state == QLatin1String("idle")) {
        if (floating) _floating_bar->show_idle();
        _main_window_idle();
    }
}

void MurmoApp::_on_transcription_ready(const QString& text) {
    MainWindowView* window = _main_window.load();
    if (window == nullptr) return;
    const std::string value = text.toStdString();
    if (window->isVisible()) window->update_transcription(value);
    if (window->is_onboarding_active()) window->onboarding_transcription(value);
}

void MurmoApp::_update_audio_level() {
    if (!_is_recording || !_recorder) return;
    const float level = _recorder->get_level();
    if (_floating_enabled && _floating_bar) _floating_bar->set_audio_level(level);
    if (MainWindowView* window = _main_window.load(); window != nullptr && window->isVisible()) {
        window->set_level(level);
    }
}

void MurmoApp::_on_notify(const QString& title, const QString& message) {
    log()->info("{}: {}", title.isEmpty() ? std::string("MURMO") : title.toStdString(), message.toStdString());
}

void MurmoApp::_show_main_window() {}
void MurmoApp::open_settings() {}
void MurmoApp::open_history() {}
void MurmoApp::open_stats() {}

} // namespace murmo::core
