#pragma once

#include "core/dictation/transcription_router.h"
#include "desktop/startup.h"
#include "storage/public_config.h"
#include "storage/settings.h"

#include <QApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// What the start-up takes from the system when the controller's surroundings
// leave it open, and the steps it takes once the services exist.
namespace murmo::core {

class SingleInstanceGuard;

// Raised when the process cannot start at all (no display, for instance).
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when another MURMO already runs on the same data folder; it has been
// asked to show itself (unless this is a start at sign-in) and this start
// ends without an error.
class AlreadyRunning : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace murmo::core

namespace murmo::core::start_up {

// The Qt application, named; StartupError when there is no graphical session.
std::unique_ptr<QApplication> make_application(int& argc, char** argv);
// The windows' icon from the program's assets.
void set_window_icon(const std::filesystem::path& root_dir);
// This start's claim on the data folder; null when none is needed (no data
// folder, or no guard possible). AlreadyRunning when another one has it,
// which is first asked to show itself when `ask_to_show`.
std::unique_ptr<SingleInstanceGuard> claim_single_instance(bool ask_to_show);

// The log file whose tail goes with a support request.
std::filesystem::path log_file_path();

// Where a password-reset e-mail leads: the given configuration's page, else
// the one built in.
std::string password_reset_url(const std::optional<storage::PublicConfig>& given);

// Seconds between two looks of the outbox worker at an idle queue: the
// configured ones, else MURMO_OUTBOX_POLL_SECONDS, else 20; at least 5.
int outbox_poll_seconds(std::optional<int> configured);

// Wall-clock seconds.
double system_seconds();

// Launch at sign-in as the "launch_login" setting says; a failure is only
// logged.
void apply_autostart(const storage::Settings& settings, desktop::StartupManager& startup,
                     const std::filesystem::path& root_dir, const std::optional<std::filesystem::path>& executable);

// The log's opening lines: what transcribes, the hotkey and the mode.
// `own_service`: the address of the user's own speech service when they
// chose it (its key may still be loading, so the mode may be none yet).
void log_banner(const storage::Settings& settings, TranscriptionMode mode,
                const std::optional<std::string>& own_service = std::nullopt);

} // namespace murmo::core::start_up
