#include "storage/dotenv.h"

#include "base/logging.h"
#include "base/read_file.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "storage/paths.h"

#include <iterator>
#include <system_error>

namespace murmo::storage {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Plain ASCII tests: <cctype> would depend on the locale and misbehave on
// the negative chars of UTF-8 text.
bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_valid_name(std::string_view name) {
    if (name.empty() || !is_name_start(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    return i;
}

std::string_view trim(std::string_view text) {
    const std::size_t begin = skip_blanks(text, 0);
    std::size_t end = text.size();
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Drops the BOM and turns CRLF into LF, so that nothing below has to care
// and multi-line quoted values come out with plain '\n' line breaks.
std::string normalized(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(normalized(text)) {}

    std::vector<DotenvEntry> run() {
        while (m_pos < m_text.size()) {
            parse_statement();
        }
        return std::move(m_entries);
    }

private:
    std::size_t end_of_line(std::size_t from) const {
        const std::size_t end = m_text.find('\n', from);
        return end == std::string::npos ? m_text.size() : end;
    }

    // Moves to the start of the line after the one holding `at`.
    void skip_past_line(std::size_t at) {
        const std::size_t end = end_of_line(at);
        m_pos = end < m_text.size() ? end + 1 : end;
    }

    void parse_statement() {
        const std::size_t line_end = end_of_line(m_pos);
        const std::string_view line(m_text.data() + m_pos, line_end - m_pos);

        std::size_t i = skip_blanks(line, 0);
        if (i == line.size() || line[i] == '#') {
            skip_past_line(m_pos);
            return;
        }

        // "export NAME=..." — but "export=..." and "export =..." assign a
        // variable that happens to be called export.
        constexpr std::string_view kExport = "export";
        if (line.substr(i).starts_with(kExport)) {
            const std::size_t after = i + kExport.size();
            if (after < line.size() && (line[after] == ' ' || line[after] == '\t')) {
                const std::size_t name_at = skip_blanks(line, after);
                if (name_at < line.size() && is_name_start(line[name_at])) {
                    i = name_at;
                }
            }
        }

        const std::size_t name_begin = i;
        while (i < line.size() && is_name_char(line[i])) {
            ++i;
        }
        const std::string_view name = line.substr(name_begin, i - name_begin);
        i = skip_blanks(line, i);
        if (!is_valid_name(name) || i == line.size() || line[i] != '=') {
            skip_past_line(m_pos);
            return;
        }
        ++i;

        const std::string_view raw_value = line.substr(i);
        i = skip_blanks(line, i);
        const std::size_t value_at = m_pos + i;  // offset in m_text

        std::string value;
        if (i < line.size() && line[i] == '\'') {
            value = single_quoted(value_at, line.substr(i + 1));
        } else if (i < line.size() && line[i] == '"') {
            value = double_quoted(value_at, line.substr(i + 1));
        } else {
            value = expand(trim(strip_comment(raw_value)), false);
            skip_past_line(m_pos);
        }
        m_entries.push_back({std::string(name), std::move(value)});
    }

    // `open` is the offset of the opening quote; `rest_of_line` follows it.
    std::string single_quoted(std::size_t open, std::string_view rest_of_line) {
        const std::size_t close = m_text.find('\'', open + 1);
        if (close == std::string::npos) {
            skip_past_line(open);
            return std::string(rest_of_line);
        }
        skip_past_line(close);
        return m_text.substr(open + 1, close - open - 1);
    }

    std::string double_quoted(std::size_t open, std::string_view rest_of_line) {
        std::size_t close = open + 1;
        while (close < m_text.size() && m_text[close] != '"') {
            close += m_text[close] == '\\' ? 2 : 1;
        }
        if (close >= m_text.size()) {
            skip_past_line(open);
            return std::string(rest_of_line);
        }
        skip_past_line(close);
        return expand(std::string_view(m_text).substr(open + 1, close - open - 1), true);
    }

    // An unquoted value ends at a '#' that follows whitespace.
    static std::string_view strip_comment(std::string_view value) {
        for (std::size_t k = 1; k < value.size(); ++k) {
            if (value[k] == '#' && is_blank(value[k - 1])) {
                return value.substr(0, k);
            }
        }
        return value;
    }

    // Replaces ${NAME} and, for double-quoted text, the escapes — in a single
    // pass, so an escape's output is never taken for a reference and a
    // variable's value is never unescaped.
    std::string expand(std::string_view text, bool escapes) const {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (escapes && c == '\\' && i + 1 < text.size()) {
                const char next = text[i + 1];
                switch (next) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '"':
                case '\'':
                case '\\': out.push_back(next); break;
                default:  // unknown escapes are kept as written
                    out.push_back(c);
                    out.push_back(next);
                    break;
                }
                ++i;
                continue;
            }
            if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
                const std::size_t close = text.find('}', i + 2);
                if (close != std::string_view::npos) {
                    const std::string_view ref = text.substr(i + 2, close - i - 2);
                    if (is_valid_name(ref)) {
                        out += lookup(std::string(ref));
                        i = close;
                        continue;
                    }
                }
            }
            out.push_back(c);
        }
        return out;
    }

    std::string lookup(const std::string& name) const {
        if (auto value = platform::get_env(name)) {
            return *value;
        }
        // The first assignment, matching what load_dotenv_file applies.
        for (const DotenvEntry& entry : m_entries) {
            if (entry.name == name) {
                return entry.value;
            }
        }
        return {};
    }

    std::string m_text;
    std::size_t m_pos = 0;
    std::vector<DotenvEntry> m_entries;
};

} // namespace

std::vector<DotenvEntry> parse_dotenv(std::string_view text) {
    return Parser(text).run();
}

bool load_dotenv_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return false;
    }
    if (!std::filesystem::exists(path, ec)) {
        return false;
    }
    // The file can point sign-in and updates at other servers: one that
    // another user could have written is not believed.
    if (const auto reason = platform::untrusted_file_reason(path)) {
        base::component_logger<"storage.dotenv">()->warn("Ignoring {}: it {}", path_to_utf8(path), *reason);
        return false;
    }
    const auto text = base::read_file(path);
    if (!text) {
        return false;
    }
    for (const DotenvEntry& entry : parse_dotenv(*text)) {
        platform::set_env(entry.name, entry.value, false);
    }
    return true;
}

} // namespace murmo::storage
