// A user's dictation from start to end on the test desktop (see
// desktop_fixture.h): the text must arrive in the focused window, on the
// clipboard and in the encrypted history.
#include "e2e/desktop_fixture.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::kTarget;
using test::pump_for;
using test::pump_until;

using DictationDesktopTest = test::DesktopDictationFixture;

TEST_F(DictationDesktopTest, HeldHotkeySpeechArrivesCorrectedInTheFocusedWindow) {
    start_murmo();
    test::PasteTarget target(kTarget, QStringLiteral("e2e"));
    ASSERT_TRUE(target.ready());

    dictate();
    const std::string first = "Isto e um teste do murmo.";
    ASSERT_TRUE(target.wait_for_text(first, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_EQ(clipboard(), first);

    const auto requests = transcription_requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& wav = requests[0]["file"]["wav"];
    EXPECT_EQ(wav["valid"], true);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["sample_rate"], 16000);
    EXPECT_EQ(wav["bits"], 16);
    // The speech lasts about 2.1 s; the hold a little longer.
    EXPECT_GT(wav["duration_s"].get<double>(), 2.0);
    EXPECT_LT(wav["duration_s"].get<double>(), 4.5);
    EXPECT_EQ(wav["data_bytes"].get<long>(), 2 * wav["frames"].get<long>());

    // The history on disk decrypts with the installation's key.
    ASSERT_TRUE(pump_until([&] { return fs::exists(data_dir() / "history.enc"); }, 5s));
    EXPECT_EQ(test::read_file(data_dir() / "history.enc").find("murmo"), std::string::npos) << "encrypted";
    storage::HistoryOptions options;
    options.file = data_dir() / "history.enc";
    storage::TranscriptionHistory history(options);
    ASSERT_EQ(history.size(), 1u);
    const auto entry = history.entries().front();
    EXPECT_EQ(entry.original, "isto e um teste do murmo");
    EXPECT_EQ(entry.corrected, first);
    EXPECT_GT(entry.duration_seconds, 2.0);

    // A press shorter than 0.45 s and a silent hold paste nothing.
    keys("keydown");
    pump_for(150ms);
    keys("keyup");
    ASSERT_TRUE(wait_for_log("| WARNING | core.app | Audio muito curto ou silencioso", 1)) << log_text();
    keys("keydown");
    pump_for(1500ms);
    keys("keyup");
    ASSERT_TRUE(wait_for_log("| WARNING | core.app | Audio muito curto ou silencioso", 2)) << log_text();
    EXPECT_EQ(transcription_requests().size(), 1u);

    // The provider fails once: nothing is pasted, the error is logged and the
    // next dictation works.
    m_standin.add_fault({{"endpoint", "transcriptions"}, {"status", 500}, {"message", "upstream exploded"}});
    dictate();
    ASSERT_TRUE(wait_for_log("| ERROR | transcription.groq | Error transcribing with Groq: GroqApiError: "
                             "Groq API error 500: upstream exploded"))
        << log_text();
    ASSERT_TRUE(wait_for_log("| ERROR | core.app | Error during transcription")) << log_text();
    pump_for(500ms);
    EXPECT_EQ(target.text(), first);

    m_standin.set_transcripts({{"default", "de novo funcionando"}});
    dictate();
    ASSERT_TRUE(target.wait_for_text(first + "De novo funcionando.", 20s)) << target.text() << "\n" << log_text();
    EXPECT_EQ(clipboard(), "De novo funcionando.");
    EXPECT_EQ(transcription_requests().size(), 3u);
}

// Dictations one right after another keep all of their audio: the next
// hold, 0.3 s after a paste, records the whole speech, and a short tap right
// after a dictation is refused as too short, not as empty.
TEST_F(DictationDesktopTest, BackToBackDictationsKeepTheirBeginning) {
    start_murmo();
    test::PasteTarget target(kTarget, QStringLiteral("back-to-back"));
    ASSERT_TRUE(target.ready());
    const std::string text = "Isto e um teste do murmo.";
    std::string expected;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        dictate();
        expected += text;
        ASSERT_TRUE(target.wait_for_text(expected, 20s)) << "got: " << target.text() << "\n" << log_text();
        const auto requests = transcription_requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(round));
        // The speech lasts about 2.1 s, and all of it is there.
        EXPECT_GT(requests.back()["file"]["wav"]["duration_s"].get<double>(), 2.0);
        pump_for(300ms);
    }
    keys("keydown");
    pump_for(200ms);
    keys("keyup");
    ASSERT_TRUE(wait_for_log("| WARNING | core.app | Audio muito curto ou silencioso", 1)) << log_text();
    EXPECT_EQ(log_count("No audio recorded"), 0u) << log_text();
    EXPECT_EQ(transcription_requests().size(), 3u);
}

// Ctrl+Shift+Right, Ctrl+Shift+V and Ctrl+Shift+T typed anywhere with the
// default hotkey "ctrl+shift": in either mode each is taken for a shortcut,
// its recording is dropped without a word, and nothing is sent; the hotkey
// alone then dictates as ever.
TEST_F(DictationDesktopTest, CtrlShiftShortcutsStartNoDictation) {
    const std::vector<QString> shortcuts = {QStringLiteral("ctrl+shift+Right"), QStringLiteral("ctrl+shift+v"),
                                            QStringLiteral("ctrl+shift+t")};
    const std::string text = "Isto e um teste do murmo.";
    for (const bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "toggle" : "push_to_talk");
        if (m_murmo) {
            ::kill(static_cast<pid_t>(m_murmo->processId()), SIGTERM);
            ASSERT_TRUE(m_murmo->waitForFinished(15000));
            EXPECT_EQ(m_murmo->exitCode(), 0);
        }
        start_murmo({{"activation_mode", toggle ? "toggle" : "push_to_talk"}});
        const std::size_t started = log_count("| INFO | core.app | Starting recording");
        const std::size_t discarded = log_count("Recording discarded: the hotkey was part of a shortcut");
        const std::size_t stopped = log_count("| INFO | core.app | Stopping recording");
        for (const QString& shortcut : shortcuts) {
            pump_for(400ms);  // presses closer than 0.3 s count as key bounce
            ASSERT_EQ(test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), shortcut}), 0);
        }
        ASSERT_TRUE(wait_for_log("Recording discarded: the hotkey was part of a shortcut", discarded + 3))
            << log_text();
        pump_for(500ms);
        EXPECT_EQ(log_count("| INFO | core.app | Starting recording"), started + 3);
        EXPECT_EQ(log_count("| INFO | core.app | Stopping recording"), stopped) << "no recording survives";
        EXPECT_EQ(log_count("Nenhum áudio captado"), 0u) << log_text();
        EXPECT_EQ(log_count("No audio recorded"), 0u);
        EXPECT_EQ(log_count("Audio muito curto ou silencioso"), 0u);
        EXPECT_TRUE(transcription_requests().empty());

        test::PasteTarget target(kTarget, toggle ? QStringLiteral("shortcuts toggle") : QStringLiteral("shortcuts hold"));
        ASSERT_TRUE(target.ready());
        if (toggle) {
            keys("key");
            ASSERT_TRUE(wait_for_log("| INFO | core.app | Starting recording", started + 4)) << log_text();
            say();
            pump_for(300ms);
            keys("key");
        } else {
            dictate();
        }
        ASSERT_TRUE(target.wait_for_text(text, 20s)) << "got: " << target.text() << "\n" << log_text();
        EXPECT_EQ(transcription_requests().size(), 1u);
        m_standin.clear_requests();
    }
}

// A user signed in with remember me: the session waits in the keyring, the
// recording goes to the backend, which corrects it, and the history keeps
// the server's id of it.
TEST_F(DictationDesktopTest, ARememberedSessionDictatesThroughTheBackend) {
    m_standin.set_backend_users(json::array({{{"email", "ana@example.com"}, {"password", "pw-1"}, {"id", "u-1"}}}));
    const json tokens = m_standin.issue_tokens("ana@example.com", 3600);
    storage::get_secure_store().set_access_token(tokens["access_token"]);
    storage::get_secure_store().set_refresh_token(tokens["refresh_token"]);
    start_murmo({{"remember_me", true}, {"auth_token", "supabase:u-1"}}, true);
    test::PasteTarget target(kTarget, QStringLiteral("server"));
    ASSERT_TRUE(target.ready());

    dictate();
    const std::string text = "Isto e um teste do murmo.";
    ASSERT_TRUE(target.wait_for_text(text, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_TRUE(transcription_requests().empty()) << "the provider is never asked directly";
    const json rows = m_standin.backend_rows("transcriptions");
    ASSERT_EQ(rows.size(), 1u);

    ASSERT_TRUE(pump_until([&] { return fs::exists(data_dir() / "history.enc"); }, 5s));
    storage::HistoryOptions options;
    options.file = data_dir() / "history.enc";
    storage::TranscriptionHistory history(options);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.entries().front().corrected, text);
    EXPECT_EQ(history.entries().front().transcription_id, rows[0]["id"].get<std::string>());
    EXPECT_EQ(log_text().find(tokens["access_token"].get<std::string>()), std::string::npos);
}

TEST_F(DictationDesktopTest, ToggleModeStartsAndStopsWithTwoPresses) {
    start_murmo({{"activation_mode", "toggle"}});
    test::PasteTarget target(kTarget, QStringLiteral("toggle"));
    ASSERT_TRUE(target.ready());

    keys("key");
    ASSERT_TRUE(wait_for_log("| INFO | core.app | Starting recording")) << log_text();
    say();
    pump_for(300ms);
    EXPECT_EQ(log_count("| INFO | core.app | Stopping recording"), 0u) << "the release alone does not stop it";
    keys("key");
    ASSERT_TRUE(target.wait_for_text("Isto e um teste do murmo.", 20s)) << target.text() << "\n" << log_text();
    EXPECT_EQ(log_count("| INFO | core.app | Stopping recording"), 1u);
}

} // namespace
} // namespace murmo
