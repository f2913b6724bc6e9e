#pragma once

#include "core/app/ui_shell.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace murmo::core {

// Qt's messages go to standard error, except the font-size warnings some
// styles emit by the hundred. A fatal message ends the process with exit code
// 1 after saying why, instead of aborting.
void qt_message_filter(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The whole program: the command line (help, the version and an unknown
// option end it at once), logging, the message filter, one controller with
// the user interface `make_ui` builds (none when empty), its run.
int murmo_main(int argc, char** argv, const std::function<std::unique_ptr<UiShell>()>& make_ui = {});

} // namespace murmo::core
