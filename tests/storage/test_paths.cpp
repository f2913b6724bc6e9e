/*
 * Checks where the application keeps its files, which path getters create folders, and which
 * permissions the data folder gets. The per-system rule is tested through app_data_dir_for with a
 * stand-alone environment lookup, so the Windows and macOS rows run on any host. The other folder
 * tests point XDG_DATA_HOME at a temporary folder and call the real getters, then look at the
 * disk.
 */
#include "storage/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// One row of the rule table. A variable missing from env is unset, which differs from one present
// with an empty value.
struct DataDirCase {
    const char* label;
    OsFamily os;
    std::map<std::string, std::string> env;
    fs::path expected;
};

TEST(PathsTest, DataFolderRulePerSystem) {
    const fs::path home = "/home/ana";
    // On Windows the order is APPDATA, then LOCALAPPDATA, then a path under home, and an empty
    // value counts as unset. macOS ignores XDG_DATA_HOME. The last folder is "MURMO" on Windows
    // and macOS but "murmo" elsewhere.
    const std::vector<DataDirCase> cases = {
        {"windows appdata", OsFamily::windows, {{"APPDATA", "C:/Users/ana/AppData/Roaming"}},
         "C:/Users/ana/AppData/Roaming/MURMO"},
        {"windows empty appdata uses localappdata", OsFamily::windows,
         {{"APPDATA", ""}, {"LOCALAPPDATA", "C:/Users/ana/AppData/Local"}}, "C:/Users/ana/AppData/Local/MURMO"},
        {"windows neither", OsFamily::windows, {{"APPDATA", ""}}, home / "AppData" / "Roaming" / "MURMO"},
        {"macos", OsFamily::macos, {{"XDG_DATA_HOME", "/ignored"}}, home / "Library" / "Application Support" / "MURMO"},
        {"linux xdg", OsFamily::other, {{"XDG_DATA_HOME", "/data/xdg"}}, "/data/xdg/murmo"},
        {"linux empty xdg", OsFamily::other, {{"XDG_DATA_HOME", ""}}, home / ".local" / "share" / "murmo"},
        {"linux unset xdg", OsFamily::other, {}, home / ".local" / "share" / "murmo"},
    };
    for (const auto& c : cases) {
        // Answers from the row's map instead of the process environment, returning nullopt for an
        // unset name and the stored text, even if empty, for a set one.
        const EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(app_data_dir_for(c.os, lookup, home), c.expected) << c.label;
    }
}

TEST(PathsTest, FileGettersCreateTheFolderButNotTheFile) {
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    const fs::path data = tmp / "murmo";
    ASSERT_FALSE(fs::exists(data));
    EXPECT_EQ(get_app_data_dir(), data);
    EXPECT_FALSE(fs::exists(data)) << "get_app_data_dir must create nothing";

    // The first file getter is what brings the data folder into being; get_app_data_dir above only
    // computed the path.
    EXPECT_EQ(get_history_path(), data / "history.enc");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(data / "history.enc"));

    EXPECT_EQ(get_config_path(), data / "config.json");
    EXPECT_EQ(get_legacy_history_path(), data / "history.json");
    EXPECT_EQ(get_outbox_path(), data / "outbox.enc");
    EXPECT_EQ(get_legacy_outbox_path(), data / "outbox.json");
    EXPECT_EQ(get_log_path(), data / "logs" / "murmo.log");
    // The getters run while this list is built, so by the time the loop body looks, the three
    // folders must exist.
    for (const fs::path& dir : {get_outbox_audio_dir(), get_updates_dir(), get_log_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_EQ(get_outbox_audio_dir(), data / "outbox_audio");
    EXPECT_EQ(get_updates_dir(), data / "updates");
    EXPECT_FALSE(fs::exists(get_log_path()));
}

TEST(PathsTest, DataFolderIsOwnerOnly) {
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    // This is mode 0755, which gives group and others access that the data folder must lose.
    const fs::perms wide = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // Covers both a folder the getter creates and one that already exists with wider permissions,
    // since setting the mode at creation alone would miss the second.
    for (const bool existed : {false, true}) {
        TempDir tmp;
        ScopedEnv xdg("XDG_DATA_HOME", (tmp / "share").string());
        const fs::path data = tmp / "share" / "murmo";
        if (existed) {
            fs::create_directories(data);
            fs::permissions(data, wide);
        }
        fs::create_directories(tmp / "share");
        // Widened explicitly so that the expected mode does not depend on the umask of the test
        // run.
        fs::permissions(tmp / "share", wide);
        // Called for its side effect: a file getter creates or tightens the data folder.
        get_config_path();
        EXPECT_EQ(mode(data), fs::perms::owner_all) << (existed ? "tightened" : "created");
        EXPECT_EQ(mode(tmp / "share"), wide) << "its parent is not the application's";
    }
}

TEST(PathsTest, UncreatableFolderSurfacesAsError) {
    TempDir tmp;
    test::write_file(tmp / "blocker", "a file where a folder should be");
    // The base folder is a regular file, so no folder can be made below it, whatever rights the
    // user has.
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "blocker").string());
    EXPECT_THROW(get_config_path(), fs::filesystem_error);
}

TEST(PathsTest, TemporarySiblingName) {
    // The last extension is replaced, not extended, so archive.tar.gz becomes archive.tar.tmp. A
    // leading dot does not start an extension, which is why the key file's whole name is kept and
    // .tmp is added.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/d/config.json", "/d/config.tmp"},
        {"/d/history.enc", "/d/history.tmp"},
        {"/d/noext", "/d/noext.tmp"},
        {"/d/.murmo_local_dek", "/d/.murmo_local_dek.tmp"},
        {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(temp_path_for(target), expected) << target;
    }
}

TEST(PathsTest, Utf8RoundTrip) {
    const std::string text = "/home/joão/dados/ação";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

} // namespace
} // namespace murmo::storage
