#include "base/json_parse.h"

#include <gtest/gtest.h>

namespace murmo::base {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseJson, AgreesWithNlohmannAndKeepsKeyOrder) {
    const std::string texts[] = {
        R"([{"z": 1, "a": {"y": [1, -2, 18446744073709551615, 2.5e-3]}, "m": null}, true, false, "olá\n\u00e7"])",
        R"({"b": "x", "a": [], "c": {}})",
        "42",
        "  \"só texto\"  ",
    };
    for (const auto& text : texts) {
        const auto ours = parse_json(text);
        ASSERT_TRUE(ours.has_value()) << text;
        EXPECT_EQ(ours->dump(), Json::parse(text).dump()) << text;
    }
    Json big = Json::array();
    for (int i = 0; i < 2000; ++i) big.push_back({{"id", i}, {"original", "texto " + std::to_string(i)}, {"x", 0.1 * i}});
    EXPECT_EQ(parse_json(big.dump(2))->dump(), big.dump());
}

TEST(ParseJson, RejectsInvalidTextAndBadUtf8) {
    for (const std::string& bad : {std::string("[1,"), std::string("{\"a\" 1}"), std::string(""), std::string("nul"),
                                  std::string("[\"\xff\"]"), std::string("[1] x")}) {
        EXPECT_FALSE(parse_json(bad).has_value()) << bad;
    }
}

TEST(SplitArrayElements, GivesEachElementsSourceText) {
    const std::string text = "[\n  {\"a\": \"x, ] } \\\" [\"},\n  [1, [2]] ,\"s\",3\n]";
    const auto parts = split_array_elements(text);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ((*parts)[0], "{\"a\": \"x, ] } \\\" [\"}");
    EXPECT_EQ((*parts)[1], "[1, [2]]");
    EXPECT_EQ((*parts)[2], "\"s\"");
    EXPECT_EQ((*parts)[3], "3");
    EXPECT_EQ(split_array_elements(" [ ] ")->size(), 0u);
    EXPECT_FALSE(split_array_elements("{\"a\": 1}").has_value());
}

} // namespace
} // namespace murmo::base
