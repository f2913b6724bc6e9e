#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::storage {

// Support for a ".env" file of NAME=value lines that presets environment
// variables (API keys, log level, ...) without touching the user's shell.
//
// Accepted syntax:
//   # comment                    blank lines and '#' lines are ignored
//   export NAME=value            "export " is optional
//   NAME = value  # note         unquoted: trimmed, " #" starts a comment
//   NAME='literal ${X}'          single quotes: verbatim, may span lines
//   NAME="a\tb ${X}"             double quotes: \n \t \r \" \\ \' escapes,
//                                may span lines
// Names are [A-Za-z_][A-Za-z0-9_.-]*. Anything after a closing quote is
// ignored. "${NAME}" in unquoted and double-quoted values is replaced by the
// process environment's value, else by the first earlier assignment in the
// same file, else by nothing; "$NAME" stays as written. A quote that is never
// closed takes the rest of its own line, verbatim, as the value.

struct DotenvEntry {
    std::string name;
    std::string value;

    bool operator==(const DotenvEntry&) const = default;
};

// Parses the text of a .env file, in file order; a name may appear more than
// once. Reads the process environment for ${NAME}. Never throws; malformed
// lines (no '=', bad name) are skipped.
std::vector<DotenvEntry> parse_dotenv(std::string_view text);

// Reads the file and sets each variable that is not already set in the
// process environment: the real environment always wins, and so does the
// first assignment of a name within the file. Returns false, without
// throwing, when the file does not exist or cannot be read, and with a
// warning when it is not a file of this user that only this user can change
// (platform::untrusted_file_reason): such a file is not read at all.
bool load_dotenv_file(const std::filesystem::path& path);

} // namespace murmo::storage
