#include "platform/keyboard_listener.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace murmo::platform {
namespace {

TEST(KeyIdentity, CharacterKeysAreTheirLowerCaseCharacter) {
    struct Case {
        char32_t typed;
        char32_t key;
    };
    const std::vector<Case> cases = {
        {U'g', U'g'},        {U'G', U'g'},          {U'1', U'1'},          {U'[', U'['},
        {U'\u00C7', U'\u00E7'} /* Ç */,             {U'\u00E7', U'\u00E7'}, {U'\u00D7', U'\u00D7'} /* × */,
        {U'\u00DE', U'\u00FE'} /* Þ */,             {U'\u00DF', U'\u00DF'} /* ß */,
        {U'\u0100', U'\u0101'} /* Ā */,             {U'\u0139', U'\u013A'} /* Ĺ */,
        {U'\u0178', U'\u00FF'} /* Ÿ */,             {U'\u017D', U'\u017E'} /* Ž */,
        {U'\u0391', U'\u03B1'} /* Α */,             {U'\u0401', U'\u0451'} /* Ё */,
        {U'\u042F', U'\u044F'} /* Я */,             {U'\u20AC', U'\u20AC'} /* € */,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.typed));
        EXPECT_EQ(Key::of_char(c.typed), Key::of_char(c.key));
        EXPECT_EQ(Key::of_char(c.typed).value, static_cast<std::uint32_t>(c.key));
    }
}

TEST(KeyIdentity, DistinctKindsNeverCollide) {
    // A character, a code and a named key with the same number are different
    // keys, in equality and in a set.
    const std::vector<Key> keys = {KeyName::ctrl_l, KeyName::ctrl_r, KeyName::ctrl, KeyName::space,
                                   Key::of_char(U' '), Key::of_code(0x20), Key::of_code(0xFFBE),
                                   Key::of_char(U'g'), Key::of_code(U'g')};
    const std::unordered_set<Key> set(keys.begin(), keys.end());
    EXPECT_EQ(set.size(), keys.size());
    EXPECT_EQ(Key(KeyName::ctrl_l).describe(), "ctrl_l");
    EXPECT_EQ(Key::of_char(U'\u00C7').describe(), "\u00E7");
    EXPECT_EQ(Key::of_code(0xFFBE).describe(), "code 0xffbe");
}

// The listener-side bookkeeping of physical keys: what it reports for a
// stream of raw down (+) and up (-) events.
TEST(KeyStateFolder, ReportsRepeatsButFoldsDuplicateAndStrayReleases) {
    struct Event {
        char action;
        std::uint32_t physical;
        Key key;
        std::optional<Key> reported;  // nothing: dropped
    };
    const Key enter = KeyName::enter;
    const Key ctrl = KeyName::ctrl_l;
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const std::vector<Case> cases = {
        {"press and release", {{'+', 37, ctrl, ctrl}, {'-', 37, ctrl, ctrl}}},
        {"auto-repeat is reported, its release once",
         {{'+', 37, ctrl, ctrl}, {'+', 37, ctrl, ctrl}, {'+', 37, ctrl, ctrl}, {'-', 37, ctrl, ctrl},
          {'-', 37, ctrl, std::nullopt}}},
        {"a release without press is dropped", {{'-', 50, KeyName::shift_l, std::nullopt}}},
        {"two physical keys of one identity release once, at the last",
         {{'+', 36, enter, enter}, {'+', 104, enter, enter}, {'-', 36, enter, std::nullopt},
          {'-', 104, enter, enter}}},
        // The layout changed while the key was down: it is still released as
        // the key it was pressed as.
        {"a release keeps the identity of its press",
         {{'+', 42, Key::of_char(U'g'), Key::of_char(U'g')}, {'+', 42, Key::of_char(U'u'), Key::of_char(U'g')},
          {'-', 42, Key::of_char(U'u'), Key::of_char(U'g')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyStateFolder folder;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const Event& e = c.events[i];
            if (e.action == '+') {
                EXPECT_EQ(std::optional<Key>(folder.press(e.physical, e.key)), e.reported);
            } else {
                EXPECT_EQ(folder.release(e.physical), e.reported);
            }
        }
    }
}

TEST(KeyStateFolder, ClearForgetsHeldKeys) {
    KeyStateFolder folder;
    folder.press(37, KeyName::ctrl_l);
    folder.clear();
    EXPECT_EQ(folder.release(37), std::nullopt);
}

} // namespace
} // namespace murmo::platform
