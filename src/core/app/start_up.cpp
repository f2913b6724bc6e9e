/*
 * Offers the steps of a start as free functions that keep no state of their own here. A start that
 * must not go on is reported by exception: StartupError without a graphical session,
 * AlreadyRunning when another process holds the data folder. Lesser troubles are softened: a value
 * that is missing gets a default, and a sign-in entry that cannot be changed is only logged.
 */
#include "core/app/start_up.h"

#include "base/text.h"
#include "core/app/single_instance.h"
#include "core/core_log.h"
#include "murmo/version.h"
#include "platform/display.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"

#include <QIcon>

#include <algorithm>
#include <chrono>

namespace murmo::core::start_up {

namespace fs = std::filesystem;
namespace key = storage::key;

// QApplication keeps the reference to argc and the argv pointer, so both must live as long as the
// application returned.
std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
    // Saying why beats the toolkit's abort.
    if (const auto problem = platform::graphical_session_problem()) throw StartupError(*problem);
    QCoreApplication::setApplicationName(QStringLiteral("MURMO"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmo"));
    auto app = std::make_unique<QApplication>(argc, argv);
    // No display name of its own: the toolkit would append it to every
    // window title ("MURMO - Voice Transcription — MURMO").
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app;
}

void set_window_icon(const fs::path& root_dir) {
    // Windows takes its own icon format first; elsewhere the picture.
    const bool windows = platform::current_os() == platform::OsFamily::windows;
    // Tries app.ico and then app.png on Windows, the other way round elsewhere, and stops at the
    // first that exists. With neither, the icon stays unset and nothing is reported.
    for (const char* name : {windows ? "app.ico" : "app.png", windows ? "app.png" : "app.ico"}) {
        const fs::path icon = root_dir / "assets" / "icons" / name;
        if (fs::exists(icon)) {
            QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(storage::path_to_utf8(icon))));
            break;
        }
    }
}

// Turns the guard's three outcomes into a guard, null or an exception. The caller has to keep the
// guard for as long as the program runs, because its destructor releases the lock.
std::unique_ptr<SingleInstanceGuard> claim_single_instance(bool ask_to_show) {
    fs::path data_dir;
    try {
        data_dir = storage::get_app_data_dir();
    } catch (const std::exception& e) {
        log()->warn("No data folder to guard against a second start: {}", e.what());
        return nullptr;
    }
    auto guard = std::make_unique<SingleInstanceGuard>(data_dir);
    switch (guard->acquire(ask_to_show)) {
    case SingleInstanceGuard::Outcome::acquired:
        return guard;
    case SingleInstanceGuard::Outcome::unguarded:
        // The start goes on without a guard. acquire has already logged the reason, so dropping
        // the object here loses nothing.
        return nullptr;
    case SingleInstanceGuard::Outcome::already_running:
        break;
    }
    std::string message = "MURMO is already running for the data folder " + storage::path_to_utf8(data_dir) + "; ";
    if (!ask_to_show) {
        message += "this start at sign-in leaves it as it is.";
    } else if (guard->other_acknowledged()) {
        message += "the running one was asked to show itself.";
    } else {
        message += "the running one did not answer the request to show itself.";
    }
    // The guard is destroyed on the way out. It never got the lock, so the running one's claim is
    // untouched.
    throw AlreadyRunning(message);
}

// Prefers the path the logging was set up with, then logs/murmo.log in the data folder. An empty
// path means that neither could be found, so callers must be ready for it.
fs::path log_file_path() {
    if (auto configured = base::log_file_path()) return *configured;
    try {
        return storage::get_app_data_dir() / "logs" / "murmo.log";
    } catch (const std::exception& e) {
        log()->debug("No data folder for the log file: {}", e.what());
        return {};
    }
}

std::string password_reset_url(const std::optional<storage::PublicConfig>& given) {
    // A page made of blanks counts as not given and leads to the built-in one.
    if (given && !base::trim(given->password_reset_url).empty()) return base::trim(given->password_reset_url);
    return storage::build_public_config().password_reset_url;
}

// The configured value wins over the environment, and the lower bound applies to both: 2 becomes
// 5. Text that is no number, or one too large for an int, gives 20, while "30s" gives 30 because
// stoi stops at the first character that is not a digit.
int outbox_poll_seconds(std::optional<int> configured) {
    int seconds = 20;
    if (configured) {
        seconds = *configured;
    } else if (const auto text = platform::get_env("MURMO_OUTBOX_POLL_SECONDS")) {
        try {
            seconds = std::stoi(*text);
        } catch (const std::exception&) {
            seconds = 20;
        }
    }
    return std::max(5, seconds);
}

// Keeps the fraction of a second. The value follows the system clock and can jump when that is
// set, so it suits timestamps better than measuring a duration.
double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Acts in both directions: with the setting off, an entry left from an earlier run is removed, not
// just left unrenewed.
void apply_autostart(const storage::Settings& settings, desktop::StartupManager& startup, const fs::path& root_dir,
                     const std::optional<fs::path>& executable) {
    if (settings.get(key::launch_login)) {
        try {
            // An executable given by the caller wins; otherwise the entry gets the path of the
            // program now running.
            startup.enable_startup(root_dir, executable ? executable : platform::executable_path());
        } catch (const std::exception& e) {
            log()->warn("Failed to enable startup\n{}", e.what());
        }
    } else {
        try {
            startup.disable_startup();
        } catch (const std::exception& e) {
            log()->warn("Failed to disable startup\n{}", e.what());
        }
    }
}

void log_banner(const storage::Settings& settings, TranscriptionMode mode,
                const std::optional<std::string>& own_service) {
    const std::string rule(50, '=');
    log()->info(rule);
    log()->info("MURMO - Voice Transcription App");
    log()->info("Running in system tray (check near the clock)");
    const std::string language = settings.get(key::language);
    // Server mode falls through to the switch even when an own service is given. With direct or
    // none, the service is named and the method returns early, so a key that is still loading does
    // not bring up the warning below that transcription is not configured.
    if (own_service && mode != TranscriptionMode::server) {
        log()->info("Transcription: own speech service ({})", *own_service);
        log()->info("Language: {}", language);
        log()->info("Hotkey: {}", settings.get(key::hotkey));
        log()->info("Mode: {}", storage::to_text(settings.get(key::activation_mode)));
        log()->info(rule);
        return;
    }
    switch (mode) {
    case TranscriptionMode::server:
        log()->info("Transcription: Supabase Edge (server-side)");
        log()->info("Language: {}", language);
        break;
    case TranscriptionMode::direct:
        log()->warn("Transcription: LOCAL Groq (DEV-only)");
        log()->info("Language: {}", language);
        break;
    // The language is left out here, as nothing would transcribe; the hotkey and the mode still
    // follow.
    case TranscriptionMode::none:
        log()->warn("Transcription not configured (login/Supabase required)");
        break;
    }
    log()->info("Hotkey: {}", settings.get(key::hotkey));
    log()->info("Mode: {}", storage::to_text(settings.get(key::activation_mode)));
    log()->info(rule);
}

} // namespace murmo::core::start_up
