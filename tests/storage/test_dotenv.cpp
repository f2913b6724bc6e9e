/*
 * Checks dotenv parsing from two sides: a table of text inputs compared with the exact entries
 * they should give, and files on disk compared with the process environment after loading. The
 * parse table touches no files, yet its result still depends on the environment, because a
 * reference such as ${NAME} looks there before it looks at earlier entries. Both fixtures
 * therefore set or clear the variables they use before a test and clean up afterwards, since the
 * environment is shared by the whole process. Outside Windows, a further test covers which owner
 * and permission bits make a file acceptable, directly and through a symbolic link.
 */
#include "storage/dotenv.h"

#include "platform/env.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace murmo::storage {

// Lets GoogleTest show entries readably when a comparison fails.
void PrintTo(const DotenvEntry& entry, std::ostream* os) {
    *os << entry.name << "=\"" << entry.value << '"';
}

namespace {

namespace fs = std::filesystem;
using platform::get_env;
using platform::set_env;
using platform::unset_env;

using Entries = std::vector<DotenvEntry>;

// Present in the process environment while the parse table runs.
constexpr const char* kRealVar = "MURMO_TEST_DOTENV_REAL";
// Referenced by the table and expected to be absent from the environment.
constexpr const char* kAbsentVars[] = {"MURMO_TEST_DOTENV_UNSET", "MURMO_TEST_DOTENV_BASE",
                                       "MURMO_TEST_DOTENV_DUP", "MURMO_TEST_DOTENV_LATER",
                                       "MURMO_TEST_DOTENV_SELF"};

struct ParseCase {
    // Doubles as the test name suffix, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* label;
    std::string text;
    // Compared as a vector, so order counts and duplicate names stay as separate entries.
    Entries expected;
};

void PrintTo(const ParseCase& parse_case, std::ostream* os) {
    *os << parse_case.label;
}

// Mind the two layers of escaping: in the BASE case, E holds two backslashes in the parsed text
// and keeps both because it is unquoted, F is double-quoted so the pair collapses to one before
// /opt, and G's single backslash stops the expansion and is itself kept. An unterminated quote
// loses just the quote mark: the rest of that line is taken raw, with no escapes or expansion, and
// parsing resumes on the next line.
const ParseCase kParseCases[] = {
    {"empty_text", "", {}},
    {"basic", "A=1\nB=two words", {{"A", "1"}, {"B", "two words"}}},
    {"comments_and_blank_lines", "# top\n\n   \n  # indented\nA=1\n#B=2\n", {{"A", "1"}}},
    {"export_prefix",
     "export A=1\nexport\tB=2\nexport=3\nexport = 4\nexportC=5",
     {{"A", "1"}, {"B", "2"}, {"export", "3"}, {"export", "4"}, {"exportC", "5"}}},
    {"whitespace_around_name_and_equals", "  \tA  =  spaced value \t ", {{"A", "spaced value"}}},
    {"invalid_names_and_missing_equals_skipped",
     "1A=x\nA B=x\n-A=x\n=x\nA$=x\nJUSTNAME\nexport ONLY\nok_1.a-b=yes",
     {{"ok_1.a-b", "yes"}}},
    {"empty_values", "A=\nB=   \nC= # only a comment\nD=''\nE=\"\"",
     {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}}},
    {"utf8_bom_ignored", "\xEF\xBB\xBF" "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
    {"crlf_line_endings", "A=1\r\nB='two'\r\nC=\"3\" # c\r\nM=\"x\r\ny\"\r\n",
     {{"A", "1"}, {"B", "two"}, {"C", "3"}, {"M", "x\ny"}}},
    {"unquoted_inline_comment",
     "A=value # comment\nB=abc#def\nC=a\t#tab\nD=#lead\nE=x ## y",
     {{"A", "value"}, {"B", "abc#def"}, {"C", "a"}, {"D", "#lead"}, {"E", "x"}}},
    {"unquoted_keeps_inner_quotes", "A=say \"hi\" 'there'", {{"A", "say \"hi\" 'there'"}}},
    {"single_quoted_is_literal",
     "A='a\\nb ${A} $X # no comment'\nB='  padded  ' # note\nC='it\"s'",
     {{"A", "a\\nb ${A} $X # no comment"}, {"B", "  padded  "}, {"C", "it\"s"}}},
    {"single_quoted_spans_lines", "A='line 1\n# line 2\nB=3' X=trailing\nC=4",
     {{"A", "line 1\n# line 2\nB=3"}, {"C", "4"}}},
    {"double_quoted_escapes",
     R"(A="n\nt\tr\rq\"b\\s\'u\q")" "\nB=\"ends in backslash\\\\\"\nC=\"# kept\" # dropped",
     {{"A", "n\nt\tr\rq\"b\\s'u\\q"}, {"B", "ends in backslash\\"}, {"C", "# kept"}}},
    {"double_quoted_spans_lines", "A=\"first\n  second\" Y=junk\nB=2",
     {{"A", "first\n  second"}, {"B", "2"}}},
    {"interpolation_from_earlier_entries",
     "MURMO_TEST_DOTENV_BASE=/opt\n"
     "A=${MURMO_TEST_DOTENV_BASE}/bin\n"
     "B=\"${MURMO_TEST_DOTENV_BASE}:${MURMO_TEST_DOTENV_BASE}\"\n"
     "C='${MURMO_TEST_DOTENV_BASE}'\n"
     "D=$MURMO_TEST_DOTENV_BASE\n"
     "E=\\\\${MURMO_TEST_DOTENV_BASE}\n"
     "F=\"\\\\${MURMO_TEST_DOTENV_BASE}\"\n"
     "G=\"\\${MURMO_TEST_DOTENV_BASE}\"",
     {{"MURMO_TEST_DOTENV_BASE", "/opt"},
      {"A", "/opt/bin"},
      {"B", "/opt:/opt"},
      {"C", "${MURMO_TEST_DOTENV_BASE}"},
      {"D", "$MURMO_TEST_DOTENV_BASE"},
      {"E", "\\\\/opt"},
      {"F", "\\/opt"},
      {"G", "\\${MURMO_TEST_DOTENV_BASE}"}}},
    {"interpolation_uses_first_assignment",
     "MURMO_TEST_DOTENV_DUP=first\nMURMO_TEST_DOTENV_DUP=second\n"
     "B=${MURMO_TEST_DOTENV_DUP}",
     {{"MURMO_TEST_DOTENV_DUP", "first"}, {"MURMO_TEST_DOTENV_DUP", "second"}, {"B", "first"}}},
    {"interpolation_unknown_later_or_malformed",
     "A=[${MURMO_TEST_DOTENV_UNSET}]\nB=${MURMO_TEST_DOTENV_LATER}\n"
     "MURMO_TEST_DOTENV_LATER=x\n"
     "MURMO_TEST_DOTENV_SELF=${MURMO_TEST_DOTENV_SELF}\n"
     "D=${unclosed\nE=${}\nF=${1X}",
     {{"A", "[]"},
      {"B", ""},
      {"MURMO_TEST_DOTENV_LATER", "x"},
      {"MURMO_TEST_DOTENV_SELF", ""},
      {"D", "${unclosed"},
      {"E", "${}"},
      {"F", "${1X}"}}},
    {"interpolation_prefers_real_environment",
     "MURMO_TEST_DOTENV_REAL=from_file\nA=${MURMO_TEST_DOTENV_REAL}\n"
     "B=\"<${MURMO_TEST_DOTENV_REAL}>\"",
     {{"MURMO_TEST_DOTENV_REAL", "from_file"}, {"A", "from_env"}, {"B", "<from_env>"}}},
    {"unterminated_quotes_take_rest_of_line",
     "A=\"open \\n ${X}\nB=2\nC='also open\nD=4",
     {{"A", "open \\n ${X}"}, {"B", "2"}, {"C", "also open"}, {"D", "4"}}},
    {"utf8_passes_through", "A=h\xC3\xA9llo \xE2\x9C\x93\nB=\"\xE2\x82\xAC\"",
     {{"A", "h\xC3\xA9llo \xE2\x9C\x93"}, {"B", "\xE2\x82\xAC"}}},
};

class ParseDotenv : public testing::TestWithParam<ParseCase> {
protected:
    // An inherited value would beat the one in the text: with MURMO_TEST_DOTENV_BASE already set,
    // A would no longer come out as /opt/bin. The fatal assertion keeps the test body from running
    // without the real variable.
    void SetUp() override {
        ASSERT_TRUE(set_env(kRealVar, "from_env"));
        for (const char* name : kAbsentVars) {
            unset_env(name);
        }
    }
    void TearDown() override { unset_env(kRealVar); }
};

TEST_P(ParseDotenv, GivesExpectedEntries) {
    EXPECT_EQ(parse_dotenv(GetParam().text), GetParam().expected);
}

// The generator turns each label into the test's name, so a failure or a filter shows the case by
// label instead of by index.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDotenv, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& case_info) {
                             return std::string(case_info.param.label);
                         });

class LoadDotenvFile : public testing::Test {
protected:
    // Cleared before and after each test; a variable newly used by a test here belongs in this
    // list, or its value leaks into the next one.
    static constexpr const char* kVars[] = {
        "MURMO_TEST_DOTENV_REAL", "MURMO_TEST_DOTENV_NEW", "MURMO_TEST_DOTENV_REF",
        "MURMO_TEST_DOTENV_EMPTY", "MURMO_TEST_DOTENV_MISSING"};

    void SetUp() override {
        // The clock count makes the folder name differ between tests. create_directory returns
        // false for a folder that already exists, so a clash fails the test instead of reusing old
        // files.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_dir = fs::temp_directory_path() / ("murmo_dotenv_test_" + std::to_string(stamp));
        ASSERT_TRUE(fs::create_directory(m_dir));
        for (const char* name : kVars) {
            unset_env(name);
        }
    }

    void TearDown() override {
        for (const char* name : kVars) {
            unset_env(name);
        }
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path write_file(const std::string& text) const {
        const fs::path path = m_dir / ".env";
        // Binary mode keeps \r\n and \n exactly as given on each platform. The temporary stream is
        // destroyed at the end of this statement, so the text is flushed and closed before a
        // caller loads the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path m_dir;
};

TEST_F(LoadDotenvFile, SetsOnlyUnsetVariablesAndFirstAssignmentWins) {
    ASSERT_TRUE(set_env("MURMO_TEST_DOTENV_REAL", "from_env"));
    const fs::path path = write_file(
        "MURMO_TEST_DOTENV_REAL=from_file\r\n"
        "MURMO_TEST_DOTENV_NEW=first\r\n"
        "MURMO_TEST_DOTENV_NEW=second\r\n"
        "MURMO_TEST_DOTENV_REF=\"${MURMO_TEST_DOTENV_REAL}+${MURMO_TEST_DOTENV_NEW}\"\r\n"
        "MURMO_TEST_DOTENV_EMPTY=\r\n");

    EXPECT_TRUE(load_dotenv_file(path));

    EXPECT_EQ(get_env("MURMO_TEST_DOTENV_REAL"), "from_env");
    EXPECT_EQ(get_env("MURMO_TEST_DOTENV_NEW"), "first");
    // Both rules meet here: the first reference takes the environment's from_env over the file's
    // from_file, and the second takes the first of the two assignments.
    EXPECT_EQ(get_env("MURMO_TEST_DOTENV_REF"), "from_env+first");
    // An unset variable would not compare equal to "", so this also proves that an empty
    // assignment is really set.
    EXPECT_EQ(get_env("MURMO_TEST_DOTENV_EMPTY"), "");
}

TEST_F(LoadDotenvFile, MissingFileOrDirectoryReturnsFalse) {
    EXPECT_FALSE(load_dotenv_file(m_dir / "absent.env"));
    // A path that exists but is a directory must be refused like a missing one.
    EXPECT_FALSE(load_dotenv_file(m_dir));
    EXPECT_FALSE(fs::exists(m_dir / "absent.env"));
}

#ifndef _WIN32
// A .env can send sign-in and updates elsewhere: only one that is this
// user's and that nobody else can change is read.
TEST_F(LoadDotenvFile, ReadsOnlyAFileNobodyElseCanChange) {
    struct Case {
        const char* name;
        fs::perms perms;
        bool other_owner;
        // Expected both as the return value and as whether the variable ends up set.
        bool read;
    };
    // Read access for others is accepted, while a write bit for the group or for others is enough
    // to refuse the file.
    const std::vector<Case> cases = {
        {"private", fs::perms::owner_read | fs::perms::owner_write, false, true},
        {"readable by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read,
         false, true},
        {"writable by the group", fs::perms::owner_all | fs::perms::group_write, false, false},
        {"writable by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, false, false},
        {"another user's", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading leaves variables that are already set alone, so a value left by an accepted case
        // would make a refused one look as if it had been read.
        unset_env("MURMO_TEST_DOTENV_NEW");
        const fs::path path = write_file("MURMO_TEST_DOTENV_NEW=from_file\n");
        // Replaces the whole mode after writing, so the umask in force does not affect the case.
        fs::permissions(path, c.perms);
        if (c.other_owner) {
            // Only root can give a file away; elsewhere the case cannot be made.
            if (::geteuid() != 0) continue;
            // The mode in this row has no group or other write bit, so ownership alone decides the
            // outcome.
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(load_dotenv_file(path), c.read);
        EXPECT_EQ(get_env("MURMO_TEST_DOTENV_NEW").has_value(), c.read);
        // Reached through a link, the file it leads to is what counts.
        unset_env("MURMO_TEST_DOTENV_NEW");
        const fs::path link = m_dir / "link.env";
        // Removes the link itself, not its target; create_symlink would throw if the previous
        // case's link were still there.
        fs::remove(link);
        fs::create_symlink(path, link);
        EXPECT_EQ(load_dotenv_file(link), c.read);
        // Writing over an existing file keeps its mode and owner, so each case starts from a new
        // one.
        fs::remove(path);
    }
}
#endif

} // namespace
} // namespace murmo::storage
