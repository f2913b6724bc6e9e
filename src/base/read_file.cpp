#include "base/read_file.h"

#include <fstream>
#include <system_error>

namespace murmo::base {

ReadFileResult read_file_at_most(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    constexpr std::uintmax_t kPiece = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{}, ReadFileError::cannot_open};
    // The size the file has now, and one byte more to see its end in one
    // read; it may change meanwhile, so the reading goes on to the end.
    std::uintmax_t want = kPiece;
    std::error_code ec;
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec) {
        if (size > max_bytes) return {{}, ReadFileError::too_large};
        if (size < max_bytes) want = size + 1;
    }
    ReadFileResult result;
    std::string& bytes = result.bytes;
    while (true) {
        const std::uintmax_t room = max_bytes - bytes.size();  // bytes.size() <= max_bytes here
        const auto piece = static_cast<std::size_t>(room < want ? room + 1 : want);
        const std::size_t before = bytes.size();
        bytes.resize(before + piece);
        in.read(bytes.data() + before, static_cast<std::streamsize>(piece));
        bytes.resize(before + static_cast<std::size_t>(in.gcount()));
        if (in.bad() || (in.fail() && !in.eof())) return {{}, ReadFileError::cannot_read};
        if (bytes.size() > max_bytes) return {{}, ReadFileError::too_large};
        if (in.eof()) return result;
        want = kPiece;
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    ReadFileResult result = read_file_at_most(path);
    if (result.error) return std::nullopt;
    return std::move(result.bytes);
}

} // namespace murmo::base
