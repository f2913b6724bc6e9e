// Files on Windows: atomic replacement against readers that hold the old
// file, the Startup folder batch file and the data folder from APPDATA and
// LOCALAPPDATA.
#include "desktop/startup.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "storage/local_crypto.h"
#include "storage/paths.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A handle another process could hold: read access with the given sharing.
class OpenReader {
public:
    OpenReader(const fs::path& path, DWORD share)
        : m_handle(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr)) {}
    ~OpenReader() { close(); }
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;
    bool is_open() const { return m_handle != INVALID_HANDLE_VALUE; }
    std::string read_all() {
        ::SetFilePointer(m_handle, 0, nullptr, FILE_BEGIN);
        std::string out(4096, '\0');
        DWORD got = 0;
        ::ReadFile(m_handle, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
        out.resize(got);
        return out;
    }
    void close() {
        if (is_open()) ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

TEST(WindowsAtomicFile, CreatesAndReplacesThroughTheTemporaryFile) {
    test::TempDir dir;
    const fs::path target = dir / "histórico.enc";
    platform::write_file_atomically(target, dir / "histórico.tmp", "old");
    EXPECT_EQ(read_file(target), "old");
    platform::write_file_atomically(target, dir / "histórico.tmp", std::string(100000, 'n'));
    EXPECT_EQ(read_file(target), std::string(100000, 'n'));
    EXPECT_FALSE(fs::exists(dir / "histórico.tmp"));
}

// Windows (as Wine) refuses to rename over a file that is open, whatever its
// sharing: the writer waits for the reader and never leaves a mix behind.
TEST(WindowsAtomicFile, WaitsForABriefReaderAndFailsCleanlyAgainstOneThatStays) {
    test::TempDir dir;
    const fs::path target = dir / "outbox.enc";
    const fs::path temp = dir / "outbox.tmp";
    write_file(target, "old");

    {
        // A reader without FILE_SHARE_DELETE that lets go after a moment.
        auto reader = std::make_unique<OpenReader>(target, FILE_SHARE_READ);
        ASSERT_TRUE(reader->is_open());
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reader->close();
        });
        EXPECT_NO_THROW(platform::write_file_atomically(target, temp, "new"));
        release.join();
        EXPECT_EQ(read_file(target), "new");
    }

    OpenReader stays(target, FILE_SHARE_READ);
    ASSERT_TRUE(stays.is_open());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(platform::write_file_atomically(target, temp, "newer"), std::system_error);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    stays.close();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(WindowsAtomicFile, AnEnvelopeWriteWaitsForTheReaderOfTheOldFile) {
    test::TempDir dir;
    const storage::LocalCrypto crypto(dir.path());
    const fs::path file = dir / "history.enc";
    crypto.write_json(file, nlohmann::ordered_json::array({"um"}));
    OpenReader reader(file, FILE_SHARE_READ | FILE_SHARE_DELETE);
    const std::string before = reader.read_all();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // What the reader saw is the whole old envelope.
        EXPECT_EQ(reader.read_all(), before);
        reader.close();
    });
    crypto.write_json(file, nlohmann::ordered_json::array({"um", "dois"}));
    release.join();
    EXPECT_EQ(crypto.read_json(file, nullptr), nlohmann::ordered_json::array({"um", "dois"}));
    EXPECT_FALSE(fs::exists(dir / "history.tmp"));
}

class StartupFolderTest : public ::testing::Test {
protected:
    test::TempDir m_home;
    test::ScopedEnv m_appdata{"APPDATA", storage::path_to_utf8(m_home / "Roaming")};
    desktop::WindowsStartupFolder m_startup;
    fs::path batch() const {
        return m_home / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "MURMO-startup.bat";
    }
};

TEST_F(StartupFolderTest, WritesTheBatchFileByteForByteAndRemovesIt) {
    const fs::path program = m_home / "Program Files" / "50% off" / "MURMO.EXE";
    write_file(program, "MZ");
    EXPECT_FALSE(m_startup.is_startup_enabled());

    m_startup.enable_startup(m_home / "elsewhere", program);
    ASSERT_EQ(desktop::WindowsStartupFolder::startup_file(), batch());
    EXPECT_TRUE(m_startup.is_startup_enabled());
    std::string path = storage::path_to_utf8(fs::absolute(program).make_preferred());
    ASSERT_NE(path.find('\\'), std::string::npos);
    path.replace(path.find("50%"), 3, "50%%");
    // Started at sign-in, it comes up in the tray.
    EXPECT_EQ(read_file(batch()), "@echo off\r\nstart \"\" \"" + path + "\" --autostart\r\n");

    // A new install path rewrites the file.
    const fs::path moved = m_home / "Novo Local" / "murmo.exe";
    write_file(moved, "MZ");
    m_startup.enable_startup(m_home.path(), moved);
    EXPECT_EQ(read_file(batch()),
              "@echo off\r\nstart \"\" \"" + storage::path_to_utf8(fs::absolute(moved).make_preferred()) +
                  "\" --autostart\r\n");

    m_startup.disable_startup();
    EXPECT_FALSE(fs::exists(batch()));
    EXPECT_FALSE(m_startup.is_startup_enabled());
    EXPECT_NO_THROW(m_startup.disable_startup());
}

TEST_F(StartupFolderTest, WithoutAppdataThereIsNoStartupFolder) {
    const test::ScopedEnv no_appdata("APPDATA", std::nullopt);
    EXPECT_FALSE(m_startup.is_startup_enabled());
    try {
        m_startup.enable_startup(m_home.path(), m_home / "murmo.exe");
        FAIL() << "enabled without APPDATA";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "APPDATA not found");
    }
    EXPECT_THROW(m_startup.disable_startup(), std::runtime_error);
}

// A .env this user wrote is believed; a folder or a missing file is not.
TEST(WindowsFileTrust, AFileOfThisUserIsTrustedAndAFolderIsNot) {
    test::TempDir dir;
    const fs::path file = dir / ".env";
    platform::write_file_atomically(file, dir / ".env.tmp", "A=1\n");
    EXPECT_EQ(platform::untrusted_file_reason(file), std::nullopt);
    EXPECT_NE(platform::untrusted_file_reason(dir.path()), std::nullopt);
    EXPECT_NE(platform::untrusted_file_reason(dir / "absent.env"), std::nullopt);
}

TEST(WindowsPaths, TheDataFolderComesFromAppdataThenLocalappdata) {
    test::TempDir root;
    const std::string roaming = storage::path_to_utf8(root / "João" / "AppData" / "Roaming");
    const std::string local = storage::path_to_utf8(root / "João" / "AppData" / "Local");
    {
        const test::ScopedEnv appdata("APPDATA", roaming);
        const test::ScopedEnv localappdata("LOCALAPPDATA", local);
        EXPECT_EQ(storage::get_app_data_dir(), storage::path_from_utf8(roaming) / "MURMO");
        EXPECT_EQ(storage::get_history_path(), storage::path_from_utf8(roaming) / "MURMO" / "history.enc");
        EXPECT_EQ(storage::ensure_app_data_dir(), storage::path_from_utf8(roaming) / "MURMO");
        EXPECT_TRUE(fs::is_directory(storage::path_from_utf8(roaming) / "MURMO"));
        // A file of the data folder under a name with accents is written and read back.
        const storage::LocalCrypto crypto;
        crypto.write_bytes(storage::get_config_path().parent_path() / "teste.enc", "conteúdo");
        EXPECT_EQ(crypto.read_bytes(storage::get_app_data_dir() / "teste.enc"), "conteúdo");
    }
    {
        const test::ScopedEnv appdata("APPDATA", "");
        const test::ScopedEnv localappdata("LOCALAPPDATA", local);
        EXPECT_EQ(storage::get_app_data_dir(), storage::path_from_utf8(local) / "MURMO");
    }
    {
        const test::ScopedEnv appdata("APPDATA", std::nullopt);
        const test::ScopedEnv localappdata("LOCALAPPDATA", std::nullopt);
        const test::ScopedEnv profile("USERPROFILE", storage::path_to_utf8(root / "perfil"));
        EXPECT_EQ(storage::get_app_data_dir(), root / "perfil" / "AppData" / "Roaming" / "MURMO");
    }
    // Wine's own profile: APPDATA is set and points into the user's folder.
    const auto wine_appdata = platform::get_env("APPDATA");
    ASSERT_TRUE(wine_appdata.has_value());
    EXPECT_TRUE(fs::is_directory(storage::path_from_utf8(*wine_appdata)));
}

TEST(WindowsEnvironment, KeepsNonAsciiValuesAsUtf8) {
    const test::ScopedEnv value("MURMO_TEST_VALUE", "ação — 日本 🎤");
    EXPECT_EQ(platform::get_env("MURMO_TEST_VALUE"), "ação — 日本 🎤");
    platform::unset_env("MURMO_TEST_VALUE");
    EXPECT_EQ(platform::get_env("MURMO_TEST_VALUE"), std::nullopt);
    const test::ScopedEnv empty("MURMO_TEST_EMPTY", "");
    EXPECT_EQ(platform::get_env("MURMO_TEST_EMPTY"), std::string());
}

} // namespace
} // namespace murmo
