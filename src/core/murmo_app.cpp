#include "core/murmo_app.h"

#include "core/env_flag.h"
#include "murmo/version.h"
#include "platform/env.h"
#include "platform/process.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/security_migration.h"
#include "storage/text.h"

#include <QIcon>

#include <algorithm>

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

    // Runtime flags mirrored from the settings.
    _floating_enabled = _settings->get_bool("show_floating", true);
    _sound_fx_enabled = _settings->get_bool("dictation_fx", true);
    _duck_music_enabled = _settings->get_bool("mute_music", false);
    _is_recording = false;

    _ui_dispatcher = std::make_unique<UiDispatcher>();
    _connect_dispatcher();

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
    if (_transcription_mode == "edge") {
        log()->info("Transcription: Supabase Edge (server-side)");
        log()->info("Language: {}", language);
    } else if (_transcription_mode == "local_groq") {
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
    if (!ready) {
        _transcription_mode = "none";
        return;
    }
    if (_allow_local_stt && !_settings->get_groq_api_key().empty()) {
        _transcription_mode = "local_groq";
        return;
    }
    _transcription_mode = "none";
}

void MurmoApp::_refresh_corrector() {
    // No corrector exists outside the direct provider mode.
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

void MurmoApp::_handle_hotkey(bool pressed) {
    log()->debug("Hotkey {}", pressed ? "pressed" : "released");
}

void MurmoApp::_apply_ui_state(const QString& state, const QVariant& message) {
    log()->debug("UI state shown: {} {}", state.toStdString(),
                 message.isNull() ? std::string() : message.toString().toStdString());
}

void MurmoApp::_on_transcription_ready(const QString& text) {
    log()->debug("Transcription ready ({} characters)", text.size());
}

void MurmoApp::_on_notify(const QString& title, const QString& message) {
    log()->info("{}: {}", title.isEmpty() ? std::string("MURMO") : title.toStdString(), message.toStdString());
}

void MurmoApp::_show_main_window() {}
void MurmoApp::open_settings() {}
void MurmoApp::open_history() {}
void MurmoApp::open_stats() {}

void MurmoApp::_update_audio_level() {}

} // namespace murmo::core
