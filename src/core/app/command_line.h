#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmo::core {

// What a command line asks of this start.
enum class Invocation {
    start,           // by the user: the main window shows
    autostart,       // by the launch-at-sign-in entry: only the tray (and the floating bar)
    help,            // print the usage and end
    version,         // print the version and end
    unknown_option,  // an option of none of ours nor Qt's: say so and end
};

struct CommandLine {
    Invocation invocation = Invocation::start;
    std::string unknown_option;  // with Invocation::unknown_option: the argument as given
};

// Reads the arguments after the program's name. Our options are whole words
// ("--autostart", "-h"); help and version win over the options that start
// the application. Qt's own options (-platform xcb, --style=Fusion, ...) and
// any other argument not starting with "--" are left to Qt; an option
// starting with "--" that is neither ours nor Qt's is unknown.
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text of --help, in the interface's language, ending in a newline.
std::string usage_text();

// What the process answers a command line that does not start the
// application: the text for standard output or standard error and the exit
// code (0 for help and version, 2 for an unknown option). Nothing for a
// start; `version` is the running one.
struct CommandLineReply {
    int exit_code = 0;
    std::string out;
    std::string err;
};
std::optional<CommandLineReply> reply_to(const CommandLine& line, std::string_view version);

} // namespace murmo::core
