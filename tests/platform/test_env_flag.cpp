#include "platform/env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace murmo::platform {
namespace {

TEST(EnvFlagTest, ValuesAndDefaults) {
    struct Case {
        std::optional<std::string> value;
        bool def;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"1", false, true},      {"true", false, true},  {" YES ", false, true}, {"On", false, true},
        {"0", true, false},      {"false", true, false}, {"No", true, false},    {" off\t", true, false},
        {"", true, true},        {"", false, false},     {"2", true, true},      {"enabled", false, false},
        {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("MURMO_TEST_FLAG", c.value);
        EXPECT_EQ(env_flag("MURMO_TEST_FLAG", c.def), c.expected)
            << "'" << c.value.value_or("<unset>") << "' default " << c.def;
    }
}

} // namespace
} // namespace murmo::platform
