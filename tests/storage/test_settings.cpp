#include "storage/settings.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A settings store in a throw-away data folder, with no program folder .env.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : m_xdg("XDG_DATA_HOME", (m_tmp / "data").string()),
          m_url("SUPABASE_URL", std::nullopt),
          m_key("SUPABASE_ANON_KEY", std::nullopt) {}

    fs::path data_dir() const { return m_tmp / "data" / "murmo"; }
    fs::path config() const { return data_dir() / "config.json"; }
    fs::path app_dir() const { return m_tmp / "app"; }

    std::unique_ptr<Settings> make(std::function<void(Settings&)> migration = {}) {
        fs::create_directories(app_dir());
        return std::make_unique<Settings>(SettingsOptions{config(), app_dir(), std::move(migration), PublicConfig{}});
    }

    void write_config(const std::string& json) { test::write_file(config(), json); }
    std::vector<fs::path> corrupt_copies() const {
        std::vector<fs::path> out;
        if (!fs::exists(data_dir())) return out;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            if (entry.path().filename().string().rfind("config.json.corrupt-", 0) == 0) out.push_back(entry.path());
        }
        return out;
    }
    Json file_json() const { return Json::parse(test::read_file(config())); }

    TempDir m_tmp;
    ScopedEnv m_xdg;
    ScopedEnv m_url;
    ScopedEnv m_key;
};

TEST(SettingsRules, CoerceBool) {
    struct Case {
        Json value;
        bool def;
        bool expected;
    };
    const std::vector<Case> cases = {
        {true, false, true},    {false, true, false},   {nullptr, true, true},   {nullptr, false, false},
        {1, false, true},       {0, true, false},       {1.0, false, true},      {2, true, true},
        {2, false, false},      {-1, true, true},       {" TRUE ", false, true}, {"on", false, true},
        {"Yes", false, true},   {"1", false, true},     {"", true, false},       {"off", true, false},
        {"no", true, false},    {"False", true, false}, {"0", true, false},      {"maybe", false, false},
        {"maybe", true, true},  {Json::array(), true, true}, {Json::object(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coerce_bool(c.value, c.def), c.expected) << c.value.dump() << " default " << c.def;
    }
}

TEST(SettingsRules, HotkeyValidity) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ctrl+shift", true}, {"ctrl+alt", true},   {"ctrl+a", true},       {"alt+space", true},
        {"shift+shift", false}, {"shift+t", false}, {"Shift + 1", false}, {"alt+shift", true}, {" Ctrl + A ", true}, {"win+tab", true},      {"cmd+enter", true},
        {"ctrl++a", true},    {"ctrl+ç", true},     {"ctrl", false},        {"a", false},
        {"space", false},     {"ctrl+f1", false},   {"ctrl+delete", false}, {"", false},
        {"+", false},         {"a+b", false},       {"ctrl+f5", false},     {"esc+tab", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_hotkey(text), valid) << "'" << text << "'";
    }
}

TEST_F(SettingsTest, FirstStartWritesDefaultsInOrderWithDeviceId) {
    auto settings = make();
    ASSERT_TRUE(fs::exists(config()));
    const std::string text = test::read_file(config());
    EXPECT_EQ(text.substr(0, 20), "{\n  \"language\": \"pt\"");

    const Json file = file_json();
    std::vector<std::string> keys;
    for (const auto& item : file.items()) keys.push_back(item.key());
    std::vector<std::string> expected;
    for (const auto& item : default_settings().items()) expected.push_back(item.key());
    EXPECT_EQ(keys, expected);

    const std::string id = file["device_id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << id;
    EXPECT_EQ(file["update_last_checked_at"].dump(), "0.0");
    EXPECT_FALSE(settings->is_security_ready());

    // A second start keeps the same installation id.
    auto again = make();
    EXPECT_EQ(again->get_string("device_id"), id);
}

TEST_F(SettingsTest, LegacyValuesAreNormalisedAndSavedOnce) {
    write_config(R"({"auto_paste": "false", "dictation_fx": 2, "mute_music": "maybe", "show_floating": 0,
                     "launch_login": 1, "device_id": "fixed", "hotkey": "ctrl+shift"})");
    auto settings = make();
    EXPECT_FALSE(settings->get_bool("auto_paste", true));
    EXPECT_TRUE(settings->get_bool("dictation_fx", false));
    EXPECT_FALSE(settings->get_bool("mute_music", true));
    const Json file = file_json();
    EXPECT_EQ(file["auto_paste"], false);
    EXPECT_EQ(file["dictation_fx"], true);
    EXPECT_EQ(file["mute_music"], false);
    EXPECT_EQ(file["show_floating"], false);
    EXPECT_EQ(file["launch_login"], true);
}

TEST_F(SettingsTest, InvalidHotkeyIsResetAndTwoModifiersAccepted) {
    write_config(R"({"hotkey": "ctrl+f5", "device_id": "x"})");
    EXPECT_EQ(make()->get_string("hotkey"), "ctrl+shift");
    EXPECT_EQ(file_json()["hotkey"], "ctrl+shift");

    write_config(R"({"hotkey": "alt+shift", "device_id": "x"})");
    EXPECT_EQ(make()->get_string("hotkey"), "alt+shift");

    // A hotkey that fires while typing (an older editor could save one) is
    // not kept.
    write_config(R"({"hotkey": "shift+t", "device_id": "x"})");
    EXPECT_EQ(make()->get_string("hotkey"), "ctrl+shift");
    EXPECT_EQ(file_json()["hotkey"], "ctrl+shift");

    write_config(R"({"hotkey": 42, "device_id": "x"})");
    EXPECT_EQ(make()->get_string("hotkey"), "ctrl+shift");
}

TEST_F(SettingsTest, UnknownKeysAndTextSurviveAndTokensNeverWritten) {
    write_config(R"({"zeta_custom": {"nested": [1, 2]}, "user_email": "joão@exemplo.com.br",
                     "access_token": "secret-a", "refresh_token": "secret-r", "language": "en"})");
    auto settings = make();
    settings->set("alpha_later", "ação");
    settings->set("access_token", "again");
    ASSERT_TRUE(settings->save());

    const std::string text = test::read_file(config());
    EXPECT_EQ(text.find("access_token"), std::string::npos);
    EXPECT_EQ(text.find("refresh_token"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("\"user_email\": \"joão@exemplo.com.br\""), std::string::npos) << "non-ASCII kept as is";
    EXPECT_NE(text.find("\"alpha_later\": \"ação\""), std::string::npos);

    const Json file = file_json();
    std::vector<std::string> tail;
    for (const auto& item : file.items()) tail.push_back(item.key());
    const std::size_t n = default_settings().size();
    ASSERT_EQ(tail.size(), n + 2);
    EXPECT_EQ(tail[n], "zeta_custom");
    EXPECT_EQ(tail[n + 1], "alpha_later");
    EXPECT_EQ(file["zeta_custom"]["nested"], Json::parse("[1, 2]"));
    EXPECT_EQ(file["language"], "en");
}

TEST_F(SettingsTest, UnreadableFileKeepsDefaultsAndAsideCopy) {
    const std::vector<std::string> broken = {"{not json", "[1, 2, 3]", "\"text\""};
    for (const std::string& content : broken) {
        write_config(content);
        auto settings = make();
        EXPECT_EQ(settings->get_string("hotkey"), "ctrl+shift") << content;
        EXPECT_EQ(settings->get_string("language"), "pt") << content;
        EXPECT_TRUE(file_json().is_object()) << content;  // rewritten with defaults and a device id
        bool kept_aside = false;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("config.json.corrupt-", 0) == 0 && test::read_file(entry.path()) == content) {
                kept_aside = true;
                fs::remove(entry.path());
            }
        }
        EXPECT_TRUE(kept_aside) << content;
    }
}

TEST_F(SettingsTest, EnvironmentFilesNeverOverrideRealEnvironment) {
    ScopedEnv real("MURMO_TEST_REAL", "from-real");
    ScopedEnv a("MURMO_TEST_APP_ONLY", std::nullopt);
    ScopedEnv b("MURMO_TEST_BOTH", std::nullopt);
    ScopedEnv c("MURMO_TEST_DATA_ONLY", std::nullopt);
    test::write_file(app_dir() / ".env",
                     "MURMO_TEST_REAL=from-app\nexport MURMO_TEST_APP_ONLY='app value'\nMURMO_TEST_BOTH=app\n");
    test::write_file(data_dir() / ".env", "MURMO_TEST_BOTH=data\nMURMO_TEST_DATA_ONLY=data # comment\n");
    make();
    EXPECT_EQ(platform::get_env("MURMO_TEST_REAL"), "from-real");
    EXPECT_EQ(platform::get_env("MURMO_TEST_APP_ONLY"), "app value");
    EXPECT_EQ(platform::get_env("MURMO_TEST_BOTH"), "app");
    EXPECT_EQ(platform::get_env("MURMO_TEST_DATA_ONLY"), "data");
}

TEST_F(SettingsTest, LegacyConfigIsCopiedOnlyWhenNoSettingsExist) {
    const std::string legacy = R"({"language": "es", "hotkey": "ctrl+alt"})";
    test::write_file(app_dir() / "data" / "config.json", legacy);
    auto settings = make();
    EXPECT_EQ(settings->get_string("language"), "es");
    EXPECT_EQ(settings->get_string("hotkey"), "ctrl+alt");
    EXPECT_EQ(test::read_file(app_dir() / "data" / "config.json"), legacy) << "the old file stays";

    test::write_file(app_dir() / "data" / "config.json", R"({"language": "fr"})");
    EXPECT_EQ(make()->get_string("language"), "es") << "an existing settings file wins";
}

TEST_F(SettingsTest, SecurityReadiness) {
    struct Case {
        Json version;
        Json failed;
        bool ready;
    };
    const std::vector<Case> cases = {
        {0, false, false},   {1, false, true},     {2, false, true},      {"1", false, true},
        {" 1 ", false, true}, {"abc", false, false}, {1.0, false, true},   {nullptr, false, false},
        {1, true, false},    {1, "true", false},   {1, "no", true},
    };
    auto settings = make();
    for (const auto& c : cases) {
        settings->set("storage_security_version", c.version);
        settings->set("security_migration_failed", c.failed);
        EXPECT_EQ(settings->is_security_ready(), c.ready) << c.version.dump() << " / " << c.failed.dump();
    }
    settings->set("security_migration_error", "  key unavailable \n");
    EXPECT_EQ(settings->get_security_migration_error(), "key unavailable");
}

TEST_F(SettingsTest, MigrationRunsAfterLoadBeforeDeviceId) {
    write_config(R"({"remember_me": true, "device_id": ""})");
    bool saw_loaded_values = false;
    auto settings = make([&](Settings& s) {
        saw_loaded_values = s.get_bool("remember_me", false) && s.get_string("device_id").empty();
        s.set("storage_security_version", 1);
        s.save();
    });
    EXPECT_TRUE(saw_loaded_values);
    EXPECT_TRUE(settings->is_security_ready());
    EXPECT_FALSE(settings->get_string("device_id").empty());
}

TEST_F(SettingsTest, ProviderKeys) {
    {
        ScopedEnv groq("GROQ_API_KEY", std::nullopt);
        ScopedEnv openai("OPENAI_API_KEY", "");
        auto settings = make();
        EXPECT_EQ(settings->get_groq_api_key(), "");
        try {
            settings->get_api_key();
            FAIL() << "expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "OPENAI_API_KEY not found in environment variables. Please create a .env file with your API key.");
        }
    }
    ScopedEnv groq("GROQ_API_KEY", "gsk_test");
    ScopedEnv openai("OPENAI_API_KEY", "sk-test");
    auto settings = make();
    EXPECT_EQ(settings->get_groq_api_key(), "gsk_test");
    EXPECT_EQ(settings->get_api_key(), "sk-test");
}

TEST_F(SettingsTest, ConcurrentWritersLeaveAConsistentFile) {
    auto settings = make();
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                settings->set("writer_" + std::to_string(t), i);
                ASSERT_TRUE(settings->save());
                (void)settings->get_bool("auto_paste", true);
            }
        });
    }
    for (auto& th : threads) th.join();
    const Json file = file_json();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(file["writer_" + std::to_string(t)], kRounds - 1);
    }
    EXPECT_FALSE(fs::exists(data_dir() / "config.tmp"));
}

TEST_F(SettingsTest, KilledWriterNeverLeavesATruncatedFile) {
    auto settings = make();
    settings->set("payload", std::string(256 * 1024, 'p'));
    ASSERT_TRUE(settings->save());
    for (int round = 0; round < 15; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                settings->set("counter", i);
                settings->save();
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = test::read_file(config());
        ASSERT_FALSE(text.empty()) << "round " << round;
        const Json file = Json::parse(text, nullptr, false);
        ASSERT_FALSE(file.is_discarded()) << "round " << round << ": file was torn";
        EXPECT_EQ(file["payload"].get<std::string>().size(), 256u * 1024u);
    }
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(SettingsTest, ClosedSetValuesOutsideTheSetFallBackToTheDefault) {
    struct Case {
        const char* key;
        Json stored;
        Json expected;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"activation_mode", "toggle", "toggle", false},
        {"activation_mode", "hold", "push_to_talk", true},
        {"activation_mode", "Toggle", "push_to_talk", true},  // read as written: unknown
        {"activation_mode", 3, "push_to_talk", true},
        {"theme", "dark", "dark", false},
        {"theme", "blue", "beige", true},
        {"correction_style", "casual", "casual", false},
        {"correction_style", "Formal", "neutro", true},
        {"correction_style", Json::array(), "neutro", true},
        {"message_format_mode", " Message ", "message", false},  // its readers fold case and blanks
        {"message_format_mode", "blocks", "balanced", true},
        {"message_format_mode", nullptr, "balanced", true},
    };
    for (const auto& c : cases) {
        Json file = {{"device_id", "fixed"}};
        file[c.key] = c.stored;
        write_config(file.dump());
        test::LogCapture log("storage.settings");
        auto settings = make();
        const std::string label = std::string(c.key) + " = " + c.stored.dump();
        EXPECT_EQ(settings->get(c.key), c.expected) << label;
        EXPECT_EQ(file_json()[c.key], c.expected) << label << ": the repaired value is saved";
        const std::string warning =
            "WARNING Invalid " + std::string(c.key) + " '" +
            (c.stored.is_string() ? c.stored.get<std::string>() : c.stored.dump(2)) + "'. Resetting to default.";
        EXPECT_EQ(log.contains(warning), c.warned) << label;
    }
}

// The one-argument reads fall back to the key's entry in the defaults table,
// whatever the call site; a key without one reads as nothing.
TEST_F(SettingsTest, ReadsWithoutAFallbackTakeTheKeysDefault) {
    struct Case {
        std::string_view key;
        std::optional<Json> stored;  // absent: the key is removed
        Json value;
        bool flag;
        std::string text;
    };
    const std::vector<Case> cases = {
        {key::language, std::nullopt, "pt", false, "pt"},
        {key::language, 5, 5, false, "pt"},
        {key::language, "en", "en", false, "en"},
        {key::auto_paste, std::nullopt, true, true, ""},
        {key::auto_paste, "maybe", "maybe", true, "maybe"},
        {key::auto_paste, "off", "off", false, "off"},
        {key::mute_music, std::nullopt, false, false, ""},
        {key::update_last_checked_at, std::nullopt, 0.0, false, ""},
        {"not_a_setting", std::nullopt, nullptr, false, ""},
        {"not_a_setting", "yes", "yes", true, "yes"},
    };
    auto settings = make();
    for (const auto& c : cases) {
        if (c.stored) {
            settings->set(c.key, *c.stored);
        } else {
            settings->remove(c.key);
        }
        const std::string label = std::string(c.key) + " = " + (c.stored ? c.stored->dump() : "(removed)");
        EXPECT_EQ(settings->contains(c.key), c.stored.has_value()) << label;
        EXPECT_EQ(settings->get(c.key), c.value) << label;
        EXPECT_EQ(settings->get_bool(c.key), c.flag) << label;
        EXPECT_EQ(settings->get_string(c.key), c.text) << label;
    }
}

// Every closed-set value goes to its stored text and back, the typed setter
// stores that text, and the typed reader takes a stored value outside the set
// as loading would repair it.
TEST_F(SettingsTest, ClosedSetsAreTypedAndReadBadValuesAsTheDefault) {
    struct Set {
        std::string_view key;
        std::vector<std::string_view> texts;  // every value's stored text
        // Parses the text, stores the value with the typed setter and gives
        // back the typed reader's value as text; nothing when it does not parse.
        std::function<std::optional<std::string_view>(Settings&, std::string_view)> store;
        std::function<std::string_view(const Settings&)> read;
    };
    const auto set_of = [](std::string_view key, std::vector<std::string_view> texts, auto parse, auto setter,
                           auto reader) {
        return Set{key, std::move(texts),
                   [=](Settings& s, std::string_view text) -> std::optional<std::string_view> {
                       const auto value = parse(text);
                       if (!value) return std::nullopt;
                       (s.*setter)(*value);
                       return to_text((s.*reader)());
                   },
                   [=](const Settings& s) { return to_text((s.*reader)()); }};
    };
    const std::vector<Set> sets = {
        set_of(key::activation_mode, {"push_to_talk", "toggle"}, parse_activation_mode,
               &Settings::set_activation_mode, &Settings::activation_mode),
        set_of(key::theme, {"beige", "dark"}, parse_theme, &Settings::set_theme, &Settings::theme),
        set_of(key::correction_style, {"neutro", "casual", "formal"}, parse_correction_style,
               &Settings::set_correction_style, &Settings::correction_style),
        set_of(key::message_format_mode, {"balanced", "message"}, parse_message_format_mode,
               &Settings::set_message_format_mode, &Settings::message_format_mode),
    };
    auto settings = make();
    for (const Set& set : sets) {
        EXPECT_EQ(set.read(*settings), default_settings().at(set.key).get<std::string>()) << set.key;
        for (std::string_view text : set.texts) {
            EXPECT_EQ(set.store(*settings, text), text) << set.key;
            EXPECT_EQ(settings->get(set.key), text) << set.key << ": stored as its text";
        }
        for (std::string_view text : {"", "Toggle", " dark", "FORMAL", "message ", "none"}) {
            if (std::find(set.texts.begin(), set.texts.end(), text) != set.texts.end()) continue;
            EXPECT_EQ(set.store(*settings, text), std::nullopt) << set.key << " '" << text << "'";
        }
    }

    struct Case {
        std::string_view key;
        std::optional<Json> stored;  // absent: the key is removed
        std::string_view read;
    };
    const std::vector<Case> cases = {
        {key::activation_mode, "toggle", "toggle"},
        {key::activation_mode, "Toggle", "push_to_talk"},  // read as written: unknown
        {key::activation_mode, " toggle", "push_to_talk"},
        {key::activation_mode, 3, "push_to_talk"},
        {key::activation_mode, std::nullopt, "push_to_talk"},
        {key::theme, "dark", "dark"},
        {key::theme, "DARK", "beige"},
        {key::theme, nullptr, "beige"},
        {key::correction_style, "casual", "casual"},
        {key::correction_style, "Formal", "neutro"},
        {key::correction_style, Json::array(), "neutro"},
        {key::message_format_mode, " Message ", "message"},  // its readers fold case and blanks
        {key::message_format_mode, "MESSAGE", "message"},
        {key::message_format_mode, "blocks", "balanced"},
        {key::message_format_mode, true, "balanced"},
        {key::message_format_mode, std::nullopt, "balanced"},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            settings->set(c.key, *c.stored);
        } else {
            settings->remove(c.key);
        }
        const auto set = std::find_if(sets.begin(), sets.end(), [&](const Set& s) { return s.key == c.key; });
        ASSERT_NE(set, sets.end());
        EXPECT_EQ(set->read(*settings), c.read) << c.key << " = " << (c.stored ? c.stored->dump() : "(removed)");
    }
}

TEST_F(SettingsTest, OversizedFileIsTreatedAsUnreadable) {
    constexpr std::size_t kLimit = 1024 * 1024;
    const auto file_of_size = [](std::size_t size) {
        const std::string head = R"({"language": "en", "device_id": "fixed", "pad": ")";
        const std::string tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    struct Case {
        std::size_t size;
        bool loaded;
    };
    for (const Case c : {Case{kLimit, true}, Case{kLimit + 1, false}, Case{3 * kLimit, false}}) {
        for (const auto& old : corrupt_copies()) fs::remove(old);
        write_config(file_of_size(c.size));
        auto settings = make();
        EXPECT_EQ(settings->get_string("language"), c.loaded ? "en" : "pt") << c.size;
        const auto copies = corrupt_copies();
        if (c.loaded) {
            EXPECT_TRUE(copies.empty()) << c.size;
        } else {
            ASSERT_EQ(copies.size(), 1u) << c.size;
            EXPECT_EQ(fs::file_size(copies[0]), c.size) << "kept aside whole";
            EXPECT_LT(fs::file_size(config()), 4096u) << "rewritten with the defaults";
        }
    }
}

TEST_F(SettingsTest, DataFolderSettingsAndTheirUnreadableCopyAreOwnerOnly) {
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    write_config(R"({"access_token": "plain-old-token", "remember_me": tru)");
    fs::permissions(config(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    auto settings = make();
    EXPECT_EQ(mode_of(data_dir()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(config()), fs::perms::owner_read | fs::perms::owner_write);
    const auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(test::read_file(copies[0]).find("plain-old-token"), std::string::npos);
    EXPECT_EQ(mode_of(copies[0]), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, FailedSavesAreReportedAndTheNextSaveWritesEverything) {
    // A settings path whose folder is a regular file: no save can succeed,
    // not even for root.
    const fs::path blocker = m_tmp / "blocker";
    test::write_file(blocker, "not a folder");
    fs::create_directories(app_dir());
    Settings settings(SettingsOptions{blocker / "config.json", app_dir(), {}, PublicConfig{}});
    EXPECT_TRUE(settings.has_unsaved_changes()) << "the new device id could not be saved";
    const std::string device_id = settings.get_string("device_id");
    ASSERT_FALSE(device_id.empty());

    std::vector<std::string> errors;
    std::vector<std::string> seen_language;
    settings.set_save_failure_handler([&](const std::string& error) {
        errors.push_back(error);
        seen_language.push_back(settings.get_string("language"));  // the store is usable from the handler
    });
    settings.set("language", "en");
    EXPECT_FALSE(settings.save());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(seen_language, std::vector<std::string>{"en"});
    EXPECT_TRUE(settings.has_unsaved_changes());
    EXPECT_EQ(settings.get_string("language"), "en") << "kept in memory";

    fs::remove(blocker);
    fs::create_directory(blocker);
    EXPECT_TRUE(settings.save());
    EXPECT_FALSE(settings.has_unsaved_changes());
    EXPECT_EQ(errors.size(), 1u);
    const Json file = Json::parse(test::read_file(blocker / "config.json"));
    EXPECT_EQ(file["language"], "en");
    EXPECT_EQ(file["device_id"], device_id);
}

} // namespace
} // namespace murmo::storage
