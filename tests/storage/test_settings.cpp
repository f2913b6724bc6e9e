/*
 * Exercises the settings store from its value rules to its file, its start-up steps and its change
 * notices. The fixture points XDG_DATA_HOME at a temporary folder, so a test can write config.json
 * by hand, open the store with make() and compare typed reads with what was saved. Calling make()
 * again on the same folder plays a later start of the application. Loading repairs bad values and
 * saves them, which is why many tests read the file without having called save(). The last tests
 * follow a change from set(), remove() or load() to the subscribers of its key, including calls
 * that change the store or unsubscribe.
 */
#include "storage/settings.h"
#include "storage/settings_startup.h"
#include "support/log_capture.h"
#include "support/settings_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Settings of these tests only: keys the application never uses.
constexpr Setting<std::string> kLaterText{"alpha_later", "", DefaultEntry::not_written};
// Filler that makes the file big, so that writing it takes long enough for a kill to land in the
// middle.
constexpr Setting<std::string> kPayload{"payload", "", DefaultEntry::not_written};
// Gets a new value before each save of the child process, so that every save has a change to
// write.
constexpr Setting<int> kCounter{"counter", 0, DefaultEntry::not_written};

// A settings store in a throw-away data folder, opened as the application's
// start-up opens it, with no program folder .env.
class SettingsTest : public ::testing::Test {
protected:
    // The backend variables are removed for the length of a test, so values from the machine
    // running it cannot leak in. m_tmp can be used here because it is declared before the members
    // initialised from it.
    SettingsTest()
        : m_xdg("XDG_DATA_HOME", (m_tmp / "data").string()),
          m_url("SUPABASE_URL", std::nullopt),
          m_key("SUPABASE_ANON_KEY", std::nullopt) {}

    // Start-up is expected to arrive at this folder from XDG_DATA_HOME; the test of the .env files
    // puts one here and finds its variables loaded.
    fs::path data_dir() const { return m_tmp / "data" / "murmo"; }
    fs::path config() const { return data_dir() / "config.json"; }
    fs::path app_dir() const { return m_tmp / "app"; }

    // Without a migration argument nothing raises storage_security_version, so settings opened on
    // an empty folder stay not ready.
    std::unique_ptr<Settings> make(std::function<void(Settings&)> migration = {}) {
        fs::create_directories(app_dir());
        return test::start_settings(SettingsOptions{config(), std::move(migration)}, app_dir());
    }

    // Takes raw text and not a JSON value, so that a test can also write content that does not
    // parse.
    void write_config(const std::string& json) { test::write_file(config(), json); }
    std::vector<fs::path> corrupt_copies() const {
        std::vector<fs::path> out;
        // directory_iterator throws on a missing folder; a folder not yet created simply has no
        // copies.
        if (!fs::exists(data_dir())) return out;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            if (entry.path().filename().string().rfind("config.json.corrupt-", 0) == 0) out.push_back(entry.path());
        }
        return out;
    }
    // Shows what was saved, not what memory holds, and throws when the text on disk is not valid
    // JSON.
    Json file_json() const { return Json::parse(test::read_file(config())); }

    // Has to stay above the ScopedEnv members: m_xdg is initialised with a path inside it.
    TempDir m_tmp;
    ScopedEnv m_xdg;
    ScopedEnv m_url;
    ScopedEnv m_key;
};

// Only 0 and 1 count as numeric flags; 2 and -1 give the default. Text is read without regard to
// case or surrounding blanks, an empty text means false, and an unknown word, null, an array or an
// object gives the default.
TEST(SettingsRules, CoerceBool) {
    struct Case {
        Json value;
        bool def;
        bool expected;
    };
    // Values that cannot be read, such as 2, null and "maybe", appear with both defaults; with one
    // alone, a fixed answer would look the same as falling back.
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

// A valid hotkey has a modifier plus either a different second modifier or an accepted key. Shift
// with a typing key is refused, since it would fire while writing, but alt+shift passes. Case and
// blanks do not matter and an empty part is skipped, so ctrl++a is accepted while a lone + is not.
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
    // Twenty characters cover the brace, the line break, two spaces of indentation and the first
    // entry, so this fixes the layout as well as the first key.
    EXPECT_EQ(text.substr(0, 20), "{\n  \"language\": \"pt\"");

    const Json file = file_json();
    std::vector<std::string> keys;
    for (const auto& item : file.items()) keys.push_back(item.key());
    std::vector<std::string> expected;
    for (const auto& item : default_settings().items()) expected.push_back(item.key());
    // Only the keys and their order are compared, because device_id has a fresh value in the file
    // and an empty one in the defaults.
    EXPECT_EQ(keys, expected);

    const std::string id = file["device_id"].get<std::string>();
    // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << id;
    // Compared as text, since a whole-number 0 would equal 0.0 as a value but be written
    // differently.
    EXPECT_EQ(file["update_last_checked_at"].dump(), "0.0");
    EXPECT_FALSE(settings->is_security_ready());

    // A second start keeps the same installation id.
    auto again = make();
    EXPECT_EQ(again->get(key::device_id), id);
}

TEST_F(SettingsTest, LegacyValuesAreNormalisedAndSavedOnce) {
    // dictation_fx 2 and mute_music "maybe" do not read as flags, so they take their defaults,
    // true and false. The other three flags have a clear meaning and are only converted.
    write_config(R"({"auto_paste": "false", "dictation_fx": 2, "mute_music": "maybe", "show_floating": 0,
                     "launch_login": 1, "device_id": "fixed", "hotkey": "ctrl+shift"})");
    auto settings = make();
    EXPECT_FALSE(settings->get(key::auto_paste));
    EXPECT_TRUE(settings->get(key::dictation_fx));
    EXPECT_FALSE(settings->get(key::mute_music));
    // No save() was called here, and the given device_id rules out a new id as the reason for one,
    // so the repaired values were saved by loading itself.
    const Json file = file_json();
    EXPECT_EQ(file["auto_paste"], false);
    EXPECT_EQ(file["dictation_fx"], true);
    EXPECT_EQ(file["mute_music"], false);
    EXPECT_EQ(file["show_floating"], false);
    EXPECT_EQ(file["launch_login"], true);
}

TEST_F(SettingsTest, InvalidHotkeyIsResetAndTwoModifiersAccepted) {
    write_config(R"({"hotkey": "ctrl+f5", "device_id": "x"})");
    EXPECT_EQ(make()->get(key::hotkey), "ctrl+shift");
    EXPECT_EQ(file_json()["hotkey"], "ctrl+shift");

    write_config(R"({"hotkey": "alt+shift", "device_id": "x"})");
    EXPECT_EQ(make()->get(key::hotkey), "alt+shift");

    // A hotkey that fires while typing (an older editor could save one) is
    // not kept.
    write_config(R"({"hotkey": "shift+t", "device_id": "x"})");
    EXPECT_EQ(make()->get(key::hotkey), "ctrl+shift");
    EXPECT_EQ(file_json()["hotkey"], "ctrl+shift");

    // A value that is no text at all gets the same repair as an invalid hotkey.
    write_config(R"({"hotkey": 42, "device_id": "x"})");
    EXPECT_EQ(make()->get(key::hotkey), "ctrl+shift");
}

TEST_F(SettingsTest, UnknownKeysAndTextSurviveAndTokensNeverWritten) {
    // The unknown key comes first in the file and the tokens sit in the middle, so a save that
    // merely copied the loaded object would fail both on order and on content.
    write_config(R"({"zeta_custom": {"nested": [1, 2]}, "user_email": "joão@exemplo.com.br",
                     "access_token": "secret-a", "refresh_token": "secret-r", "language": "en"})");
    auto settings = make();
    settings->set(kLaterText, "ação");
    // Setting a token is allowed and keeps it in memory; the save is what must leave it out.
    settings->set(key::access_token, "again");
    ASSERT_TRUE(settings->save());

    const std::string text = test::read_file(config());
    EXPECT_EQ(text.find("access_token"), std::string::npos);
    EXPECT_EQ(text.find("refresh_token"), std::string::npos);
    // Both loaded token values contain this word, so one search shows that neither was written
    // under any key.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("\"user_email\": \"joão@exemplo.com.br\""), std::string::npos) << "non-ASCII kept as is";
    EXPECT_NE(text.find("\"alpha_later\": \"ação\""), std::string::npos);

    const Json file = file_json();
    std::vector<std::string> tail;
    for (const auto& item : file.items()) tail.push_back(item.key());
    const std::size_t n = default_settings().size();
    // Known keys come first in default order, then unknown ones in order of arrival: zeta_custom
    // from the file, then alpha_later set afterwards. Sorting by name would swap these two. The
    // tokens add nothing to the count.
    ASSERT_EQ(tail.size(), n + 2);
    EXPECT_EQ(tail[n], "zeta_custom");
    EXPECT_EQ(tail[n + 1], "alpha_later");
    EXPECT_EQ(file["zeta_custom"]["nested"], Json::parse("[1, 2]"));
    EXPECT_EQ(file["language"], "en");
}

TEST_F(SettingsTest, UnreadableFileKeepsDefaultsAndAsideCopy) {
    // The last two are valid JSON but not objects, and are handled like text that does not parse.
    const std::vector<std::string> broken = {"{not json", "[1, 2, 3]", "\"text\""};
    for (const std::string& content : broken) {
        write_config(content);
        auto settings = make();
        EXPECT_EQ(settings->get(key::hotkey), "ctrl+shift") << content;
        EXPECT_EQ(settings->get(key::language), "pt") << content;
        EXPECT_TRUE(file_json().is_object()) << content;  // rewritten with defaults and a device id
        bool kept_aside = false;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            const std::string name = entry.path().filename().string();
            // The end of the copy's name is not fixed, so the copy is recognised by its prefix
            // together with its content.
            if (name.rfind("config.json.corrupt-", 0) == 0 && test::read_file(entry.path()) == content) {
                kept_aside = true;
                fs::remove(entry.path());
            }
        }
        EXPECT_TRUE(kept_aside) << content;
    }
}

TEST_F(SettingsTest, EnvironmentFilesNeverOverrideRealEnvironment) {
    // Together the four variables show the order of precedence: the real environment first, then
    // the program folder's .env, then the data folder's, which only fills in what is still
    // missing.
    ScopedEnv real("MURMO_TEST_REAL", "from-real");
    ScopedEnv a("MURMO_TEST_APP_ONLY", std::nullopt);
    ScopedEnv b("MURMO_TEST_BOTH", std::nullopt);
    ScopedEnv c("MURMO_TEST_DATA_ONLY", std::nullopt);
    test::write_file(app_dir() / ".env",
                     "MURMO_TEST_REAL=from-app\nexport MURMO_TEST_APP_ONLY='app value'\nMURMO_TEST_BOTH=app\n");
    // The blank and the comment after the value are cut off, so MURMO_TEST_DATA_ONLY becomes just
    // "data". The other file shows that an export prefix and single quotes are dropped too.
    test::write_file(data_dir() / ".env", "MURMO_TEST_BOTH=data\nMURMO_TEST_DATA_ONLY=data # comment\n");
    // The returned store is not needed; only what start-up did to the environment counts.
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
    EXPECT_EQ(settings->get(key::language), "es");
    EXPECT_EQ(settings->get(key::hotkey), "ctrl+alt");
    EXPECT_EQ(test::read_file(app_dir() / "data" / "config.json"), legacy) << "the old file stays";

    // The first start has already created config.json with es, so this changed legacy file must
    // not be copied again.
    test::write_file(app_dir() / "data" / "config.json", R"({"language": "fr"})");
    EXPECT_EQ(make()->get(key::language), "es") << "an existing settings file wins";
}

TEST_F(SettingsTest, SecurityReadiness) {
    struct Case {
        Json version;
        Json failed;
        bool ready;
    };
    // Ready means a version of at least 1 and no failure flag. The version is read leniently, so
    // "1", " 1 " and 1.0 all count, while "abc" and null do not. The flag accepts text too: "true"
    // blocks readiness and "no" does not.
    const std::vector<Case> cases = {
        {0, false, false},   {1, false, true},     {2, false, true},      {"1", false, true},
        {" 1 ", false, true}, {"abc", false, false}, {1.0, false, true},   {nullptr, false, false},
        {1, true, false},    {1, "true", false},   {1, "no", true},
    };
    auto settings = make();
    for (const auto& c : cases) {
        // The typed setters take a number and a flag, so texts and null have to be put in as raw
        // values, the way a file would bring them.
        test::store_raw(*settings, {{"storage_security_version", c.version}, {"security_migration_failed", c.failed}});
        EXPECT_EQ(settings->is_security_ready(), c.ready) << c.version.dump() << " / " << c.failed.dump();
    }
    // The blanks and the line break around the message are removed on reading, not by the caller.
    settings->set(key::security_migration_error, "  key unavailable \n");
    EXPECT_EQ(settings->get_security_migration_error(), "key unavailable");
    // An error an older version stored as something else than a text.
    test::store_raw(*settings, {{"security_migration_error", 42}});
    EXPECT_EQ(settings->get_security_migration_error(), "42");
    test::store_raw(*settings, {{"security_migration_error", nullptr}});
    EXPECT_EQ(settings->get_security_migration_error(), "");
}

TEST_F(SettingsTest, MigrationRunsAfterLoadBeforeDeviceId) {
    // The empty id lets the migration see whether the device id step has already run.
    write_config(R"({"remember_me": true, "device_id": ""})");
    bool saw_loaded_values = false;
    auto settings = make([&](Settings& s) {
        // remember_me being true shows that the file was loaded, since its default is false; the
        // empty id shows that the id step is still to come.
        saw_loaded_values = s.get(key::remember_me) && s.get(key::device_id).empty();
        // The callback changes and saves the store while it is still starting up, and the version
        // set here must still be in force afterwards.
        s.set(key::storage_security_version, 1);
        s.save();
    });
    EXPECT_TRUE(saw_loaded_values);
    EXPECT_TRUE(settings->is_security_ready());
    EXPECT_FALSE(settings->get(key::device_id).empty());
}

TEST_F(SettingsTest, ProviderKeys) {
    {
        ScopedEnv groq("GROQ_API_KEY", std::nullopt);
        // Set but empty: get_api_key() treats this as a missing key and throws.
        ScopedEnv openai("OPENAI_API_KEY", "");
        auto settings = make();
        // A missing Groq key reads as an empty text and is no error, unlike the key that
        // get_api_key() returns.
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
        // The thread number is captured by value because the loop changes it while the threads
        // run.
        threads.emplace_back([&, t] {
            const std::string name = "writer_" + std::to_string(t);
            // Each thread writes a key of its own, so no thread replaces another's value and every
            // final number is known.
            const Setting<int> writer{name, 0, DefaultEntry::not_written};
            for (int i = 0; i < kRounds; ++i) {
                settings->set(writer, i);
                // Inside the lambda a failed ASSERT returns from this thread's function only; the
                // other writers go on.
                ASSERT_TRUE(settings->save());
                (void)settings->get(key::auto_paste);
            }
        });
    }
    for (auto& th : threads) th.join();
    const Json file = file_json();
    for (int t = 0; t < kThreads; ++t) {
        // Each thread ends on 49. A save that put an older snapshot over a newer one, or dropped
        // another thread's key, would show here as a smaller number or a missing value.
        EXPECT_EQ(file["writer_" + std::to_string(t)], kRounds - 1);
    }
    // Once the writers are done, no temporary file may remain beside the settings.
    EXPECT_FALSE(fs::exists(data_dir() / "config.tmp"));
}

TEST_F(SettingsTest, KilledWriterNeverLeavesATruncatedFile) {
    auto settings = make();
    settings->set(kPayload, std::string(256 * 1024, 'p'));
    ASSERT_TRUE(settings->save());
    // The wait before the kill grows by 1.5 ms a round, from 2 ms to 23 ms, so that the kills hit
    // different moments of the child's saves.
    for (int round = 0; round < 15; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never return into the test runner, so it saves in an endless loop.
        // SIGKILL gives it no chance to finish or tidy up.
        if (child == 0) {
            for (int i = 0;; ++i) {
                settings->set(kCounter, i);
                settings->save();
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        // The child has to be gone before the file is read, or a save still under way could change
        // it during the checks.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = test::read_file(config());
        ASSERT_FALSE(text.empty()) << "round " << round;
        // With exceptions turned off, a torn text comes back as a discarded value, which the next
        // check reports together with its round.
        const Json file = Json::parse(text, nullptr, false);
        ASSERT_FALSE(file.is_discarded()) << "round " << round << ": file was torn";
        // The payload's full length shows that the file is complete and not merely parseable; the
        // defaults alone would parse too.
        EXPECT_EQ(file["payload"].get<std::string>().size(), 256u * 1024u);
    }
}

// The mask also keeps the set-user-id, set-group-id and sticky bits, so an exact match with an
// expected mode rules out every additional permission.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The stored value of a closed-set setting as its typed reader gives it, as
// text.
std::string typed_text(const Settings& settings, std::string_view name) {
    // Each closed-set setting has its own enum type, so the name chosen at run time has to be
    // matched to its typed key here. A new closed set needs a line of its own.
    if (name == key::activation_mode.key) return std::string(to_text(settings.get(key::activation_mode)));
    if (name == key::theme.key) return std::string(to_text(settings.get(key::theme)));
    if (name == key::correction_style.key) return std::string(to_text(settings.get(key::correction_style)));
    if (name == key::message_format_mode.key) return std::string(to_text(settings.get(key::message_format_mode)));
    // ADD_FAILURE() marks the test as failed but does not leave the function, so a value still has
    // to be returned.
    ADD_FAILURE() << name << " is no closed set";
    return {};
}

TEST_F(SettingsTest, ClosedSetValuesOutsideTheSetFallBackToTheDefault) {
    struct Case {
        const char* key;
        Json stored;
        Json expected;
        // A warning goes with a value that is replaced by the default. " Message " is rewritten as
        // message in the file, but without one, because its reader understands it.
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
        // Has to exist before make(), since the warning is logged while the file is loaded.
        test::LogCapture log("storage.settings");
        auto settings = make();
        const std::string label = std::string(c.key) + " = " + c.stored.dump();
        EXPECT_EQ(typed_text(*settings, c.key), c.expected) << label;
        EXPECT_EQ(file_json()[c.key], c.expected) << label << ": the repaired value is saved";
        // A stored text appears without its JSON quotes and any other type as JSON, so hold is
        // shown as 'hold' and 3 as '3'.
        const std::string warning =
            "WARNING Invalid " + std::string(c.key) + " '" +
            (c.stored.is_string() ? c.stored.get<std::string>() : c.stored.dump(2)) + "'. Resetting to default.";
        EXPECT_EQ(log.contains(warning), c.warned) << label;
    }
}

// The defaults file holds, in this order, exactly these values: the
// settings declared with a default are the file's first start.
TEST(SettingsRules, TheDefaultsAreTheFileOfAFirstStart) {
    // Compared as text, so a changed value, a moved key or 0 in place of 0.0 all fail. A new
    // setting with a default entry has to be added here in its place.
    EXPECT_EQ(default_settings().dump(2), R"({
  "language": "pt",
  "auto_paste": true,
  "activation_mode": "push_to_talk",
  "hotkey": "ctrl+shift",
  "theme": "beige",
  "gpt_correction": true,
  "correction_style": "neutro",
  "message_format_mode": "balanced",
  "domain_lexicon_profile": "none",
  "transcription_provider": "groq",
  "corrector_provider": "groq",
  "groq_stt_model": "whisper-large-v3-turbo",
  "groq_corrector_model": "llama-3.3-70b-versatile",
  "launch_login": false,
  "show_dock": true,
  "show_floating": true,
  "dictation_fx": true,
  "mute_music": false,
  "onboarding_completed": false,
  "onboarding_version": 2,
  "auth_token": "",
  "user_email": "",
  "remember_me": false,
  "migration_version": 0,
  "storage_security_version": 0,
  "security_migration_failed": false,
  "security_migration_error": "",
  "device_id": "",
  "offline_queue_enabled": true,
  "updates_enabled": true,
  "update_last_checked_at": 0.0,
  "update_available_version": "",
  "update_available_url": "",
  "update_release_url": "",
  "update_notified_version": "",
  "update_last_error": "",
  "update_downloaded_version": "",
  "update_downloaded_path": "",
  "update_downloaded_at": 0.0
})");
    // These settings can be read through their fallback but are not part of a new file. The list
    // holds pointers of one type, so a setting that is not a flag would need a check of its own.
    for (const auto* absent : {&key::sidebar_collapsed, &key::streaming_enabled, &key::update_downloaded_valid}) {
        EXPECT_FALSE(default_settings().contains(absent->key)) << absent->key;
    }
}

// Typed reads fall back to the setting's fallback when the key is absent or
// its stored value does not read as the setting's type, whatever the call
// site. Values of another type come from the file, as an older version or a
// hand edit leaves them.
TEST_F(SettingsTest, ReadsFallBackWhenAbsentOrOfAnotherType) {
    // Two typed settings share one key that has no default entry, so whatever they return for a
    // missing value can only come from their own fallback.
    constexpr Setting<bool> unknown_flag{"not_a_setting", false, DefaultEntry::not_written};
    constexpr Setting<std::string> unknown_text{"not_a_setting", "", DefaultEntry::not_written};
    auto settings = make();
    // Brings the key into the wanted state and returns a label for the failure messages. No value
    // means removing the key, which is different from storing null.
    const auto put = [&](std::string_view name, const std::optional<Json>& stored) {
        if (stored) {
            test::store_raw(*settings, {{name, *stored}});
        } else {
            // Removal goes by the name alone, so a setting of type Json serves for keys of every
            // type.
            settings->remove(Setting<Json>{name, nullptr, DefaultEntry::not_written});
        }
        return std::string(name) + " = " + (stored ? stored->dump() : "(removed)");
    };
    struct TextCase {
        const Setting<std::string>* setting;
        std::optional<Json> stored;  // absent: the key is removed
        std::string read;
    };
    // How a number reads as text depends on the setting and not on the type: language turns 5 into
    // its fallback pt, while update_available_asset_id turns 77 into "77".
    const std::vector<TextCase> texts = {
        {&key::language, std::nullopt, "pt"}, {&key::language, 5, "pt"},           {&key::language, "en", "en"},
        {&unknown_text, std::nullopt, ""},    {&unknown_text, "yes", "yes"},
        {&key::update_available_asset_id, 77, "77"},  // a number older files stored
        {&key::update_available_asset_id, true, ""},
    };
    for (const auto& c : texts) {
        const std::string label = put(c.setting->key, c.stored);
        // contains() reports presence only: language stored as 5 is there, although reading it
        // gives the fallback.
        EXPECT_EQ(settings->contains(*c.setting), c.stored.has_value()) << label;
        EXPECT_EQ(settings->get(*c.setting), c.read) << label;
    }
    struct FlagCase {
        const Setting<bool>* setting;
        std::optional<Json> stored;
        bool read;
    };
    // Most flags here accept words, so "off" is false and "yes" is true. update_downloaded_valid
    // takes nothing but a real true or false, so "no" leaves it at its fallback, true.
    const std::vector<FlagCase> flags = {
        {&key::auto_paste, std::nullopt, true},
        {&key::auto_paste, "maybe", true},  // loading keeps the default for it
        {&key::auto_paste, "off", false},
        {&key::mute_music, std::nullopt, false},
        {&unknown_flag, std::nullopt, false},
        {&unknown_flag, "yes", true},
        {&key::update_downloaded_valid, std::nullopt, true},
        {&key::update_downloaded_valid, "no", true},  // only true or false count
        {&key::update_downloaded_valid, false, false},
    };
    for (const auto& c : flags) {
        const std::string label = put(c.setting->key, c.stored);
        EXPECT_EQ(settings->get(*c.setting), c.read) << label;
    }
    struct NumberCase {
        const Setting<double>* setting;
        std::optional<Json> stored;
        double read;
    };
    // Numeric text may have blanks around it, so " 12.5 " reads as 12.5, and whole numbers are
    // converted, so 60 reads as 60.0. Other text gives the setting's own fallback, which is 7200.0
    // for the interval.
    const std::vector<NumberCase> numbers = {
        {&key::update_last_checked_at, std::nullopt, 0.0},
        {&key::update_last_checked_at, " 12.5 ", 12.5},
        {&key::update_last_checked_at, "soon", 0.0},
        {&key::update_last_checked_at, 1e3, 1000.0},
        {&key::update_check_interval_seconds, std::nullopt, 7200.0},
        {&key::update_check_interval_seconds, "junk", 7200.0},
        {&key::update_check_interval_seconds, 60, 60.0},
    };
    for (const auto& c : numbers) {
        const std::string label = put(c.setting->key, c.stored);
        EXPECT_EQ(settings->get(*c.setting), c.read) << label;
    }
    put(key::update_available_asset_size.key, "2048");
    EXPECT_EQ(settings->get(key::update_available_asset_size), 2048u);
    put(key::update_available_asset_size.key, -5);
    // The size is unsigned, so a negative number has to read as 0 and not wrap round to a huge
    // one.
    EXPECT_EQ(settings->get(key::update_available_asset_size), 0u);
    // The onboarding's version counts only as a whole number.
    put(key::onboarding_version.key, "2");
    // The fallback is 0, not the 2 that a new file is given, so a version stored as text counts as
    // no version at all.
    EXPECT_EQ(settings->get(key::onboarding_version), 0);
    put(key::onboarding_version.key, 2);
    EXPECT_EQ(settings->get(key::onboarding_version), 2);
}

// Every closed-set value goes to its stored text and back through the typed
// setter and reader, and the typed reader takes a stored value outside the
// set as loading would repair it.
TEST_F(SettingsTest, ClosedSetsAreTypedAndReadBadValuesAsTheDefault) {
    // Hides each setting's enum type behind functions that work on text, so that one loop can
    // serve all the closed sets.
    struct Set {
        std::string_view key;
        std::vector<std::string_view> texts;  // every value's stored text
        // Parses the text, stores the value with the typed setter and gives
        // back the typed reader's value as text; nothing when it does not parse.
        std::function<std::optional<std::string_view>(Settings&, std::string_view)> store;
        // The typed read of a stored value (the key present), or of the key's
        // absence.
        std::function<std::string_view(const std::optional<Json>&)> read;
    };
    // The lambdas keep a reference to the setting. That works for the key constants, which live as
    // long as the program; a temporary setting would be gone by the time they are called.
    const auto set_of = [](const auto& setting, std::vector<std::string_view> texts, auto parse) {
        return Set{setting.key, std::move(texts),
                   [&setting, parse](Settings& s, std::string_view text) -> std::optional<std::string_view> {
                       const auto value = parse(text);
                       if (!value) return std::nullopt;
                       s.set(setting, *value);
                       return to_text(s.get(setting));
                   },
                   [&setting](const std::optional<Json>& stored) {
                       // Asks the setting's own reader without going through a store, so the
                       // result does not depend on the repair that loading makes.
                       return to_text(stored ? setting.read(*stored, setting.fallback) : setting.fallback_value());
                   }};
    };
    const std::vector<Set> sets = {
        set_of(key::activation_mode, {"push_to_talk", "toggle"}, parse_activation_mode),
        set_of(key::theme, {"beige", "dark"}, parse_theme),
        set_of(key::correction_style, {"neutro", "casual", "formal"}, parse_correction_style),
        set_of(key::message_format_mode, {"balanced", "message"}, parse_message_format_mode),
    };
    auto settings = make();
    for (const Set& set : sets) {
        // Nothing has been changed for this key yet, so the typed read has to match the entry in
        // the defaults.
        EXPECT_EQ(typed_text(*settings, set.key), default_settings().at(set.key).get<std::string>()) << set.key;
        for (std::string_view text : set.texts) {
            EXPECT_EQ(set.store(*settings, text), text) << set.key;
            settings->save();
            EXPECT_EQ(file_json()[set.key], text) << set.key << ": stored as its text";
        }
        // Parsing is exact for every set. Even "message " is refused, although reading a stored
        // message_format_mode would accept it.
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
        {key::activation_mode.key, "toggle", "toggle"},
        {key::activation_mode.key, "Toggle", "push_to_talk"},  // read as written: unknown
        {key::activation_mode.key, " toggle", "push_to_talk"},
        {key::activation_mode.key, 3, "push_to_talk"},
        {key::activation_mode.key, std::nullopt, "push_to_talk"},
        {key::theme.key, "dark", "dark"},
        {key::theme.key, "DARK", "beige"},
        {key::theme.key, nullptr, "beige"},
        {key::correction_style.key, "casual", "casual"},
        {key::correction_style.key, "Formal", "neutro"},
        {key::correction_style.key, Json::array(), "neutro"},
        {key::message_format_mode.key, " Message ", "message"},  // its readers fold case and blanks
        {key::message_format_mode.key, "MESSAGE", "message"},
        {key::message_format_mode.key, "blocks", "balanced"},
        {key::message_format_mode.key, true, "balanced"},
        {key::message_format_mode.key, std::nullopt, "balanced"},
    };
    for (const auto& c : cases) {
        const auto set = std::find_if(sets.begin(), sets.end(), [&](const Set& s) { return s.key == c.key; });
        // Stops the test before the missing entry would be dereferenced.
        ASSERT_NE(set, sets.end());
        const std::string label = std::string(c.key) + " = " + (c.stored ? c.stored->dump() : "(removed)");
        EXPECT_EQ(set->read(c.stored), c.read) << label;
        // From the file, loading repairs it to the same value.
        if (c.stored) {
            // Goes through the store this time; the result must equal the direct read above, or
            // the value would change its meaning once loading has repaired it.
            test::store_raw(*settings, {{c.key, *c.stored}});
            EXPECT_EQ(typed_text(*settings, c.key), c.read) << label << " (loaded)";
        }
    }
}

TEST_F(SettingsTest, OversizedFileIsTreatedAsUnreadable) {
    constexpr std::size_t kLimit = 1024 * 1024;
    // Pads a valid settings object to exactly the given number of bytes. The size must be at least
    // that of head and tail together, since the unsigned subtraction would otherwise wrap round.
    const auto file_of_size = [](std::size_t size) {
        const std::string head = R"({"language": "en", "device_id": "fixed", "pad": ")";
        const std::string tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    struct Case {
        std::size_t size;
        bool loaded;
    };
    // The limit itself is still allowed: 1048576 bytes load and one byte more does not. All three
    // files are valid JSON, so only the size can be the reason for refusing one.
    for (const Case c : {Case{kLimit, true}, Case{kLimit + 1, false}, Case{3 * kLimit, false}}) {
        // Copies from the case before are removed, so that the count below covers this start
        // alone.
        for (const auto& old : corrupt_copies()) fs::remove(old);
        write_config(file_of_size(c.size));
        auto settings = make();
        EXPECT_EQ(settings->get(key::language), c.loaded ? "en" : "pt") << c.size;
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
    // The folder exists beforehand and is open to everyone for reading, so start-up has to tighten
    // it and cannot rely on the mode given to a new one.
    fs::permissions(data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The object breaks off inside the word true, so parsing fails and the old token ends up in
    // the copy kept aside.
    write_config(R"({"access_token": "plain-old-token", "remember_me": tru)");
    fs::permissions(config(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    auto settings = make();
    EXPECT_EQ(mode_of(data_dir()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(config()), fs::perms::owner_read | fs::perms::owner_write);
    const auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy is made from the whole old text, token included, which is why its mode matters as
    // much as that of the settings file.
    EXPECT_NE(test::read_file(copies[0]).find("plain-old-token"), std::string::npos);
    EXPECT_EQ(mode_of(copies[0]), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, FailedSavesAreReportedAndTheNextSaveWritesEverything) {
    // A settings path whose folder is a regular file: no save can succeed,
    // not even for root.
    const fs::path blocker = m_tmp / "blocker";
    test::write_file(blocker, "not a folder");
    fs::create_directories(app_dir());
    // The constructor must cope with a folder it cannot create: the store then works from memory
    // with the defaults.
    Settings settings(SettingsOptions{blocker / "config.json", {}});
    ensure_device_id(settings);
    EXPECT_TRUE(settings.has_unsaved_changes()) << "the new device id could not be saved";
    const std::string device_id = settings.get(key::device_id);
    ASSERT_FALSE(device_id.empty());

    std::vector<std::string> errors;
    std::vector<std::string> seen_language;
    // Registered only after ensure_device_id(), whose own failed save would otherwise add an entry
    // to the errors counted below.
    settings.set_save_failure_handler([&](const std::string& error) {
        errors.push_back(error);
        seen_language.push_back(settings.get(key::language));  // the store is usable from the handler
    });
    settings.set(key::language, "en");
    EXPECT_FALSE(settings.save());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(seen_language, std::vector<std::string>{"en"});
    EXPECT_TRUE(settings.has_unsaved_changes());
    EXPECT_EQ(settings.get(key::language), "en") << "kept in memory";

    // The same path becomes usable once a real folder replaces the regular file, so the store
    // needs no new settings object to recover.
    fs::remove(blocker);
    fs::create_directory(blocker);
    EXPECT_TRUE(settings.save());
    EXPECT_FALSE(settings.has_unsaved_changes());
    // The count stays at one because the handler is called for a failed save, not for a successful
    // one.
    EXPECT_EQ(errors.size(), 1u);
    const Json file = Json::parse(test::read_file(blocker / "config.json"));
    EXPECT_EQ(file["language"], "en");
    // The id created while nothing could be saved is the one that reaches the file, so the
    // installation does not change identity.
    EXPECT_EQ(file["device_id"], device_id);
}


// --- Start-up steps ----------------------------------------------------------

// The constructor creates the data folder, loads the file and runs the
// security migration, nothing else: the ".env" files, an older version's file
// and the device id are start-up steps of their own.
TEST_F(SettingsTest, TheStartUpStepsDoWhatTheConstructorLeavesOut) {
    ScopedEnv variable("MURMO_TEST_STEP", std::nullopt);
    test::write_file(app_dir() / ".env", "MURMO_TEST_STEP=from-app\n");
    test::write_file(app_dir() / "data" / "config.json", R"({"language": "es"})");
    bool migrated = false;
    // Built directly and not with make(), which would carry out the very steps that have to be
    // seen as missing here.
    Settings alone(SettingsOptions{config(), [&](Settings&) { migrated = true; }});
    EXPECT_TRUE(migrated);
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_EQ(platform::get_env("MURMO_TEST_STEP"), std::nullopt);
    EXPECT_FALSE(fs::exists(config())) << "neither a copy of the older file nor a device id";
    EXPECT_EQ(alone.get(key::language), "pt");
    EXPECT_EQ(alone.get(key::device_id), "");

    // Started after construction, so the two counts at the end cover only the steps called by
    // hand.
    test::LogCapture log("storage.settings");
    load_environment_files(app_dir());
    EXPECT_EQ(platform::get_env("MURMO_TEST_STEP"), "from-app");
    migrate_legacy_config(config(), app_dir());
    ASSERT_TRUE(fs::exists(config()));
    // The store was opened before the older file was copied, so it has to load again to see es in
    // place of the default.
    alone.load();
    EXPECT_EQ(alone.get(key::language), "es");
    ensure_device_id(alone);
    const std::string id = alone.get(key::device_id);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(file_json()["device_id"], id) << "saved at once";
    ensure_device_id(alone);
    EXPECT_EQ(alone.get(key::device_id), id) << "given once";
    // Only the program folder has a .env here, so one file is reported.
    EXPECT_EQ(log.matching("INFO Env loaded from ").size(), 1u);
    EXPECT_EQ(log.matching("INFO Config migrated to ").size(), 1u);
}

TEST(SettingsStartUp, ThePublicConfigurationCheckSaysWhereTheBackendComesFrom) {
    PublicConfig built;
    built.supabase_url = "https://backend.example.test";
    built.supabase_anon_key = "anon";
    struct Case {
        std::optional<std::string> url;  // SUPABASE_URL and SUPABASE_ANON_KEY
        PublicConfig config;
        std::string line;  // "": nothing logged
    };
    // The environment is asked first and gives no message. Values built into the program are
    // reported as information, and a warning appears only when neither source has them.
    const std::vector<Case> cases = {
        {"https://env.example.test", PublicConfig{}, ""},
        {std::nullopt, built, "INFO Supabase public config carregado (build) - .env não é necessário"},
        {std::nullopt, PublicConfig{},
         "WARNING Supabase não configurado: faltando SUPABASE_URL/SUPABASE_ANON_KEY no .env e no public_config"},
    };
    for (const auto& c : cases) {
        ScopedEnv url("SUPABASE_URL", c.url);
        // The key is present exactly when the URL is, so the cases cover a complete environment
        // and an empty one.
        ScopedEnv key("SUPABASE_ANON_KEY", c.url ? std::optional<std::string>("anon") : std::nullopt);
        test::LogCapture log("storage.settings");
        check_public_config(c.config);
        // The whole captured log is compared, so an additional line fails the test as much as a
        // wrong one.
        EXPECT_EQ(log.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.line;
    }
}

// --- Changes and their subscribers ---------------------------------------------

// Each change of a value reaches the key's subscribers once the store's lock
// is released (they may read the store); the same value again, another key
// or a removed key that was not there announces nothing.
TEST_F(SettingsTest, SubscribersHearEachChangeOfTheirKey) {
    auto settings = make();
    std::vector<std::string> heard;
    // The callback reads the new value back from the store, so the change has to be in place
    // before subscribers are called.
    Subscription hotkey =
        settings->subscribe(key::hotkey, [&] { heard.push_back("hotkey=" + settings->get(key::hotkey)); });
    const Subscription flag = settings->subscribe(key::mute_music, [&] { heard.emplace_back("mute_music"); });

    // Six operations lead to three calls. The repeated ctrl+alt changes nothing, language has no
    // subscriber here, and the second removal finds no key.
    settings->set(key::hotkey, "ctrl+alt");
    settings->set(key::hotkey, "ctrl+alt");
    settings->set(key::language, "en");
    settings->set(key::mute_music, true);
    settings->remove(key::mute_music);
    settings->remove(key::mute_music);
    EXPECT_EQ(heard, (std::vector<std::string>{"hotkey=ctrl+alt", "mute_music", "mute_music"}));

    // A load announces every value it changed, its repairs included, once.
    heard.clear();
    // Brings the file level with memory first, so that the edits below are the differences the
    // load has to announce.
    settings->save();
    Json file = file_json();
    file["hotkey"] = "f5";       // repaired to the default
    file["mute_music"] = "yes";  // read as a flag
    file["language"] = "es";
    write_config(file.dump());
    settings->load();
    // Subscribers never see f5. The hotkey goes from ctrl+alt straight to the repaired ctrl+shift
    // and is announced once, not once for the loaded value and again for the repair.
    EXPECT_EQ(heard, (std::vector<std::string>{"hotkey=ctrl+shift", "mute_music"}));
    heard.clear();
    settings->load();
    EXPECT_TRUE(heard.empty()) << "the same file again changes nothing";

    // The handle unsubscribes; a moved one follows in its place.
    Subscription moved = std::move(hotkey);
    // The subscription has passed to the new handle, so the old one must neither count as active
    // nor end it.
    EXPECT_FALSE(hotkey.active());  // NOLINT(bugprone-use-after-move)
    settings->set(key::hotkey, "alt+space");
    moved.reset();
    settings->set(key::hotkey, "ctrl+shift");
    EXPECT_EQ(heard, std::vector<std::string>{"hotkey=alt+space"});
}

// A callback may unsubscribe itself (or another) and change other settings;
// a handle may outlive its store.
TEST_F(SettingsTest, ACallbackMayUnsubscribeAndChangeTheStore) {
    auto settings = make();
    int once_calls = 0;
    int other_calls = 0;
    Subscription other = settings->subscribe(key::auto_paste, [&] { ++other_calls; });
    // Declared before it is assigned, so that the callback can refer to its own handle.
    Subscription once;
    once = settings->subscribe(key::show_floating, [&] {
        ++once_calls;
        // Unsubscribing normally waits for a call under way. From inside that very call it must
        // not, or it would wait for itself forever.
        once.reset();
        // Has to come before the change of auto_paste below, which this subscriber would otherwise
        // hear.
        other = Subscription();
        settings->set(key::auto_paste, false);
    });
    // Subscribed to the same key after the callback that removes itself, to show that the removal
    // does not make the round skip the next subscriber.
    const Subscription chained = settings->subscribe(key::show_floating, [&] { settings->set(key::language, "en"); });
    // The default is true, so this and the next line are two real changes. The first callback
    // hears one of them, as it unsubscribes during the first.
    settings->set(key::show_floating, false);
    settings->set(key::show_floating, true);
    EXPECT_EQ(once_calls, 1);
    EXPECT_EQ(other_calls, 0) << "unsubscribed before the change it would have heard";
    EXPECT_FALSE(settings->get(key::auto_paste));
    EXPECT_EQ(settings->get(key::language), "en") << "later subscribers of the key still hear it";

    Subscription late = settings->subscribe(key::language, [] {});
    settings.reset();
    // The store is already destroyed here, so the handle must be able to let go without reaching
    // it.
    late.reset();
    EXPECT_FALSE(late.active());
}

// Callbacks run on the thread that made the change; unsubscribing from
// another thread waits for a call under way.
TEST_F(SettingsTest, CallbacksRunOnTheChangingThreadAndUnsubscribingWaitsForThem) {
    auto settings = make();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // Needs no atomic: it is written before inside is set and read only after the writer thread
    // has been joined.
    std::thread::id heard_on;
    Subscription slow = settings->subscribe(key::language, [&] {
        heard_on = std::this_thread::get_id();
        inside = true;
        // Holds the call open until release is set. The limit of 10000 waits of a millisecond,
        // about ten seconds, lets a broken run end and not hang.
        for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread::id writer_id;
    std::thread writer([&] {
        writer_id = std::this_thread::get_id();
        settings->set(key::language, "fr");
    });
    for (int i = 0; i < 10000 && !inside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Unsubscribing must begin only while the callback is running; before that there would be no
    // call to wait for.
    ASSERT_TRUE(inside);
    std::atomic<bool> unsubscribed{false};
    std::thread resetter([&] {
        slow.reset();
        unsubscribed = true;
    });
    // Gives the other thread time to reach reset() and block there, so that the next check can
    // notice an unsubscription that does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unsubscribed) << "the call under way has not ended";
    // Has to be set before the joins: the writer ends only when its callback returns, and the
    // resetter only after that.
    release = true;
    writer.join();
    resetter.join();
    EXPECT_TRUE(unsubscribed);
    EXPECT_EQ(heard_on, writer_id);
}

} // namespace
} // namespace murmo::storage
