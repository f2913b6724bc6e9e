// The command line: our options, Qt's passing through, and what the process
// answers help, the version and an unknown option with.
#include "core/app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmo::core {
namespace {

// Builds an argument list like main's, with the program's name first. The pointers refer to the
// caller's strings, which must live until the parser returns.
CommandLine parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"murmo"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // The closing null pointer is in the list but not in the count: {"-v"} makes three entries and
    // a count of 2.
    return parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(CommandLineTest, OurOptionsAndQtsOwn) {
    struct Case {
        std::vector<std::string> arguments;
        Invocation expected;
        std::string unknown;
    };
    // Two rows show the order of precedence: "--toggle" after "--help" is still reported as
    // unknown, while "--not-an-option" is not, because it is taken as the value of -qwindowtitle.
    const std::vector<Case> cases = {
        {{}, Invocation::start, ""},
        {{"--autostart"}, Invocation::autostart, ""},
        {{"--help"}, Invocation::help, ""},
        {{"-h"}, Invocation::help, ""},
        {{"--version"}, Invocation::version, ""},
        {{"-v"}, Invocation::version, ""},
        // Help and the version are answered whatever else starts; the first wins.
        {{"--autostart", "--help"}, Invocation::help, ""},
        {{"--version", "--autostart", "--help"}, Invocation::version, ""},
        // Only whole words are ours.
        {{"--autostart=yes"}, Invocation::unknown_option, "--autostart=yes"},
        {{"--bogus"}, Invocation::unknown_option, "--bogus"},
        {{"--"}, Invocation::unknown_option, "--"},
        {{"--help", "--toggle"}, Invocation::unknown_option, "--toggle"},
        // Qt's options, with one dash or two, and their values.
        {{"-platform", "offscreen", "--autostart"}, Invocation::autostart, ""},
        {{"--platform", "xcb"}, Invocation::start, ""},
        {{"--style=Fusion", "-reverse", "-display", ":0"}, Invocation::start, ""},
        {{"-qwindowtitle", "--not-an-option"}, Invocation::start, ""},
        // Whatever does not start with "--" is Qt's to ignore.
        {{"-x", "file.txt", "-"}, Invocation::start, ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& argument : c.arguments) label += argument + " ";
        // Adds the arguments to a failure message, since the checks below are the same lines for
        // each row.
        SCOPED_TRACE(label);
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.invocation, c.expected);
        EXPECT_EQ(line.unknown_option, c.unknown);
    }
}

TEST(CommandLineTest, RepliesToHelpVersionAndAnUnknownOption) {
    // An empty reply means there is nothing to print and the process goes on to start.
    EXPECT_FALSE(reply_to(parse({}), "1.2.3"));
    EXPECT_FALSE(reply_to(parse({"--autostart"}), "1.2.3"));

    const auto version = reply_to(parse({"-v"}), "1.2.3");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->exit_code, 0);
    EXPECT_EQ(version->out, "MURMO 1.2.3\n");
    EXPECT_EQ(version->err, "");

    const std::string usage = usage_text();
    // Only these pieces of the text are fixed. The leading line breaks make sure that the help and
    // version entries begin a line of their own.
    for (const char* line : {"Uso: murmo [opção]\n", "      --autostart  inicia só na bandeja, sem abrir a janela",
                             "\n  -h, --help       mostra esta ajuda e sai\n",
                             "\n  -v, --version    mostra a versão e sai\n", "As opções do Qt (-platform"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line << "\n" << usage;
    }
    const auto help = reply_to(parse({"--help"}), "1.2.3");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->exit_code, 0);
    // Help that was asked for goes to standard output with code 0; the same text after an unknown
    // option goes to the error output with code 2, below the message and a blank line.
    EXPECT_EQ(help->out, usage);
    EXPECT_EQ(help->err, "");

    const auto unknown = reply_to(parse({"--bogus"}), "1.2.3");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->exit_code, 2);
    EXPECT_EQ(unknown->out, "");
    EXPECT_EQ(unknown->err, "murmo: opção desconhecida: --bogus\n\n" + usage);
}

} // namespace
} // namespace murmo::core
