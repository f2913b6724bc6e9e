#include "core/app/murmo_app.h"

#include "core/core_log.h"
#include "base/text.h"
#include "core/app/single_instance.h"
#include "core/app/start_up.h"
#include "core/services/microphone_probe.h"
#include "murmo/version.h"
#include "platform/display.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "storage/security_migration.h"
#include "storage/secure_store.h"
#include "storage/settings_keys.h"
#include "storage/settings_startup.h"

#include <QIcon>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;

constexpr int kSuccessResetMs = 1200;
constexpr int kErrorResetMs = 2000;
constexpr int kWatchdogMs = 15000;

QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

MurmoApp::MurmoApp(int& argc, char** argv) : MurmoApp(argc, argv, Environment{}) {}

MurmoApp::MurmoApp(int& argc, char** argv, Environment env)
    : m_env(std::move(env)),
      m_root_dir(m_env.root_dir ? *m_env.root_dir : storage::get_app_root_dir().value_or(fs::current_path())) {
    set_app_identity();
    create_application(argc, argv);
    if (m_env.single_instance) {
        m_instance = start_up::claim_single_instance(m_env.invocation != Invocation::autostart);
    }

    if (m_env.crypto.secure_store == nullptr) m_env.crypto.secure_store = m_env.secure_store;
    // This thread never waits on the credential store (a keyring that does
    // not answer, an unlock prompt nobody sees): what it cannot have at once
    // is reported as not ready, and the retries below run off this thread.
    (m_env.secure_store != nullptr ? *m_env.secure_store : storage::get_secure_store())
        .set_ui_thread(std::this_thread::get_id());
    if (!m_env.settings_options.security_migration) {
        storage::SecurityMigrationOptions migration;
        migration.secure_store = m_env.secure_store;
        migration.crypto = m_env.crypto;
        m_env.settings_options.security_migration = storage::make_storage_security_migration(std::move(migration));
    }
    if (!m_env.settings_options.file) m_env.settings_options.file = storage::get_config_path();
    const auto app_dir = m_env.app_dir ? m_env.app_dir : storage::get_app_root_dir();
    storage::load_environment_files(app_dir);
    storage::check_public_config(m_env.public_config ? *m_env.public_config : storage::build_public_config());
    storage::migrate_legacy_config(*m_env.settings_options.file, app_dir);
    m_settings = std::make_unique<storage::Settings>(m_env.settings_options);
    storage::ensure_device_id(*m_settings);
    try {
        if (!m_settings->is_security_ready()) {
            const std::string error = m_settings->get_security_migration_error();
            log()->error("Security migration is not ready: {}", error.empty() ? "unknown" : error);
        }
    } catch (const std::exception&) {
        log()->error("Security migration status unavailable");
    }
    apply_theme(std::string(storage::to_text(m_settings->get(key::theme))));

    m_clipboard = std::make_unique<desktop::ClipboardManager>(
        m_env.key_synthesizer ? std::move(m_env.key_synthesizer) : platform::make_key_synthesizer(),
        std::move(m_env.clipboard));
    m_hotkey = std::make_unique<HotkeyControl>(*m_settings, m_env.keyboard_listener);
    m_window_manager = std::make_unique<desktop::WindowManager>(
        m_env.window_system ? std::move(m_env.window_system) : platform::make_window_system());
    m_audio_ducker = std::make_unique<audio::SystemAudioDucker>(
        0.0, m_env.audio_volume ? std::move(m_env.audio_volume) : platform::make_audio_volume_api());
    m_sound_cues = std::make_unique<audio::SoundCues>(
        m_root_dir / "assets" / "sounds",
        m_env.sound_output ? std::move(m_env.sound_output) : platform::make_sound_output());
    m_startup = m_env.startup ? std::move(m_env.startup) : desktop::make_startup_manager();
    m_http = m_env.http ? m_env.http : std::shared_ptr<platform::HttpClient>(platform::make_http_client());
    m_floating_bar = m_env.floating_bar ? std::move(m_env.floating_bar) : m_ui->make_floating_bar();
    m_main_window = std::move(m_env.main_window);

    m_ui_dispatcher = std::make_unique<UiDispatcher>();
    m_feedback = std::make_unique<DictationFeedback>(m_flags);
    m_feedback->set_views(m_floating_bar.get(), m_main_window ? &m_main_window->status() : nullptr);
    m_feedback->set_notices(FailureNotices(
        [dispatcher = m_ui_dispatcher.get()](const std::string& title, const std::string& text) {
            Q_EMIT dispatcher->notify(qs(title), qs(text));
        },
        m_env.wall_clock ? m_env.wall_clock : std::function<double()>(&start_up::system_seconds)));
    connect_dispatcher();
    // SIGINT and SIGTERM end the application through the same path as the
    // tray's quit entry. Watched from here on, so a signal during the rest of
    // the start-up waits for the event loop instead of killing the process.
    if (m_env.quit_watcher) {
        auto* dispatcher = m_ui_dispatcher.get();
        m_env.quit_watcher->start([dispatcher](int signal_number) {
            log()->info("Received signal {}, quitting", signal_number);
            Q_EMIT dispatcher->quit_requested();
        });
    }
    if (m_instance) {
        QObject::connect(m_instance.get(), &SingleInstanceGuard::show_requested, m_ui_dispatcher.get(),
                         [dispatcher = m_ui_dispatcher.get()] { Q_EMIT dispatcher->open_main(); });
    }

    m_ui_state = std::make_unique<UiStateController>(
        [dispatcher = m_ui_dispatcher.get()](UiState state, const std::optional<FailureReason>& failure) {
            Q_EMIT dispatcher->state_changed(state, failure);
        },
        kSuccessResetMs, kErrorResetMs, kWatchdogMs);

    create_tray();

    create_recorder();

    m_clients = std::make_unique<BackendClients>(*m_settings, m_http, m_env.secure_store,
                                                       m_env.public_config);
    m_clients->rebuild();

    create_speech_service();
    m_router = std::make_unique<TranscriptionRouter>(*m_settings, m_http,
                                                     platform::env_flag("MURMO_ALLOW_LOCAL_STT", false),
                                                     m_clients.get(), m_speech_service.get());
    refresh_router();
    m_window_status = std::make_unique<WindowStatus>(*m_settings, *m_router, *m_clients, [this] {
        return m_dictation && (m_dictation->is_recording() || m_dictation->busy());
    });
    // A window given by the surroundings gets its first status when it is wired.
    if (m_main_window) m_window_status->set_view(&m_main_window->status());

    try {
        storage::HistoryOptions history;
        history.file = m_env.history_file;
        history.crypto = m_env.crypto;
        history.app_dir = m_root_dir;
        m_history = std::make_unique<storage::TranscriptionHistory>(std::move(history));
    } catch (const std::exception& e) {
        log()->error("Could not open the history\n{}", e.what());
    }

    create_outbox();

    AccountServices account{
        .settings = *m_settings,
        .clients = *m_clients,
        .outbox = *m_outbox,
        .log_file = m_env.support_log_file ? *m_env.support_log_file : start_up::log_file_path(),
        .password_reset_url = start_up::password_reset_url(m_env.public_config),
        .get_device_id = [this] { return get_device_id(); },
        .get_app_version = [this] { return get_app_version(); },
        .session_ended = [this](const std::string& reason,
                                const std::string& email) { m_session->session_ended(reason, email); },
        .login_retry_wait = m_env.login_retry_wait,
        .post_check_retry_wait = m_env.post_check_retry_wait,
    };
    m_account = std::make_unique<AccountActions>(std::move(account));
    m_upgrade_notice = std::make_unique<UpgradeNotice>(UpgradeNotice::Actions{
        .notify = [d = m_ui_dispatcher.get()](const std::string& title,
                                              const std::string& text) { Q_EMIT d->notify(qs(title), qs(text)); },
        .show_settings =
            [this] {
                if (!m_main_window) return;
                m_main_window->navigation().show_window();
                m_main_window->navigation().show_page(Page::settings);
            },
        .check_updates =
            [this] {
                if (m_forced_update_check) m_forced_update_check();
            },
    });
    create_session();
    install_server_hooks();

    create_self_update();

    m_save_watch = std::make_unique<SaveWatch>(*m_settings, m_history.get(), *m_ui_dispatcher,
                                               m_env.save_retry_interval);

    // Protected storage that was not ready (no Secret Service yet, a locked
    // keyring) is looked at again until it is, without a restart.
    m_security_retry = std::make_unique<SecurityRetry>(*m_settings, m_env.settings_options.security_migration,
                                                       m_env.security_retry_delays, [this] { on_storage_ready(); });

    DictationServices services{
        .settings = *m_settings,
        .router = *m_router,
        .ui_state = *m_ui_state,
        .feedback = *m_feedback,
        .dispatcher = *m_ui_dispatcher,
        .cues = *m_sound_cues,
        .ducker = *m_audio_ducker,
        .window_manager = *m_window_manager,
        .clipboard = *m_clipboard,
        .flags = m_flags,
        .recorder = [this] { return m_recorder.get(); },
        .history = m_history.get(),
        .history_failure_reported = &m_save_watch->history_failure_reported(),
        .storage_not_ready = [this] { m_security_retry->retry_now(); },
        .clock = m_env.wall_clock ? m_env.wall_clock : std::function<double()>(&start_up::system_seconds),
        .max_recording = m_env.max_recording,
        .auth_recovery_needed = m_auth_recovery_needed,
        .live_dictation = m_live_dictation,
        .check_session = [this] { return check_session(); },
        .session_lost = [this] { on_session_lost(); },
        .record_event =
            [this](const std::string& type, const std::string& severity, const std::string& message,
                   const nlohmann::ordered_json& details) { m_account->post_client_event(type, severity, message, details); },
    };
    m_dictation = std::make_unique<DictationCycle>(std::move(services));
    HotkeySignals* hub = &m_hotkey->signals();
    QObject::connect(hub, &HotkeySignals::hotkey_pressed, hub,
                     [this](bool pressed) { m_dictation->handle_hotkey(pressed); });
    QObject::connect(hub, &HotkeySignals::hotkey_cancelled, hub,
                     [this] { m_dictation->handle_hotkey(desktop::HotkeyEvent::cancelled); });
    m_security_retry->start();

    m_hotkey->start();

    m_outbox->ensure_worker();

    start_up::log_banner(*m_settings, m_router->mode(),
                         m_speech_service->enabled() && !m_router->direct_from_environment()
                             ? std::optional<std::string>(m_speech_service->config().base_url)
                             : std::nullopt);

    apply_runtime_flags();
    apply_startup_setting();
    follow_settings();

    m_session->start_scripted_sign_in();
    m_self_update->schedule_startup(m_env.update_reminder_delay, m_env.update_check_delay);
}

MurmoApp::~MurmoApp() {
    m_settings_subscriptions.clear();
    if (m_env.quit_watcher) m_env.quit_watcher->stop();
    // Waits for the menu's action threads, which use what follows.
    if (m_tray) m_tray->stop();
    m_tray.reset();
    // The outbox worker takes no new item, and a transcription, sign-in or
    // delivery still talking to a server gives up at once.
    if (m_outbox) m_outbox->shutdown();
    if (m_account) m_account->shutdown();
    if (m_http) m_http->shutdown();
    // Its support requests use the account actions, its sign-ins the
    // session; with the connections shut down they end at once.
    if (m_feedback) m_feedback->set_views(m_floating_bar.get(), nullptr);
    m_main_window.reset();
    m_session.reset();
    m_self_update.reset();
    m_dictation.reset();
    // The worker's telemetry goes through the account actions.
    if (m_outbox) m_outbox->end_worker();
    m_account.reset();
    m_security_retry.reset();
    m_save_watch.reset();
    // Whatever a failed save left only in memory gets a last chance.
    if (m_history && m_history->has_unsaved_changes()) m_history->flush();
    if (m_settings && m_settings->has_unsaved_changes()) m_settings->save();
    // The listener thread and the timers of the state machine stop before
    // the hubs they emit through.
    m_hotkey.reset();
    if (m_audio_ducker) m_audio_ducker->restore();
    m_recorder.reset();
    m_ui_state.reset();
    m_feedback.reset();
    m_ui_dispatcher.reset();
    // Widgets go before the application object.
    m_floating_bar.reset();
    m_main_window.reset();
    // Waits for the microphones the windows let go of to close.
    m_microphone_tasks.reset();
    m_ui.reset();
    m_history.reset();
    m_outbox.reset();
    m_settings.reset();
    (m_env.secure_store != nullptr ? *m_env.secure_store : storage::get_secure_store()).set_ui_thread({});
    m_app.reset();
}

void MurmoApp::create_outbox() {
    OutboxServices services{
        .settings = *m_settings,
        .clients = *m_clients,
        .dispatcher = *m_ui_dispatcher,
        .queue_file = m_env.outbox_file,
        .audio_dir = m_env.outbox_audio_dir,
        .crypto = m_env.crypto,
        .history = m_history.get(),
        .get_device_id = [this] { return get_device_id(); },
        .get_app_version = [this] { return get_app_version(); },
        .record_event =
            [this](const std::string& type, const std::string& severity, const std::string& message,
                   const nlohmann::ordered_json& details) { m_account->record_client_event(type, severity, message, details); },
        .live_dictation = m_live_dictation,
        .poll_seconds = start_up::outbox_poll_seconds(m_env.outbox_poll_seconds),
    };
    m_outbox = std::make_unique<OutboxService>(std::move(services));
    m_outbox->open();
}

void MurmoApp::create_session() {
    SessionServices services;
    services.settings = m_settings.get();
    services.sign_in = [this](const std::string& email, const std::string& password, bool remember_me) {
        return m_account->sign_in(email, password, remember_me);
    };
    services.password_reset = [this](const std::string& email) { return m_account->request_password_reset(email); };
    services.clear_session = [this](bool keep_email) { m_account->clear_session_tokens(keep_email); };
    services.has_access_token = [store = m_env.secure_store] {
        try {
            storage::SecureStore& secrets = store != nullptr ? *store : storage::get_secure_store();
            return !base::trim(secrets.get_access_token()).empty();
        } catch (const std::exception&) {
            return false;
        }
    };
    services.notify = [dispatcher = m_ui_dispatcher.get()](const std::string& title, const std::string& message) {
        Q_EMIT dispatcher->notify(qs(title), qs(message));
    };
    m_session = std::make_unique<SessionFlow>(std::move(services));
    // The services follow every sign-in and sign-out, once each.
    QObject::connect(m_session.get(), &SessionFlow::session_changed, m_session.get(), [this] { account_changed(); });
    QObject::connect(m_session.get(), &SessionFlow::login_required, m_session.get(),
                     [this](const std::string& reason, const std::string& email) {
                         try {
                             if (auto* window = get_main_window()) window->account().show_login(reason, email);
                         } catch (const std::exception& e) {
                             log()->error("Error showing main window\n{}", e.what());
                         }
                     });
}

void MurmoApp::create_self_update() {
    update::ReleaseSource source;
    if (m_env.release_source) {
        source = *m_env.release_source;
    } else {
        const storage::PublicConfig built =
            m_env.public_config ? *m_env.public_config : storage::build_public_config();
        source.owner = platform::get_env("MURMO_RELEASES_OWNER").value_or(built.releases_owner);
        source.repo = platform::get_env("MURMO_RELEASES_REPO").value_or(built.releases_repo);
        source.api_base_url =
            platform::get_env("MURMO_RELEASES_API_URL").value_or(std::string(update::kDefaultReleasesApiUrl));
    }
    SelfUpdateServices services{
        .settings = *m_settings,
        .dispatcher = *m_ui_dispatcher,
        .http = m_http,
        .launcher = std::move(m_env.launcher),
        .source = std::move(source),
        .app_version = [this] { return get_app_version(); },
        .updates_dir = {},
        .clock = m_env.wall_clock,
        .install_when_downloaded = m_env.install_updates_unasked.value_or(platform::env_flag("MURMO_AUTO_UPDATE", false)),
    };
    if (m_env.updates_dir) services.updates_dir = [dir = *m_env.updates_dir] { return dir; };
    m_self_update = std::make_unique<SelfUpdate>(std::move(services));
    if (!m_forced_update_check) m_forced_update_check = [this] { m_self_update->check_updates_async(true, true); };
}

void MurmoApp::install_server_hooks() {
    ServerPathHooks hooks;
    hooks.outbox = m_outbox->repo();
    hooks.record_event = [this](const std::string& type, const std::string& severity, const std::string& message,
                                const nlohmann::ordered_json& details) {
        m_account->post_client_event(type, severity, message, details);
    };
    UiDispatcher* dispatcher = m_ui_dispatcher.get();
    hooks.notify = [dispatcher](const std::string& title, const std::string& message) {
        Q_EMIT dispatcher->notify(qs(title), qs(message));
    };
    hooks.auth_recovery_needed = m_auth_recovery_needed;
    hooks.upgrade_required = [notice = m_upgrade_notice.get()](const nlohmann::ordered_json& payload) {
        notice->required(payload);
    };
    hooks.request_timeout_seconds = m_env.server_request_timeout;
    m_router->set_server_hooks(std::move(hooks));
}

SessionCheck MurmoApp::check_session() {
    const auto session = m_clients->session_manager();
    if (!session) return SessionCheck::valid;
    try {
        session->force_refresh_access_token(true);
        return SessionCheck::valid;
    } catch (const backend::OfflineError&) {
        return SessionCheck::postponed;
    } catch (const backend::LoginRequiredError&) {
        return SessionCheck::login_required;
    }
}

void MurmoApp::on_session_lost() { m_session->end_expired_session(); }

void MurmoApp::set_app_identity() {
    try {
        if (m_env.app_identity) m_env.app_identity->set_process_app_id("MURMO.App");
    } catch (const std::exception& e) {
        log()->warn("Failed to set AppUserModelID\n{}", e.what());
    }
}

void MurmoApp::create_application(int& argc, char** argv) {
    m_app = start_up::make_application(argc, argv);
    m_ui = m_env.ui ? std::move(m_env.ui) : std::make_unique<UiShell>();
    m_ui->application_created(m_root_dir);
    start_up::set_window_icon(m_root_dir);
}

void MurmoApp::create_recorder() {
    try {
        if (m_env.recorder_factory) {
            m_recorder = m_env.recorder_factory();
        } else {
            m_recorder = std::make_unique<audio::AudioRecorder>(16000, 1);
        }
    } catch (const std::exception& e) {
        m_recorder.reset();
        log()->error("Error initializing audio recorder\n{}", e.what());
    }
}

void MurmoApp::create_speech_service() {
    storage::SecureStore* store = m_env.secure_store;
    const auto secrets = [store]() -> storage::SecureStore& {
        return store != nullptr ? *store : storage::get_secure_store();
    };
    SpeechService::KeyVault vault{
        .read = [secrets] { return secrets().get_secret(SpeechService::kKeyTarget); },
        .write = [secrets](const std::string& key) { secrets().set_secret(SpeechService::kKeyTarget, key); },
    };
    m_speech_tasks = std::make_unique<BackgroundTasks>("speech service");
    m_speech_service = std::make_unique<SpeechService>(*m_settings, *m_speech_tasks, std::move(vault), m_http);
    // A key read or saved, or the choice changed: the next dictation uses it.
    QObject::connect(m_speech_service.get(), &SpeechService::changed, m_speech_service.get(), [this] {
        if (!m_router) return;
        const TranscriptionMode before = m_router->mode();
        refresh_router();
        // The window says again what it can do when that may have changed.
        if (m_window_status && (m_router->mode() != before || m_speech_service->enabled())) m_window_status->refresh();
    });
    m_speech_service->load_key();
}

void MurmoApp::refresh_router() {
    m_router->refresh();
    m_router->refresh_corrector();
}

void MurmoApp::account_changed() {
    refresh_router();
    m_outbox->ensure_worker();
    m_window_status->refresh();
}

void MurmoApp::on_storage_ready() {
    if (m_outbox->repo() == nullptr && m_outbox->open()) install_server_hooks();
    refresh_router();
    m_outbox->ensure_worker();
    if (!m_dictation->is_recording() && m_ui_state->state() != UiState::processing) m_feedback->idle();
}

void MurmoApp::apply_runtime_flags() {
    m_flags.floating = m_settings->get(key::show_floating);
    m_flags.sound_fx = m_settings->get(key::dictation_fx);
    m_flags.duck_music = m_settings->get(key::mute_music);
    if (m_dictation) m_dictation->flags_changed();
    // A recording or a transcription under way shows its own state on the
    // bar at its next step; an idle one gets the idle look at once.
    const bool busy = (m_dictation && m_dictation->is_recording()) || m_ui_state->state() == UiState::processing;
    m_feedback->floating_switched(busy);
    if (m_main_window) m_main_window->navigation().set_show_in_taskbar(true);
}

void MurmoApp::apply_startup_setting() {
    if (m_startup) start_up::apply_autostart(*m_settings, *m_startup, m_root_dir, m_env.executable_path);
}

void MurmoApp::follow_settings() {
    // Each reaction runs on the main thread: at once for a change made there,
    // queued for one made on another thread. None runs for what
    // reload_settings() loads: it applies everything itself afterwards.
    const auto react = [this](void (MurmoApp::*reaction)()) {
        return [this, reaction] {
            const auto run = [this, reaction] {
                if (!m_reloading_settings) (this->*reaction)();
            };
            QObject* context = m_ui_dispatcher.get();
            if (QThread::currentThread() == context->thread()) {
                run();
            } else {
                QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
            }
        };
    };
    auto& s = *m_settings;
    for (const auto* flag : {&key::show_floating, &key::dictation_fx, &key::mute_music}) {
        m_settings_subscriptions.push_back(s.subscribe(*flag, react(&MurmoApp::apply_runtime_flags)));
    }
    m_settings_subscriptions.push_back(s.subscribe(key::launch_login, react(&MurmoApp::apply_startup_setting)));
    m_settings_subscriptions.push_back(s.subscribe(key::hotkey, react(&MurmoApp::hotkey_changed)));
    // What the direct path sends with each recording.
    for (const auto* text : {&key::language, &key::speech_service_url, &key::speech_service_stt_model,
                             &key::speech_service_corrector_model}) {
        m_settings_subscriptions.push_back(s.subscribe(*text, react(&MurmoApp::refresh_router)));
    }
    m_settings_subscriptions.push_back(s.subscribe(key::vocabulary, react(&MurmoApp::refresh_router)));
    m_settings_subscriptions.push_back(s.subscribe(key::gpt_correction, react(&MurmoApp::refresh_router)));
    // The cycle reads the mode at every press; the home page names it.
    m_settings_subscriptions.push_back(s.subscribe(key::activation_mode, react(&MurmoApp::mode_changed)));
}

void MurmoApp::hotkey_changed() {
    m_hotkey->restart();
    mode_changed();
}

void MurmoApp::mode_changed() {
    m_window_status->mode_changed();
}

void MurmoApp::reload_settings() {
    log()->info("Reloading settings...");
    m_reloading_settings = true;
    m_settings->load();
    m_reloading_settings = false;
    if (!m_recorder) create_recorder();
    m_clients->rebuild();
    account_changed();
    apply_runtime_flags();
    apply_startup_setting();
    m_hotkey->restart();
    m_window_status->mode_changed();
}

int MurmoApp::run() {
    int code = 0;
    try {
        if (m_recorder && !m_recorder->is_microphone_available()) log()->error("No microphone detected");
        if (m_tray) m_tray->start();
        on_notify(QStringLiteral("MURMO Ativo"),
                  QStringLiteral("Pressione ") + qs(m_settings->get(key::hotkey)) + QStringLiteral(" para ditar"));
        // Created and wired at every start; it decides itself whether the
        // first-run onboarding or the login page comes first.
        open_main_window_at_start();
        QTimer::singleShot(0, m_app.get(), [] { log()->debug("Event loop started"); });
        code = m_app->exec();
    } catch (const std::exception& e) {
        log()->error("Exception in run()\n{}", e.what());
        code = 1;
    }
    shutdown_services();
    log_goodbye();
    return code;
}

void MurmoApp::do_quit() {
    shutdown_services();
    if (m_audio_ducker) m_audio_ducker->restore();
    // Ends the event loop without asking the windows first: the main window
    // refuses to close (it only hides).
    QCoreApplication::exit(0);
    log_goodbye();
}

void MurmoApp::shutdown_services() {
    if (m_hotkey) m_hotkey->stop();
    if (m_tray) m_tray->stop();
    if (m_env.quit_watcher) m_env.quit_watcher->stop();
}

void MurmoApp::log_goodbye() {
    if (m_goodbye_logged) return;
    m_goodbye_logged = true;
    log()->info("MURMO closed. Goodbye!");
}

std::string MurmoApp::get_device_id() const {
    return base::trim(m_settings->get(key::device_id));
}

std::string MurmoApp::get_app_version() const {
    return base::trim(APP_VERSION);
}

} // namespace murmo::core
