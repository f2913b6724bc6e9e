// Ctrl+Shift shortcuts typed on the session's X server (XTEST) while the
// hotkey is "ctrl+shift": the real X11 listener and hotkey manager feed the
// controller, whose microphone, sound output and bar are the fixture's. A
// shortcut leaves nothing behind in either mode; the combination alone still
// dictates, and so does a hotkey that names a key, also with Alt held beside.
#include "core/dictation/dictation_fixture.h"
#include "platform/keyboard_listener.h"
#include "support/standin.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, ...) come after Qt and the test framework.
#include "desktop/x11_desktop.h"

#include <X11/keysym.h>

namespace murmo::core {
namespace {

using std::chrono::milliseconds;

constexpr int kStartCue = 1100;
constexpr int kStopCue = 800;
const std::string kText = "Isto e um teste do murmo.";

class ShortcutChordTest : public test::DictationFixture {
protected:
    ShortcutChordTest()
        : m_allow("MURMO_ALLOW_LOCAL_STT", "1"),
          m_key("GROQ_API_KEY", test::Standin::kGroqKey),
          m_base("GROQ_BASE_URL", m_standin.groq_base_url()) {
        m_customize = [](MurmoApp::Environment& env) { env.keyboard_listener = &platform::make_keyboard_listener; };
    }

    void SetUp() override {
        if (const std::string problem = m_injector.open(); !problem.empty()) {
            if (test::desktop_required()) FAIL() << problem;
            GTEST_SKIP() << problem;
        }
    }

    std::unique_ptr<MurmoApp> app_with(const std::string& mode, const std::string& hotkey = "ctrl+shift") {
        auto app = ready_app([&](storage::Settings& s) {
            s.set(storage::key::activation_mode, *storage::parse_activation_mode(mode));
            s.set(storage::key::hotkey, hotkey);
        });
        EXPECT_TRUE(app->hotkey_manager().is_listening()) << "no X11 listener";
        return app;
    }

    // Presses the keys in order, a person's few milliseconds apart.
    void press(const std::vector<KeySym>& keys) {
        for (const KeySym key : keys) {
            m_injector.press(key);
            wait_until([] { return false; }, milliseconds(15));
        }
    }
    // Releases them in the reverse order.
    void release(const std::vector<KeySym>& keys) {
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            m_injector.release(*it);
            wait_until([] { return false; }, milliseconds(15));
        }
    }
    // Lets the events arrive and the moment a press waits for a shortcut
    // pass; presses closer than 0.3 s count as key bounce.
    static void settle() { wait_until([] { return false; }, milliseconds(450)); }

    std::vector<int> cues() {
        std::lock_guard lock(m_sound->mutex);
        std::vector<int> out;
        for (const auto& tone : m_sound->tones) out.push_back(tone.frequency_hz);
        return out;
    }
    void forget_feedback() {
        {
            std::lock_guard lock(m_sound->mutex);
            m_sound->tones.clear();
        }
        m_bar->calls.clear();
    }

    test::XInjector m_injector;
    test::ScopedEnv m_allow;
    test::ScopedEnv m_key;
    test::ScopedEnv m_base;
};

TEST_F(ShortcutChordTest, ShortcutsOfTheCombinationStartNothingThatSurvives) {
    struct Chord {
        const char* name;
        std::vector<KeySym> keys;
        bool starts;  // whether the recording begins before the shortcut shows
        unsigned click = 0;  // a mouse button clicked with the keys held
    };
    const std::vector<Chord> chords = {
        {"Ctrl+Shift+Right", {XK_Control_L, XK_Shift_L, XK_Right}, true},
        {"Ctrl+Shift+V", {XK_Control_L, XK_Shift_L, XK_v}, true},
        {"Ctrl+Shift+T", {XK_Control_L, XK_Shift_L, XK_t}, true},
        {"T held, then Ctrl+Shift", {XK_t, XK_Control_L, XK_Shift_R}, false},
        {"Ctrl+Shift+click", {XK_Control_L, XK_Shift_L}, true, 1},
        {"Ctrl+Shift+wheel", {XK_Control_L, XK_Shift_L}, true, 5},
    };
    for (const char* mode : {"push_to_talk", "toggle"}) {
        SCOPED_TRACE(mode);
        auto app = app_with(mode);
        for (const Chord& chord : chords) {
            SCOPED_TRACE(chord.name);
            forget_feedback();
            m_clock = m_clock.load() + 1.0;
            const std::size_t started = count_in_log("| INFO | core.app | Starting recording");
            const std::size_t discarded = count_in_log("Recording discarded: the hotkey was part of a shortcut");
            press(chord.keys);
            if (chord.click != 0) {
                wait_until([] { return false; }, milliseconds(15));
                m_injector.click(chord.click);
                wait_until([] { return false; }, milliseconds(15));
            }
            release(chord.keys);
            settle();
            EXPECT_FALSE(app->dictation().is_recording()) << "no recording survives";
            EXPECT_EQ(count_in_log("| INFO | core.app | Starting recording"), started + (chord.starts ? 1 : 0));
            EXPECT_EQ(count_in_log("Recording discarded: the hotkey was part of a shortcut"),
                      discarded + (chord.starts ? 1 : 0));
            EXPECT_TRUE(cues().empty()) << "no cue at all";
            EXPECT_TRUE(m_bar->calls.empty()) << m_bar->calls.front();
            EXPECT_EQ(app->ui_state().state(), UiState::idle);
        }
        EXPECT_TRUE(m_standin.requests().empty()) << "nothing sent";
        EXPECT_EQ(app->history()->size(), 0u);
        EXPECT_TRUE(pasted_texts().empty());
        EXPECT_EQ(count_in_log("Nenhum áudio captado"), 0u);
    }
}

TEST_F(ShortcutChordTest, TheCombinationAloneDictatesInBothModes) {
    const std::vector<KeySym> hotkey = {XK_Control_L, XK_Shift_L};
    for (const bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "toggle" : "push_to_talk");
        auto app = app_with(toggle ? "toggle" : "push_to_talk");
        forget_feedback();
        m_clock = m_clock.load() + 1.0;
        press(hotkey);
        ASSERT_TRUE(wait_until([&] { return app->dictation().is_recording(); }));
        if (toggle) release(hotkey);
        speak(1.2);
        EXPECT_TRUE(wait_until([&] { return cues() == std::vector<int>{kStartCue}; })) << "the start cue, late";
        if (toggle) {
            settle();
            m_clock = m_clock.load() + 1.0;
            press(hotkey);
        }
        release(hotkey);
        finish(*app);
        EXPECT_EQ(pasted_texts(), std::vector<std::string>{kText});
        EXPECT_EQ(cues(), (std::vector<int>{kStartCue, kStopCue}));
        EXPECT_EQ(std::count(m_bar->calls.begin(), m_bar->calls.end(), "recording"), 1);
        settle();
        std::lock_guard lock(m_clip->mutex);
        m_clip->texts.clear();
    }
}

// "ctrl+shift+t" fires on Ctrl+Shift+T, and with Alt held beside it too: a
// hotkey with a key takes no shortcut for itself, and announces itself at
// once.
TEST_F(ShortcutChordTest, AHotkeyWithAKeyStillFiresWithOtherKeysHeld) {
    auto app = app_with("push_to_talk", "ctrl+shift+t");
    for (const std::vector<KeySym>& keys :
         {std::vector<KeySym>{XK_Control_L, XK_Shift_L, XK_t}, std::vector<KeySym>{XK_Alt_L, XK_Control_L, XK_Shift_L, XK_t}}) {
        SCOPED_TRACE(keys.size());
        forget_feedback();
        press(keys);
        ASSERT_TRUE(wait_until([&] { return app->dictation().is_recording(); }));
        EXPECT_EQ(cues(), std::vector<int>{kStartCue});
        speak(1.2);
        m_injector.press(XK_Right);  // another key while held changes nothing
        m_injector.release(XK_Right);
        release(keys);
        finish(*app);
        EXPECT_EQ(pasted_texts().back(), kText);
        settle();
    }
    EXPECT_EQ(pasted_texts().size(), 2u);
}

} // namespace
} // namespace murmo::core
