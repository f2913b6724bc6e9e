/*
 * Drives HotkeyManager through key events and checks what it reports, logs and keeps as state. A
 * World joins a manager to a fake keyboard and a clock that moves only when a test moves it, so
 * debounce is tested without sleeping. Events go from the keyboard state through the running
 * listener into the manager, whose callback appends letters to a string that is compared as a
 * whole. That comparison follows the last event directly, so it relies on delivery being finished
 * when press or release returns. The parsing tests come first, then event timelines, callback
 * behaviour, and starting and stopping.
 */
#include "desktop/hotkey_manager.h"
#include "fakes/fake_keyboard.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::desktop {
namespace {

using platform::Key;
using platform::KeyName;
using test::FakeKeyboardListener;
using test::LogCapture;

Key ch(char32_t c) { return Key::of_char(c); }

// Names the keys in a failure message, separated by single spaces; an empty list gives an empty
// string.
std::string describe(const std::vector<Key>& keys) {
    std::string out;
    for (const Key& key : keys) out += (out.empty() ? "" : " ") + key.describe();
    return out;
}

// The switch has no default, so compilers that check enum switches can point out an enumerator
// added later. The '?' is reached only by a value outside the three, and it would make the string
// comparisons fail visibly.
char letter(HotkeyEvent event) {
    switch (event) {
    case HotkeyEvent::pressed: return 'T';
    case HotkeyEvent::released: return 'F';
    case HotkeyEvent::cancelled: return 'C';
    }
    return '?';
}

// A manager on a fake keyboard and a hand-moved clock; reports are kept as
// "T" (pressed), "F" (released) and "C" (cancelled).
struct World {
    // Timelines add their step times to this value. It may go below zero: the stepped-back clock
    // case sets it to 1000 - 3600 = -2600.
    double now = 1000.0;
    // Shared by the listeners the factory makes, so the created, starts and stops counts add up
    // over a restart and can be read after a listener is gone.
    std::shared_ptr<FakeKeyboardListener::State> keyboard = std::make_shared<FakeKeyboardListener::State>();
    std::string reports;
    // Must stay the last member. Its initialiser uses `keyboard`, and its callbacks write
    // `reports`, so both have to be built before it and destroyed after it. The clock lambda holds
    // `this`, so a World has to stay where it was built: in a copy the manager would still read
    // the first one's clock.
    HotkeyManager manager{FakeKeyboardListener::factory(keyboard), [this] { return now; }};

    // Sets the hotkey before listening, which also fixes the order of the two log lines. A second
    // call on the same World appends to the existing reports.
    void start(const std::string& hotkey) {
        manager.set_hotkey(hotkey);
        manager.start_listening([this](HotkeyEvent event) { reports += letter(event); });
    }
    // Presses in the given order at one clock reading and releases nothing, so the keys stay held
    // for the steps that follow.
    void press_all(const std::vector<Key>& keys) {
        for (const Key& key : keys) keyboard->press(key);
    }
};

// Uses a new World for each call, so no held key or debounce time carries over from the previous
// combination. The match is exact: a press that is reported and then cancelled gives "TC" and
// counts as not reported, just like an empty string.
bool combination_reported(const std::string& hotkey, const std::vector<Key>& held) {
    World world;
    world.start(hotkey);
    world.press_all(held);
    return world.reports == "T";
}

// One text for set_hotkey with what must come of it. `in_effect` is what hotkey() returns
// afterwards: an accepted text keeps its own spelling, as "CTRL + Shift" does, and a refused one
// becomes "ctrl+shift". The key lists are pressed in order, each on a new World.
struct ParseCase {
    std::string text;
    std::string in_effect;
    std::string warning;  // the fallback's, without its level; empty: none
    std::vector<Key> satisfies;
    std::vector<std::vector<Key>> does_not_satisfy;
};

// `parts` holds the parts that were not understood, not all of them: "ctrl+f5" is reported with
// [f5] and "super+x" with [super], since ctrl and x are known. A text with nothing between the
// plus signs gives [].
std::string invalid(const std::string& text, const std::string& parts) {
    return "Invalid hotkey '" + text + "' (parts: [" + parts + "]). Falling back to ctrl+shift.";
}

// The other reason for a fallback: the text was understood, but the combination would go off
// during ordinary writing. It therefore lists no parts.
std::string typing(const std::string& text) {
    return "Hotkey '" + text + "' would fire while typing. Falling back to ctrl+shift.";
}

TEST(HotkeyParsing, TextsAndTheKeysTheyRequire) {
    // A refused text is also checked against its own keys. For "super+x", Ctrl with Shift must
    // report and Cmd with x must not, which shows that the fallback replaces the text instead of
    // being added to it.
    const std::vector<ParseCase> cases = {
        {"ctrl+shift", "ctrl+shift", {}, {KeyName::ctrl_l, KeyName::shift_l},
         {{KeyName::ctrl_l}, {KeyName::shift_l, KeyName::shift_r}}},
        {"CTRL + Shift", "CTRL + Shift", {}, {KeyName::ctrl_r, KeyName::shift},
         {{KeyName::ctrl_r}, {KeyName::alt_l, KeyName::shift_l}}},
        {"ctrl+alt+g", "ctrl+alt+g", {}, {KeyName::ctrl_l, KeyName::alt_r, ch('g')},
         {{KeyName::ctrl_l, KeyName::alt_l}, {KeyName::ctrl_l, ch('g')}, {KeyName::alt_l, ch('g')}}},
        // Shift+G is still the "g" key.
        {"ctrl+alt+G", "ctrl+alt+G", {}, {KeyName::ctrl, KeyName::alt, ch('G')}, {}},
        {"ctrl+Ç", "ctrl+Ç", {}, {KeyName::ctrl_l, ch(U'ç')}, {{KeyName::ctrl_l, ch('c')}}},
        {"win+space", "win+space", {}, {KeyName::cmd_r, KeyName::space}, {{KeyName::space}}},
        {"cmd+enter", "cmd+enter", {}, {KeyName::cmd, KeyName::enter}, {{KeyName::cmd_l}}},
        {"alt+tab", "alt+tab", {}, {KeyName::alt_l, KeyName::tab}, {{KeyName::tab}}},
        {"ctrl+esc", "ctrl+esc", {}, {KeyName::ctrl_l, KeyName::esc}, {{KeyName::esc}}},
        {"ctrl++shift+", "ctrl++shift+", {}, {KeyName::ctrl_l, KeyName::shift_l}, {{KeyName::ctrl_l}}},
        // Naming a group twice changes nothing, and makes two known parts.
        {"ctrl+ctrl", "ctrl+ctrl", {}, {KeyName::ctrl_r}, {{KeyName::shift_l}}},
        {"ctrl+ctrl+f5", "ctrl+ctrl+f5", {}, {KeyName::ctrl_l}, {}},
        // Unknown parts next to two known parts are ignored.
        {"ctrl+shift+f5", "ctrl+shift+f5", {}, {KeyName::ctrl_l, KeyName::shift_r}, {}},
        {"f5", "ctrl+shift", invalid("f5", "f5"), {KeyName::ctrl_l, KeyName::shift_l}, {{ch('f')}}},
        {"ctrl+f5", "ctrl+shift", invalid("ctrl+f5", "f5"), {KeyName::ctrl_l, KeyName::shift_l}, {{KeyName::ctrl_l}}},
        {"", "ctrl+shift", invalid("", ""), {KeyName::ctrl_l, KeyName::shift_l}, {}},
        {" + ", "ctrl+shift", invalid(" + ", ""), {KeyName::ctrl_l, KeyName::shift_l}, {}},
        {"super+x", "ctrl+shift", invalid("super+x", "super"), {KeyName::ctrl_l, KeyName::shift_l},
         {{KeyName::cmd_l, ch('x')}}},
        // A broken UTF-8 byte is no character.
        {"ctrl+\xC3", "ctrl+shift", invalid("ctrl+\xC3", "\xC3"), {KeyName::ctrl_l, KeyName::shift_l}, {}},
        // Combinations that every capital letter, digit or space would fire.
        {"a", "ctrl+shift", typing("a"), {KeyName::ctrl_l, KeyName::shift_l}, {{ch('a')}}},
        {"shift+1", "ctrl+shift", typing("shift+1"), {KeyName::ctrl_l, KeyName::shift_l},
         {{KeyName::shift_r, ch('1')}}},
        {"Shift + T", "ctrl+shift", typing("Shift + T"), {KeyName::ctrl_l, KeyName::shift_l},
         {{KeyName::shift_l, ch('t')}}},
        {"shift+shift", "ctrl+shift", typing("shift+shift"), {KeyName::ctrl_l, KeyName::shift_l},
         {{KeyName::shift_l}}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE("hotkey '" + c.text + "'");
        LogCapture log("desktop.hotkey");
        // Only the text and the log are checked on this manager. It never starts listening, so no
        // listener lines mix with the expected ones.
        HotkeyManager manager(FakeKeyboardListener::factory(std::make_shared<FakeKeyboardListener::State>()));
        manager.set_hotkey(c.text);
        EXPECT_EQ(manager.hotkey(), c.in_effect);

        std::vector<std::string> expected_log;
        // The warning comes before the INFO line, and that line names the combination in effect,
        // not the text asked for. "f5" gives the warning about f5 and then "Hotkey set to:
        // ctrl+shift".
        if (!c.warning.empty()) expected_log.push_back("WARNING " + c.warning);
        expected_log.push_back("INFO Hotkey set to: " + c.in_effect);
        // Has to come before the combination_reported calls below: their managers write to the
        // same log category and would add lines of their own.
        EXPECT_EQ(log.lines(), expected_log);

        EXPECT_TRUE(combination_reported(c.text, c.satisfies)) << describe(c.satisfies);
        for (const auto& keys : c.does_not_satisfy) {
            EXPECT_FALSE(combination_reported(c.text, keys)) << describe(keys);
        }
    }
}

// The rule the hotkey editor and set_hotkey share, and what the cycle reads
// to know whether a press may still be cancelled.
TEST(HotkeyParsing, CombinationsThatFireWhileTypingAndModifierOnlyOnes) {
    struct Case {
        std::string text;
        // Judged on the text as written, before any fallback. An empty text is false here although
        // set_hotkey refuses it too, because it is invalid and not a typing combination.
        bool fires_while_typing;
        // Differs from the text whenever the fallback applies: "t" is a plain key, but what takes
        // effect is ctrl+shift, so the answer is true. "ctrl+shift+f5" is true as well, since the
        // unknown f5 is dropped.
        bool modifier_only;  // of the combination in effect
    };
    const std::vector<Case> cases = {
        {"t", true, true},           {"shift+t", true, true},      {"Shift + T", true, true},
        {"shift+1", true, true},     {"space", true, true},        {"shift+space", true, true},
        {"enter", true, true},       {"shift+enter", true, true},  {"tab", true, true},
        {"esc", true, true},         {"shift", true, true},        {"shift+shift", true, true},
        {"ç", true, true},           {"shift+f5", true, true},     {"ctrl+shift", false, true},
        {"ctrl+alt", false, true},   {"win+shift", false, true},   {"ctrl+shift+f5", false, true},
        {"ctrl+t", false, false},    {"alt+space", false, false},  {"win+e", false, false},
        {"cmd+enter", false, false}, {"ctrl+shift+t", false, false}, {"", false, true},
        {" + ", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fires_while_typing(c.text), c.fires_while_typing) << "'" << c.text << "'";
        EXPECT_EQ(is_modifier_only(c.text), c.modifier_only) << "'" << c.text << "'";
    }
}

// The fallback belongs to set_hotkey and is no default. Ctrl and Shift are pressed here because
// they would satisfy ctrl+shift if a new manager already had it armed.
TEST(HotkeyParsing, NothingIsReportedBeforeAHotkeyIsSet) {
    World world;
    world.manager.start_listening([&](HotkeyEvent event) { world.reports += letter(event); });
    world.press_all({KeyName::ctrl_l, KeyName::shift_l, ch('a')});
    EXPECT_EQ(world.reports, "");
    EXPECT_EQ(world.manager.hotkey(), "");
}

struct Step {
    double at;      // clock seconds after the start
    char action;    // '+' press, '-' release
    Key key;
};

struct TimelineCase {
    const char* name;
    std::string hotkey;
    std::vector<Step> steps;
    std::string reports;
    // Shows what the reports alone cannot: after "TFT" the manager can still be active although
    // Shift is up, because the last release came too soon to be reported.
    bool active_at_end;
};

// Besides debounce, the cases fix when a key held beforehand blocks a modifier-only hotkey. A "t"
// pressed 0.2 s before the combination completes blocks it, and nothing is reported. Pressed 5 s
// before, it is ignored. With a repeat at 4.5 s it was last seen 0.5 s before, so it blocks again.
TEST(HotkeyTimeline, PressesReleasesAndDebounce) {
    using K = KeyName;
    std::vector<Step> auto_repeat = {{0.0, '+', K::ctrl_l}, {0.0, '+', K::shift_l}};
    // Repeats Shift every 0.05 s from 0.55 s to 3.5 s. That is far longer than the 0.3 s debounce,
    // so a repeat wrongly taken for a new press would show up as an extra report.
    for (int i = 1; i <= 60; ++i) auto_repeat.push_back({0.5 + 0.05 * i, '+', K::shift_l});
    auto_repeat.push_back({4.0, '-', K::shift_l});

    // Press and release are debounced separately, each against the last reported event of its own
    // kind. With presses reported at 0 and 0.35 and a release at 0.1, the release at 0.38 comes
    // only 0.28 s after the previous one and is held back, so the manager stays active. Releasing
    // x at 0.5 is 0.4 s after it and brings the missing "F". Pressing x at 0.45 does not cancel,
    // as Shift is already up.
    const std::vector<TimelineCase> cases = {
        {"ctrl then shift, release shift", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {1, '-', K::shift_l}, {1, '-', K::ctrl_l}}, "TF", false},
        {"release ctrl first", "ctrl+shift",
         {{0, '+', K::shift_l}, {0, '+', K::ctrl_l}, {1, '-', K::ctrl_l}, {1.1, '-', K::shift_l}}, "TF", false},
        {"auto-repeat while held reports once", "ctrl+shift", auto_repeat, "TF", false},
        {"left ctrl with right shift", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_r}, {1, '-', K::shift_r}}, "TF", false},
        {"one of two held ctrl keys released", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::ctrl_r}, {0, '+', K::shift_l}, {1, '-', K::ctrl_l}}, "T", true},
        {"both ctrl keys released", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::ctrl_r}, {0, '+', K::shift_l}, {1, '-', K::ctrl_l},
          {2, '-', K::ctrl_r}}, "TF", false},
        // A combination with a key: other keys held beside it do not matter.
        {"ctrl+shift+t with alt and an arrow", "ctrl+shift+t",
         {{0, '+', K::alt_l}, {0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0, '+', ch('t')},
          {0.5, '+', Key::of_code(0xff53)}, {1, '-', ch('t')}},
         "TF", false},
        // Modifiers only: any other key makes the chord a shortcut.
        {"ctrl+shift+right cancels the press", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.05, '+', Key::of_code(0xff53)},
          {0.1, '-', Key::of_code(0xff53)}, {0.2, '-', K::shift_l}, {0.2, '-', K::ctrl_l}},
         "TC", false},
        {"another modifier cancels it too", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.5, '+', K::alt_l}, {0.6, '-', K::shift_l}}, "TC", false},
        {"the chord stays a shortcut until the combination is let go", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.05, '+', ch('v')}, {0.1, '-', ch('v')},
          {1, '+', K::shift_r}, {1.1, '-', K::shift_r}, {2, '-', K::shift_l}, {3, '+', K::shift_l}},
         "TCT", true},
        {"a key held before the combination", "ctrl+shift",
         {{0, '+', ch('t')}, {0.1, '+', K::ctrl_l}, {0.2, '+', K::shift_l}, {0.3, '-', ch('t')},
          {1, '-', K::shift_l}, {1, '-', K::ctrl_l}},
         "", false},
        {"a modifier held before it is no shortcut", "ctrl+shift",
         {{0, '+', K::alt_l}, {0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {1, '-', K::shift_l}}, "TF", false},
        {"a key down for long is taken for a lost release", "ctrl+shift",
         {{0, '+', ch('t')}, {5, '+', K::ctrl_l}, {5, '+', K::shift_l}, {6, '-', K::shift_l}}, "TF", false},
        {"unless the system repeated it since", "ctrl+shift",
         {{0, '+', ch('t')}, {4.5, '+', ch('t')}, {5, '+', K::ctrl_l}, {5, '+', K::shift_l}}, "", false},
        {"press again within 0.3 s of the last reported press", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.1, '-', K::shift_l}, {0.2, '+', K::shift_l},
          {0.25, '-', K::shift_l}, {0.5, '+', K::shift_l}},
         "TFT", true},
        {"release within 0.3 s of the last reported release", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.1, '-', K::shift_l}, {0.35, '+', K::shift_l},
          {0.38, '-', K::shift_l}},
         "TFT", true},
        {"the next release of any key after 0.3 s reports it", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {0.1, '-', K::shift_l}, {0.35, '+', K::shift_l},
          {0.38, '-', K::shift_l}, {0.45, '+', ch('x')}, {0.5, '-', ch('x')}},
         "TFTF", false},
        {"a release of a key never pressed", "ctrl+shift",
         {{0, '-', K::ctrl_l}, {0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {1, '-', ch('q')}}, "T", true},
        {"ctrl+alt+g in any order", "ctrl+alt+g",
         {{0, '+', ch('g')}, {0, '+', K::alt_l}, {0, '+', K::ctrl_r}, {1, '-', ch('g')}}, "TF", false},
        // A clock stepped back must not hold back the next press.
        {"wall clock stepped back", "ctrl+shift",
         {{0, '+', K::ctrl_l}, {0, '+', K::shift_l}, {1, '-', K::shift_l}, {-3600, '+', K::shift_l},
          {-3599, '-', K::shift_l}},
         "TFTF", false},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const double start = world.now;
        world.start(c.hotkey);
        for (const Step& step : c.steps) {
            // The clock is set before the event, so the manager handles it at the step's own time.
            // Times count from the start, not from the previous step: a step at 0.25 runs at
            // 1000.25.
            world.now = start + step.at;
            if (step.action == '+') {
                world.keyboard->press(step.key);
            } else {
                world.keyboard->release(step.key);
            }
        }
        EXPECT_EQ(world.reports, c.reports);
        EXPECT_EQ(world.manager.is_active(), c.active_at_end);
    }
}

TEST(HotkeyCallback, RunsOutsideTheLockAndMayCallBack) {
    World world;
    world.manager.set_hotkey("ctrl+shift");
    std::vector<std::string> seen;
    world.manager.start_listening([&](HotkeyEvent event) {
        // Each of these takes the manager's lock; held during the callback,
        // they would deadlock.
        seen.push_back(std::string(1, letter(event)) + (world.manager.is_active() ? " active " : " idle ") +
                       world.manager.hotkey() + (world.manager.is_listening() ? " listening" : ""));
        // Called on the manager directly, from inside its own callback. The press is paired with a
        // release so that the right Shift does not stay held for the events that follow.
        world.manager.on_press(KeyName::shift_r);  // a nested event is simply not reported
        world.manager.on_release(KeyName::shift_r);
    });
    world.press_all({KeyName::ctrl_l, KeyName::shift_l});
    world.now += 1;
    world.keyboard->release(KeyName::ctrl_l);
    // "active" beside T and "idle" beside F show that the state has already changed when the
    // callback runs.
    EXPECT_EQ(seen, (std::vector<std::string>{"T active ctrl+shift listening", "F idle ctrl+shift listening"}));
}

TEST(HotkeyCallback, StoppingFromInsideTheCallbackIsRefused) {
    LogCapture log("desktop.hotkey");
    World world;
    world.manager.set_hotkey("ctrl+shift");
    // Both calls are refused, each with an error line. No key is released before the count, so the
    // callback runs once, for the press, and two lines are expected. The start count of 1 shows
    // that the inner start_listening did not replace the listener.
    world.manager.start_listening([&](HotkeyEvent) {
        world.manager.stop_listening();
        world.manager.start_listening([](HotkeyEvent) {});
    });
    world.press_all({KeyName::ctrl_l, KeyName::shift_l});
    EXPECT_TRUE(world.manager.is_listening());
    EXPECT_EQ(world.keyboard->starts, 1);
    EXPECT_EQ(log.matching("ERROR Hotkey listener cannot").size(), 2U);
    world.manager.stop_listening();  // from outside it works
    EXPECT_FALSE(world.manager.is_listening());
}

TEST(HotkeyCallback, ExceptionsAreLoggedAndSwallowed) {
    struct Case {
        const char* name;
        bool throw_on_press;
        bool standard;
        std::string expected_error;
    };
    const std::vector<Case> cases = {
        {"press, std exception", true, true, "ERROR Error in hotkey callback (press): boom"},
        {"release, std exception", false, true, "ERROR Error in hotkey callback (release): boom"},
        {"press, anything else", true, false, "ERROR Error in hotkey callback (press): unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("desktop.hotkey");
        World world;
        world.manager.set_hotkey("ctrl+shift");
        world.manager.start_listening([&](HotkeyEvent event) {
            world.reports += letter(event);
            // True for the one kind of event that should throw: the press when throw_on_press is
            // set, otherwise the release. The letter is stored first, so the report counts even
            // when the callback fails.
            if ((event == HotkeyEvent::pressed) == c.throw_on_press) {
                if (c.standard) throw std::runtime_error("boom");
                // An int does not derive from std::exception and carries no message, hence
                // "unknown exception" in the log.
                throw 42;
            }
        });
        // Presses fall at 1000 and 1002 and releases at 1001 and 1003, well beyond the 0.3 s
        // debounce, so the second round can go missing only through state left by the exception.
        // Releasing both keys lets each round start with none held.
        for (int round = 0; round < 2; ++round) {
            world.press_all({KeyName::ctrl_l, KeyName::shift_l});
            world.now += 1;
            world.keyboard->release(KeyName::shift_l);
            world.keyboard->release(KeyName::ctrl_l);
            world.now += 1;
        }
        // Both rounds are reported: a failed callback leaves no state behind.
        EXPECT_EQ(world.reports, "TFTF");
        EXPECT_EQ(log.matching("ERROR"), (std::vector<std::string>{c.expected_error, c.expected_error}));
    }
}

TEST(HotkeyLifecycle, StartAndStopLogAndDriveTheListener) {
    LogCapture log("desktop.hotkey");
    World world;
    EXPECT_FALSE(world.manager.is_listening());
    world.manager.stop_listening();  // nothing to stop: no log line
    world.start("ctrl+shift");
    EXPECT_TRUE(world.manager.is_listening());
    EXPECT_TRUE(world.keyboard->is_running());
    world.manager.stop_listening();
    // A repeated stop is harmless: the stop count stays at 1 and the log gets no second "stopped"
    // line.
    world.manager.stop_listening();
    EXPECT_FALSE(world.manager.is_listening());
    EXPECT_FALSE(world.keyboard->is_running());
    EXPECT_EQ(world.keyboard->starts, 1);
    EXPECT_EQ(world.keyboard->stops, 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Hotkey set to: ctrl+shift", "INFO Hotkey listener started",
                                                     "INFO Hotkey listener stopped"}));
}

TEST(HotkeyLifecycle, EachStartBeginsFromACleanState) {
    World world;
    world.start("ctrl+shift");
    world.press_all({KeyName::ctrl_l, KeyName::shift_l});
    ASSERT_TRUE(world.manager.is_active());

    // Restart while the combination is held (the hotkey was changed).
    world.now += 0.1;
    world.manager.set_hotkey("ctrl+alt");
    // Starts again without stopping first. The manager stops the old listener itself and creates a
    // second one, as the counts below show.
    world.manager.start_listening([&](HotkeyEvent event) { world.reports += letter(event); });
    EXPECT_EQ(world.keyboard->created, 2);
    EXPECT_EQ(world.keyboard->stops, 1);
    EXPECT_FALSE(world.manager.is_active());
    // The Ctrl held before the restart is forgotten...
    world.keyboard->press(KeyName::alt_l);
    // Still a single "T": the interrupted press was dropped without a release or a cancel, and Alt
    // alone does not complete ctrl+alt.
    EXPECT_EQ(world.reports, "T");
    // ...and so is the press reported 0.1 s ago.
    world.keyboard->press(KeyName::ctrl_r);
    // The clock has not moved since the restart, so this press comes 0.1 s after the first. A
    // debounce time kept over the restart would have swallowed it.
    EXPECT_EQ(world.reports, "TT");
}

TEST(HotkeyLifecycle, ADesktopWithoutListenerLeavesTheManagerIdle) {
    LogCapture log("desktop.hotkey");
    World world;
    world.keyboard->refuse = true;
    world.start("ctrl+shift");
    EXPECT_FALSE(world.manager.is_listening());
    // The refused start was attempted and counted, yet the manager does not count as listening.
    // The stop that follows therefore has nothing to do and leaves no log line.
    EXPECT_EQ(world.keyboard->starts, 1);
    world.manager.stop_listening();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO Hotkey set to: ctrl+shift",
                               "WARNING Global hotkey unavailable: no X11 display: DISPLAY is not set"}));

    // Everything else keeps working: a later start with a listener succeeds.
    world.keyboard->refuse = false;
    world.start("ctrl+shift");
    EXPECT_TRUE(world.manager.is_listening());
}

// Here no listener comes into being at all, unlike one that exists and refuses to start. A null
// pointer gets a general warning, while an exception supplies its own text and must not escape
// from start_listening.
TEST(HotkeyLifecycle, AFactoryWithoutListener) {
    struct Case {
        const char* name;
        HotkeyManager::ListenerFactory factory;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"no listener", [] { return std::unique_ptr<platform::KeyboardListener>{}; },
         "WARNING Global hotkey unavailable: this system offers no keyboard listener"},
        {"a failing factory",
         []() -> std::unique_ptr<platform::KeyboardListener> { throw std::runtime_error("no input device"); },
         "WARNING Global hotkey unavailable: no input device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("desktop.hotkey");
        HotkeyManager manager(c.factory);
        manager.set_hotkey("ctrl+shift");
        manager.start_listening([](HotkeyEvent) {});
        EXPECT_FALSE(manager.is_listening());
        EXPECT_EQ(log.matching("WARNING"), std::vector<std::string>{c.warning});
    }
}

TEST(HotkeyLifecycle, DestructionStopsTheListener) {
    // Held outside the inner scope, so the counts can still be read once the manager is gone.
    auto keyboard = std::make_shared<FakeKeyboardListener::State>();
    {
        HotkeyManager manager(FakeKeyboardListener::factory(keyboard));
        manager.set_hotkey("ctrl+shift");
        manager.start_listening([](HotkeyEvent) {});
        ASSERT_TRUE(keyboard->is_running());
    }
    EXPECT_FALSE(keyboard->is_running());
    EXPECT_EQ(keyboard->stops, 1);
}

} // namespace
} // namespace murmo::desktop
