#pragma once

namespace murmo::platform {

// How the desktop of the running system starts programs when the user signs
// in. The entries themselves are plain files that desktop/startup.h writes
// the same way on every system.
enum class AutostartKind {
    xdg_autostart_entry,   // a freedesktop entry in $XDG_CONFIG_HOME/autostart
    startup_folder_batch,  // a batch file in the Startup folder of the Start menu
};

// The kind this build's system uses.
AutostartKind autostart_kind();

} // namespace murmo::platform
