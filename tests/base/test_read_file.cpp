#include "base/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace murmo::base {
namespace {

namespace fs = std::filesystem;

class ReadFileTest : public ::testing::Test {
protected:
    ReadFileTest() {
        std::random_device random;
        do {
            m_dir = fs::temp_directory_path() / ("murmo-read-file-" + std::to_string(random()) + std::to_string(random()));
        } while (!fs::create_directory(m_dir));
    }
    ~ReadFileTest() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path file_of(const std::string& bytes) {
        const fs::path path = m_dir / ("file-" + std::to_string(++m_files));
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path m_dir;
    int m_files = 0;
};

// Every byte as it is (no newline translation, NULs kept), a file of many
// pieces whole, an empty file as empty.
TEST_F(ReadFileTest, ReadsTheWholeFileAsItIs) {
    std::string large(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    for (const std::string& bytes : {std::string(), std::string("a\r\nb\n\0c\x1a\xff", 10), large}) {
        const fs::path path = file_of(bytes);
        EXPECT_EQ(read_file(path), bytes) << bytes.size();
        const ReadFileResult result = read_file_at_most(path, bytes.size());
        EXPECT_EQ(result.error, std::nullopt) << bytes.size();
        EXPECT_EQ(result.bytes, bytes) << bytes.size();
    }
}

TEST_F(ReadFileTest, TellsWhyAFileCannotBeHad) {
    EXPECT_EQ(read_file(m_dir / "missing"), std::nullopt);
    EXPECT_EQ(read_file_at_most(m_dir / "missing", 10).error, ReadFileError::cannot_open);
    EXPECT_EQ(read_file(m_dir), std::nullopt) << "a folder";

    const std::string bytes(100 * 1024, 'x');
    const fs::path path = file_of(bytes);
    for (const std::uintmax_t limit : {std::uintmax_t{0}, std::uintmax_t{1}, std::uintmax_t{64 * 1024},
                                       std::uintmax_t{bytes.size() - 1}}) {
        const ReadFileResult result = read_file_at_most(path, limit);
        EXPECT_EQ(result.error, ReadFileError::too_large) << limit;
        EXPECT_TRUE(result.bytes.empty()) << limit;
    }
    EXPECT_EQ(read_file_at_most(path, bytes.size()).bytes, bytes);
    EXPECT_EQ(read_file_at_most(file_of(""), 0).error, std::nullopt);
}

#ifdef __linux__
// A file whose size the system does not know beforehand is read to its end.
TEST_F(ReadFileTest, ReadsAFileThatReportsNoSize) {
    const auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_NE(status->find("VmRSS:"), std::string::npos) << "the whole file, not its first byte";
}
#endif

} // namespace
} // namespace murmo::base
