/*
 * Joins the dispatcher's signals to the controller's handlers and builds the tray and the main
 * window around callbacks into the services. Most tray actions take a detour: they emit a
 * dispatcher signal on a thread of the tray's, Qt queues it, and the slot connected in
 * connect_dispatcher opens a page or quits on the main thread. Opening the window goes through
 * get_main_window, which makes and wires it on first need and returns null when the interface
 * offers none. The callbacks hold this or bare pointers to members, so the controller has to
 * outlive whoever calls them.
 */
#include "core/app/murmo_app.h"

#include "core/core_log.h"
#include "core/services/microphone_probe.h"

#include <QMetaObject>

// The controller's views: what reaches the main window, the tray and the
// floating bar, and what they ask of the services.
namespace murmo::core {

void MurmoApp::connect_dispatcher() {
    UiDispatcher* d = m_ui_dispatcher.get();
    // The dispatcher is also the context object of these connections: a signal emitted on another
    // thread is queued to the thread it lives on, and the connections end with it.
    QObject::connect(d, &UiDispatcher::state_changed, d,
                     [this](UiState state, const std::optional<FailureReason>& failure) {
                         m_feedback->apply_ui_state(state, failure);
                     });
    QObject::connect(d, &UiDispatcher::transcription_ready, d,
                     [this](const QString& text) { m_feedback->transcription_ready(text.toStdString()); });
    QObject::connect(d, &UiDispatcher::notify, d,
                     [this](const QString& title, const QString& message) { on_notify(title, message); });
    QObject::connect(d, &UiDispatcher::quit_requested, d, [this] { do_quit(); });
    QObject::connect(d, &UiDispatcher::open_main, d, [this] { show_main_window(); });
    QObject::connect(d, &UiDispatcher::open_settings, d, [this] { navigate(Page::settings); });
    QObject::connect(d, &UiDispatcher::open_history, d, [this] { navigate(Page::history); });
    QObject::connect(d, &UiDispatcher::open_stats, d, [this] { navigate(Page::stats); });
    // The settings page follows a download; a page that fails does not stop it.
    const auto to_window = [this](const char* what, const std::function<void(UpdateProgressView&)>& call) {
        // Progress never creates the window. What arrives before there is one gets logged by its
        // slot and goes no further.
        if (!m_main_window) return;
        try {
            call(m_main_window->update_progress());
        } catch (const std::exception& e) {
            log()->debug("Main window ignored {}\n{}", what, e.what());
        }
    };
    // The helper is captured by value because it is a local of this method, while the slots run
    // long after it returns. The inner lambda may capture by reference, as it is called before the
    // slot ends.
    QObject::connect(d, &UiDispatcher::update_download_started, d, [to_window](const QString& version) {
        log()->info("Update download started: {}", version.toStdString());
        to_window("download start", [&](UpdateProgressView& w) { w.on_update_download_started(version.toStdString()); });
    });
    QObject::connect(d, &UiDispatcher::update_download_progress, d, [to_window](int percent) {
        log()->debug("Update download progress: {}%", percent);
        to_window("download progress", [&](UpdateProgressView& w) { w.on_update_download_progress(percent); });
    });
    QObject::connect(d, &UiDispatcher::update_download_completed, d, [to_window](const QString& path) {
        log()->info("Update download completed: {}", path.toStdString());
        to_window("download end", [&](UpdateProgressView& w) { w.on_update_download_completed(path.toStdString()); });
    });
    QObject::connect(d, &UiDispatcher::update_download_failed, d, [to_window](const QString& message) {
        log()->info("Update download ended without a file: {}", message.toStdString());
        to_window("download failure", [&](UpdateProgressView& w) { w.on_update_download_failed(message.toStdString()); });
    });
}

// An empty name means "dark". When the interface returns no sheet, as UiShell's default does, the
// style in use stays instead of being cleared.
void MurmoApp::apply_theme(const std::string& theme) {
    const QString sheet = m_ui->stylesheet(theme.empty() ? std::string("dark") : theme);
    if (!sheet.isEmpty()) m_app->setStyleSheet(sheet);
}

void MurmoApp::create_tray() {
    // A tray handed in by the surroundings is moved out and wins over one made by the interface.
    // Neither may exist, so the code that uses m_tray elsewhere tests it first.
    m_tray = m_env.tray ? std::move(m_env.tray) : m_ui->make_tray(m_root_dir / "assets" / "icons" / "app.png");
    if (!m_tray) return;
    // These run on threads of the tray's: each only emits a signal of the
    // dispatcher (or, for updates, does its work in the background).
    UiDispatcher* d = m_ui_dispatcher.get();
    const auto emit_safely = [](const char* what, const std::function<void()>& emit) {
        // The returned action owns copies of both arguments, since it outlives this call. It
        // catches here so that a failing action does not throw into the tray's thread.
        return [what, emit] {
            try {
                emit();
            } catch (const std::exception& e) {
                log()->warn("Tray action {} failed\n{}", what, e.what());
            }
        };
    };
    TrayCallbacks callbacks;
    callbacks.on_click = emit_safely("open", [d] { Q_EMIT d->open_main(); });
    callbacks.on_settings = emit_safely("settings", [d] { Q_EMIT d->open_settings(); });
    callbacks.on_history = emit_safely("history", [d] { Q_EMIT d->open_history(); });
    callbacks.on_stats = emit_safely("stats", [d] { Q_EMIT d->open_stats(); });
    callbacks.on_quit = emit_safely("quit", [d] { Q_EMIT d->quit_requested(); });
    // No signal is involved here: the updater is called directly on the tray's thread, and the
    // entry does nothing while there is no updater.
    callbacks.on_update = emit_safely("updates", [this] {
        if (m_self_update) m_self_update->on_update_menu_clicked();
    });
    m_tray->set_callbacks(std::move(callbacks));
}

// Returns the same window on every call once it is made. Making and wiring have a flag each, so
// both are attempted at most once.
MainWindowView* MurmoApp::get_main_window() {
    if (!m_main_window && !m_main_window_made) {
        // Set before the attempt, so a call that comes back here while the window is being built
        // gets null instead of building a second one.
        m_main_window_made = true;
        MainWindowContext context;
        context.settings = m_settings.get();
        context.history = m_history.get();
        context.root_dir = m_root_dir;
        context.apply_theme = [this](const std::string& theme) { apply_theme(theme); };
        context.session = m_session.get();
        context.speech_service = m_speech_service.get();
        context.accounts_available = m_clients && m_clients->configured();
        // Each probe records with a recorder of its own, made as the
        // dictation's is (create_recorder).
        if (!m_microphone_tasks) m_microphone_tasks = std::make_unique<BackgroundTasks>("microphone");
        // The tasks stay owned by the member and are shared by the probes, so the callback must
        // not be used after the controller is gone. The recorder factory is copied into it.
        context.microphone_probe = [tasks = m_microphone_tasks.get(), factory = m_env.recorder_factory] {
            // A fresh copy for each probe: the move below empties only this one, and the callback
            // can be used again.
            MicrophoneProbe::RecorderFactory make = factory;
            if (!make) make = [] { return std::make_unique<audio::AudioRecorder>(16000, 1); };
            return std::make_unique<MicrophoneProbe>(std::move(make), *tasks);
        };
        context.callbacks = main_window_callbacks();
        context.started_hidden = m_started_hidden;
        try {
            m_main_window = m_ui->make_main_window(std::move(context));
        } catch (const std::exception& e) {
            log()->error("Failed to create MainWindow\n{}", e.what());
            throw;
        }
        if (m_main_window) log()->info("MainWindow created successfully");
    }
    if (m_main_window && !m_main_window_wired) {
        m_main_window_wired = true;
        try {
            // The floating bar's pointer is read at this moment, null included. For the feedback
            // to receive the bar from here, it has to exist before the window is first asked for.
            m_feedback->set_views(m_floating_bar.get(), &m_main_window->status());
            m_main_window->navigation().set_show_in_taskbar(true);
            m_window_status->attach(&m_main_window->status());
        } catch (const std::exception& e) {
            log()->error("Failed to create MainWindow\n{}", e.what());
            throw;
        }
    }
    return m_main_window.get();
}

// Apart from quit, the lambdas reach their service through this when they run, not when they are
// built. The services may therefore come later than the window, but must exist by the time it uses
// the callback.
MainWindowCallbacks MurmoApp::main_window_callbacks() {
    MainWindowCallbacks callbacks;
    callbacks.on_record = [this] { m_dictation->start_recording(); };
    callbacks.on_stop = [this] { m_dictation->stop_recording(); };
    callbacks.is_recording = [this] { return m_dictation->is_recording(); };
    callbacks.submit_support = [this](const SupportTicketRequest& request) {
        return m_account->submit_support_ticket(request);
    };
    callbacks.update_check = [this] { m_self_update->check_updates_async(true, false); };
    callbacks.update_open = [this] { m_self_update->on_update_menu_clicked(); };
    callbacks.update_download = [this] { m_self_update->download_update_async(); };
    callbacks.update_install = [this] { m_self_update->install_downloaded_update(); };
    callbacks.hotkey_enabled = [this](bool enabled) { m_hotkey->set_enabled(enabled); };
    // Takes the same road as the tray's quit, so both end in do_quit. Emitted on the main thread,
    // the slot runs inside the emit: do_quit has already run when this callback returns to the
    // window.
    callbacks.quit = [d = m_ui_dispatcher.get()] { Q_EMIT d->quit_requested(); };
    return callbacks;
}

// Runs as the slot of open_main. Failures end in the log because Qt does not support exceptions
// thrown out of a slot.
void MurmoApp::show_main_window() {
    try {
        MainWindowView* window = get_main_window();
        if (window == nullptr) {
            log()->info("Main window requested; this build has none to show");
            return;
        }
        window->navigation().show_window();
        log()->info("Main window shown");
    } catch (const std::exception& e) {
        log()->error("Error showing main window\n{}", e.what());
    }
}

// Only a start at sign-in may leave the window hidden, and only if the tray shows its icon at this
// moment. The tray therefore has to be started before this call.
void MurmoApp::open_main_window_at_start() {
    if (m_env.invocation != Invocation::autostart) {
        show_main_window();
        return;
    }
    // Hidden without an icon to open it from, nothing of MURMO would show.
    if (m_tray == nullptr || !m_tray->shows_icon()) {
        log()->warn("Started at sign-in, but no system tray shows the icon; showing the main window");
        show_main_window();
        return;
    }
    // Has to come before get_main_window, which copies the flag into the window's context; set
    // afterwards, the window would be built as for an ordinary start.
    m_started_hidden = true;
    log()->info("Started at sign-in: the main window stays hidden until it is opened from the tray");
    try {
        // Made although it stays hidden, so that the start-up decision can still be taken and show
        // the window for the first-run onboarding.
        get_main_window();
    } catch (const std::exception& e) {
        log()->error("Error creating the main window\n{}", e.what());
    }
}

// Serves the settings, history and stats signals. The window is shown before the page is chosen,
// so a page that fails to open is logged and leaves the window shown.
void MurmoApp::navigate(Page page) {
    try {
        MainWindowView* window = get_main_window();
        if (window == nullptr) {
            log()->info("Main window page {} requested; this build has no main window", page_key(page));
            return;
        }
        log()->info("Main window page {} requested", page_key(page));
        window->navigation().show_window();
        window->navigation().show_page(page);
    } catch (const std::exception& e) {
        log()->error("Error showing main window\n{}", e.what());
    }
}

// The text is logged before the tray is tried, so a message is still on record when there is no
// tray or the notification fails. An empty title becomes "MURMO".
void MurmoApp::on_notify(const QString& title, const QString& message) {
    const std::string heading = title.isEmpty() ? std::string("MURMO") : title.toStdString();
    log()->info("{}: {}", heading, message.toStdString());
    if (!m_tray) return;
    try {
        m_tray->show_notification(heading, message.toStdString());
    } catch (const std::exception& e) {
        log()->debug("Notification not shown\n{}", e.what());
    }
}

} // namespace murmo::core
