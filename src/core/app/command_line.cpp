/*
 * Turns the arguments into one invocation and, for those that end the process, into the text and
 * exit code to answer with. Each argument is tried against two tables, ours by the whole word and
 * Qt's by the name without dashes or value. The usage text is built from the same table of our
 * options, so a new row is recognised and listed together. Nothing here prints or exits: the reply
 * goes back to the caller.
 */
#include "core/app/command_line.h"

#include "desktop/startup.h"

#include <algorithm>
#include <array>

namespace murmo::core {
namespace {

// One option of ours. A new one is a new row (and, where it asks for
// something new, a new Invocation).
struct OptionRow {
    std::string_view long_name;
    std::string_view short_name;  // empty: none
    Invocation invocation;
    std::string_view help;
};

// The usage text lists the rows in this order.
constexpr std::array kOptions{
    OptionRow{desktop::kAutostartArgument, "", Invocation::autostart,
              "inicia só na bandeja, sem abrir a janela (início de sessão)"},
    OptionRow{"--help", "-h", Invocation::help, "mostra esta ajuda e sai"},
    OptionRow{"--version", "-v", Invocation::version, "mostra a versão e sai"},
};

// Qt's own options, which Qt takes with one dash or two. Those with a value
// take the next argument unless it is given as "-name=value".
struct QtOption {
    // Without dashes and without "=value", since qt_option() strips both before it compares.
    std::string_view name;
    bool takes_value;
};

// A wrong takes_value changes how the next argument is read: in "-title --help" the second word is
// the title's value, and without the flag it would be answered as a request for help.
constexpr std::array kQtOptions{
    QtOption{"platform", true},   QtOption{"platformpluginpath", true}, QtOption{"platformtheme", true},
    QtOption{"plugin", true},     QtOption{"qwindowgeometry", true},    QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true}, QtOption{"session", true},          QtOption{"display", true},
    QtOption{"geometry", true},   QtOption{"style", true},              QtOption{"stylesheet", true},
    QtOption{"name", true},       QtOption{"title", true},              QtOption{"visual", true},
    QtOption{"ncols", true},      QtOption{"cmap", false},              QtOption{"reverse", false},
    QtOption{"widgetcount", false}, QtOption{"qmljsdebugger", false},   QtOption{"dialogs", false},
    QtOption{"fontengine", false}, QtOption{"nograb", false},           QtOption{"dograb", false},
    QtOption{"sync", false},
};

const OptionRow* our_option(std::string_view argument) {
    for (const OptionRow& row : kOptions) {
        if (argument == row.long_name || (!row.short_name.empty() && argument == row.short_name)) return &row;
    }
    return nullptr;
}

// The Qt option `argument` names ("-style", "--style=Fusion"), if any.
const QtOption* qt_option(std::string_view argument) {
    // Expects an argument that starts with a dash. "--style=Fusion" loses its two dashes here and
    // everything from the '=' on the next line, leaving "style"; with no '=' the name stays whole.
    std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
    name = name.substr(0, name.find('='));
    for (const QtOption& option : kQtOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

bool ends_the_process(Invocation invocation) {
    return invocation == Invocation::help || invocation == Invocation::version;
}

} // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    bool ending = false;
    // Skipping a value at the end of the line can carry i past argc, so the bound is tested before
    // argv[i] is read.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (const OptionRow* row = our_option(argument)) {
            // The first of help and version is answered; of the options
            // that start the application, the last one counts.
            if (ending) continue;
            // The loop goes on after help or version, so "--version --help" still answers the
            // version, but "--help --bogus" ends as an unknown option.
            ending = ends_the_process(row->invocation);
            line.invocation = row->invocation;
            continue;
        }
        if (!argument.starts_with('-') || argument == "-") continue;
        const QtOption* qt = qt_option(argument);
        if (qt == nullptr) {
            if (!argument.starts_with("--")) continue;  // Qt ignores what it does not know
            line.invocation = Invocation::unknown_option;
            line.unknown_option = std::string(argument);
            return line;
        }
        // In "-style Fusion --help" this skips Fusion and the help is still found;
        // "--style=Fusion" carries its value and skips nothing.
        if (qt->takes_value && argument.find('=') == std::string_view::npos) ++i;
    }
    return line;
}

std::string usage_text() {
    // A row without a short form gets four spaces, the width of "-h, ", so the long names stand in
    // one column.
    const auto label = [](const OptionRow& row) {
        return row.short_name.empty() ? "    " + std::string(row.long_name)
                                      : std::string(row.short_name) + ", " + std::string(row.long_name);
    };
    // The help texts start two spaces after the longest label: measured against "-v, --version"
    // with its 13 characters, "-h, --help" with 10 gets 5 spaces.
    std::size_t width = 0;
    for (const OptionRow& row : kOptions) width = std::max(width, label(row).size());
    std::string text = "Uso: murmo [opção]\n"
                       "\n"
                       "MURMO: ditado por voz em qualquer janela, a partir da bandeja do sistema.\n"
                       "\n"
                       "Opções:\n";
    for (const OptionRow& row : kOptions) {
        const std::string name = label(row);
        text += "  " + name + std::string(width - name.size() + 2, ' ') + std::string(row.help) + "\n";
    }
    text += "\n"
            "As opções do Qt (-platform, -style, -display...) também são aceitas.\n";
    return text;
}

std::optional<CommandLineReply> reply_to(const CommandLine& line, std::string_view version) {
    switch (line.invocation) {
    case Invocation::start:
    case Invocation::autostart:
        return std::nullopt;
    case Invocation::help:
        return CommandLineReply{.exit_code = 0, .out = usage_text(), .err = {}};
    case Invocation::version:
        return CommandLineReply{.exit_code = 0, .out = "MURMO " + std::string(version) + "\n", .err = {}};
    case Invocation::unknown_option:
        // The usage goes to standard error together with the complaint, so standard output stays
        // empty.
        return CommandLineReply{
            .exit_code = 2, .out = {}, .err = "murmo: opção desconhecida: " + line.unknown_option + "\n\n" + usage_text()};
    }
    // Reached only with a value outside the enumeration. Without a default case above, a compiler
    // can warn about an enumerator that is not handled.
    return std::nullopt;
}

} // namespace murmo::core
