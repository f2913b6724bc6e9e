/*
 * Pins the storage text helpers with literal inputs and expected outputs: lower-casing, UTF-8
 * validation and repair, and Base64 in both directions. The tests share no state, so they can run
 * in any order.
 */
#include "storage/base64.h"
#include "storage/text.h"

#include <gtest/gtest.h>

namespace murmo::storage {
namespace {

TEST(Utf8ToLower, FoldsAccentedLettersOfEveryCommonScript) {
    // Lower-casing can change the byte length: "ẞ" takes three bytes and "ß" two. The last row
    // holds characters without case, which must come back untouched.
    const std::pair<std::string, std::string> cases[] = {
        {"OLÁ MUNDO", "olá mundo"},
        {"ÇÃÕÉÊÍÓÔÚÀÜ", "çãõéêíóôúàü"},
        {"ÑANDÚ ÆØÅ ẞ", "ñandú æøå ß"},
        {"ŁÓDŹ ŽIŽKOV ŐRSÉG İ", "łódź žižkov őrség i"},
        {"ΑΘΉΝΑ", "αθήνα"},
        {"МОСКВА ЁЛКА", "москва ёлка"},
        {"TIẾNG VIỆT", "tiếng việt"},
        {"× ÷ 123 日本 😀", "× ÷ 123 日本 😀"},
    };
    for (const auto& [upper, lower] : cases) EXPECT_EQ(utf8_to_lower(upper), lower) << upper;
}

TEST(Utf8Validation, RejectsIllFormedSequencesAndReplacesThem) {
    EXPECT_TRUE(is_valid_utf8("olá 😀"));
    // In order: a lead byte with no continuation, an overlong "/", the surrogate U+D800, U+110000
    // just past the Unicode limit, and a byte UTF-8 never uses.
    for (const std::string& bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                  std::string("\xF4\x90\x80\x80"), std::string("a\xFFz")}) {
        EXPECT_FALSE(is_valid_utf8(bad));
    }
    EXPECT_EQ(utf8_sanitize("a\xFFz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_sanitize("olá"), "olá");
}

TEST(Base64, RoundTripsAndDecodesOnlyStrictInput) {
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the literal at
    // once.
    for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                    std::string("foob"), std::string("\x00\xFF\x10", 3)}) {
        const std::string encoded = base64_encode(bytes);
        EXPECT_EQ(base64_decode_strict(encoded), bytes) << encoded;
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    for (const char* bad : {"Zm9", "Zm9v\n", "Zm=v", "Zm-v", "Z===", "Zm9v YmFy", "=Zm9"}) {
        EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace murmo::storage
