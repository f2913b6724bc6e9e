// The real X11 listener on the session's X server, fed with key events that
// another client injects through XTEST.
#include <gtest/gtest.h>

#include "desktop/hotkey_manager.h"
#include "support/log_capture.h"
#include "platform/keyboard_listener.h"
#include "support/test_support.h"
// Xlib's macros (None, Bool, ...) must come after the test framework.
#include "desktop/x11_desktop.h"

#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmo::platform {
namespace {

using test::EventLog;
using test::XInjector;

// Runs a real listener against keys typed by a separate X client. A test starts the listener
// through start(), injects keys with m_injector, then compares the text lines collected in
// m_events, where "+" marks a press and "-" a release.
class X11ListenerTest : public ::testing::Test {
protected:
    // Either outcome here keeps the test body from running, so the tests may use m_injector
    // without checking it again.
    void SetUp() override {
        const std::string problem = m_injector.open();
        if (!problem.empty()) {
            if (test::desktop_required()) {
                FAIL() << problem;
            }
            GTEST_SKIP() << problem;
        }
    }

    // The callbacks hold a pointer to the fixture. Each test keeps its listener in a local
    // variable, which is destroyed before m_events even when a failed ASSERT leaves the body
    // early.
    bool start(KeyboardListener& listener) {
        return listener.start([this](const Key& key) { m_events.add("+" + key.describe()); },
                              [this](const Key& key) { m_events.add("-" + key.describe()); });
    }

    // Its destructor releases whatever is still down, which covers a test that stops between a
    // press and its release.
    XInjector m_injector;
    EventLog m_events;
};

TEST_F(X11ListenerTest, SeesPressesAndReleasesOfAnotherClient) {
    auto listener = make_keyboard_listener();
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    m_injector.press(XK_Control_L);
    m_injector.press(XK_Shift_R);
    m_injector.press(XK_g);  // Ctrl+Shift+G is still the "g" key
    m_injector.release(XK_g);
    m_injector.release(XK_Shift_R);
    m_injector.release(XK_Control_L);
    // wait_for returns the whole log after a further 150 ms of quiet, so a seventh event would
    // fail the comparison just as a missing one would.
    EXPECT_EQ(m_events.wait_for(6), (std::vector<std::string>{"+ctrl_l", "+shift_r", "+g", "-g", "-shift_r", "-ctrl_l"}));
    listener->stop();
}

TEST_F(X11ListenerTest, NamesEveryKindOfKey) {
    struct Case {
        KeySym sym;
        std::string name;
    };
    // F5 stands for the keys without a name of their own: they are described by their keysym in
    // hex, and XK_F5 is 0xffc2.
    const std::vector<Case> cases = {
        {XK_Control_R, "ctrl_r"}, {XK_Shift_L, "shift_l"}, {XK_Alt_L, "alt_l"},  {XK_Super_L, "cmd_l"},
        {XK_space, "space"},      {XK_Return, "enter"},    {XK_Tab, "tab"},      {XK_Escape, "esc"},
        {XK_a, "a"},              {XK_1, "1"},             {XK_minus, "-"},      {XK_F5, "code 0xffc2"},
    };
    auto listener = make_keyboard_listener();
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The injector silently sends nothing for a keysym without a keycode. Leaving such a key
        // out of the expected list keeps the wait below from running into its time limit, and the
        // other keys are still checked.
        if (!m_injector.has_key(c.sym)) {
            ADD_FAILURE() << "the test server's keymap has no key for " << c.name;
            continue;
        }
        m_injector.tap(c.sym);
        expected.push_back("+" + c.name);
        expected.push_back("-" + c.name);
    }
    EXPECT_EQ(m_events.wait_for(expected.size()), expected);
    listener->stop();
}

TEST_F(X11ListenerTest, DoesNotTakeTheKeysFromTheFocusedWindow) {
    test::XWindowReceiver window;
    ASSERT_TRUE(window.open()) << "could not map and focus a window";
    auto listener = make_keyboard_listener();
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    m_injector.tap(XK_g);
    m_injector.tap(XK_space);
    EXPECT_EQ(m_events.wait_for(4), (std::vector<std::string>{"+g", "-g", "+space", "-space"}));
    const unsigned g = m_injector.keycode(XK_g);
    const unsigned space = m_injector.keycode(XK_space);
    // The window records raw keycodes while the listener reports key names, so the expected text
    // is built from the current keymap.
    EXPECT_EQ(window.wait_for_keys(4), (std::vector<std::string>{"+" + std::to_string(g), "-" + std::to_string(g),
                                                                 "+" + std::to_string(space),
                                                                 "-" + std::to_string(space)}));
    listener->stop();
}

TEST_F(X11ListenerTest, SeesKeysWhileAnotherClientGrabsTheKeyboard) {
    test::XWindowReceiver window;
    ASSERT_TRUE(window.open()) << "could not map and focus a window";
    // The grab is in place before the listener starts, so the start itself must also succeed under
    // it.
    ASSERT_TRUE(window.grab_keyboard());
    auto listener = make_keyboard_listener();
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    m_injector.tap(XK_Control_R);
    EXPECT_EQ(m_events.wait_for(2), (std::vector<std::string>{"+ctrl_r", "-ctrl_r"}));
    EXPECT_EQ(window.wait_for_keys(2).size(), 2U);  // and the grabbing client got them
    listener->stop();
}

TEST_F(X11ListenerTest, StopsAndStartsAgain) {
    auto listener = make_keyboard_listener();
    listener->stop();  // never started: nothing to do
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    EXPECT_TRUE(start(*listener));  // already running
    listener->stop();
    listener->stop();
    m_injector.tap(XK_a);  // nobody listens
    ASSERT_TRUE(start(*listener)) << listener->last_error();
    m_injector.tap(XK_b);
    // The log spans both runs of the listener: an "a" typed between them would show up ahead of
    // "+b".
    EXPECT_EQ(m_events.wait_for(2), (std::vector<std::string>{"+b", "-b"}));
    listener.reset();  // destruction stops it
    m_injector.tap(XK_c);
    // Waits until the server has processed the tap, so that the quiet period below starts only
    // after "c" was really typed.
    m_injector.sync();
    EXPECT_EQ(m_events.snapshot_after_quiet(), (std::vector<std::string>{"+b", "-b"}));
}

TEST_F(X11ListenerTest, HotkeyManagerReportsTheCombination) {
    desktop::HotkeyManager manager;  // the platform listener and the wall clock
    manager.set_hotkey("ctrl+shift");
    // Runs on each report of the manager; whatever is neither pressed nor released is logged as
    // cancelled.
    manager.start_listening([this](desktop::HotkeyEvent event) {
        m_events.add(event == desktop::HotkeyEvent::pressed    ? "pressed"
                     : event == desktop::HotkeyEvent::released ? "released"
                                                               : "cancelled");
    });
    ASSERT_TRUE(manager.is_listening());
    m_injector.press(XK_Control_L);
    m_injector.press(XK_Shift_L);
    EXPECT_EQ(m_events.wait_for(1), std::vector<std::string>{"pressed"});
    // Letting go of one key is enough to end the combination. Ctrl stays down from here on, so
    // pressing Shift alone completes it again below.
    m_injector.release(XK_Shift_L);
    EXPECT_EQ(m_events.wait_for(2), (std::vector<std::string>{"pressed", "released"}));
    // With an arrow key the chord is a shortcut (a new press waits out the
    // debounce).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    m_injector.press(XK_Shift_L);
    m_injector.tap(XK_Right);
    // The log is cumulative: the first two entries come from the earlier round. The arrow key ends
    // the second round with "cancelled" in place of "released", while Ctrl and Shift are still
    // held.
    EXPECT_EQ(m_events.wait_for(4), (std::vector<std::string>{"pressed", "released", "pressed", "cancelled"}));
    m_injector.release(XK_Shift_L);
    m_injector.release(XK_Control_L);
    manager.stop_listening();
    EXPECT_FALSE(manager.is_listening());
}

// These need no X server: they take the one away.
TEST(X11ListenerWithoutDisplay, StartFailsWithAReason) {
    struct Case {
        std::optional<std::string> display;
        std::string reason;
    };
    // An empty DISPLAY gives the same reason as an unset one; a display that cannot be opened is
    // named in the message.
    const std::vector<Case> cases = {
        {std::nullopt, "DISPLAY is not set"},
        {"", "DISPLAY is not set"},
        {":9876", "cannot open the X11 display ':9876'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.value_or("(unset)"));
        // Set before the listener is started, and declared first so that it outlives the listener.
        test::ScopedEnv display("DISPLAY", c.display);
        auto listener = make_keyboard_listener();
        EXPECT_FALSE(listener->start([](const Key&) {}, [](const Key&) {}));
        EXPECT_NE(listener->last_error().find(c.reason), std::string::npos) << listener->last_error();
        // Stopping after a failed start must be harmless.
        listener->stop();
    }
}

TEST(X11ListenerWithoutDisplay, HotkeyManagerWarnsOnceAndKeepsGoing) {
    test::ScopedEnv display("DISPLAY", std::nullopt);
    // Captures from before the manager exists until after it stopped, so the count below covers
    // its whole run.
    test::LogCapture log("desktop.hotkey");
    desktop::HotkeyManager manager;
    manager.set_hotkey("ctrl+shift");
    manager.start_listening([](desktop::HotkeyEvent) {});
    EXPECT_FALSE(manager.is_listening());
    manager.stop_listening();
    const auto warnings = log.matching("WARNING");
    // Also guards the access to warnings[0] below.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("Global hotkey unavailable: no X11 display"), std::string::npos) << warnings[0];
    // With no listener running, neither starting nor stopping may log a message about one at INFO
    // level.
    EXPECT_TRUE(log.matching("INFO Hotkey listener").empty());
}

} // namespace
} // namespace murmo::platform
