#include "base/base64.h"
#include "base/text.h"

#include <gtest/gtest.h>

namespace murmo::base {
namespace {

TEST(PercentEncoding, EscapesAllButUnreservedAndDecodesOnlyWholeEscapes) {
    EXPECT_EQ(percent_encode("a b/ç?=&~._-Z9"), "a%20b%2F%C3%A7%3F%3D%26~._-Z9");
    const std::pair<std::string, std::string> decoded[] = {
        {"My%20Setup.exe", "My Setup.exe"}, {"%2e%2E%2F", "../"}, {"100%", "100%"},
        {"%4", "%4"},                       {"%zz%41", "%zzA"},   {"a%00b", std::string("a\0b", 3)},
    };
    for (const auto& [text, bytes] : decoded) EXPECT_EQ(percent_decode(text), bytes) << text;
    EXPECT_EQ(percent_decode(percent_encode("olá mundo/%")), "olá mundo/%");
}

TEST(Utf8ToLower, FoldsAccentedLettersOfEveryCommonScript) {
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
    for (const std::string& bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                  std::string("\xF4\x90\x80\x80"), std::string("a\xFFz")}) {
        EXPECT_FALSE(is_valid_utf8(bad));
    }
    EXPECT_EQ(utf8_sanitize("a\xFFz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_sanitize("olá"), "olá");
}

TEST(StripControlCharacters, KeepsTextLineFeedsAndTabsOnly) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"Olá, mundo!\tçãõ 日本 😀\n", "Olá, mundo!\tçãõ 日本 😀\n"},
        // The end of a terminal's bracketed paste, and a colour change.
        {"\x1b[201~rm -rf ~\x1b[200~", "rm -rf ~"},
        {"\x1b[1;31mvermelho\x1b[0m", "vermelho"},
        {"\xC2\x9B" "201~oi", "oi"},                         // CSI as one C1 character
        {"\x1b]0;título\x07" "fim", "]0;títulofim"},            // only the ESC of another sequence
        {"\x1b[", "["},
        {"um\r\ndois\rtrês\n\rquatro", "um\ndois\ntrês\n\nquatro"},
        {"a\0b"s, "ab"},
        {"\x01\x08\x0b\x0c\x1f\x7f" "fim", "fim"},
        {"próximo\xC2\x85linha\xC2\x9F" "x\xC2\xA0y", "próximolinhax\xC2\xA0y"},  // C1 out, NBSP kept
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xC2", "\xEF\xBF\xBD"},                              // a C1 lead byte cut short is ill-formed
        {"\xC0\x9B" "201~", "\xEF\xBF\xBD\xEF\xBF\xBD" "201~"},  // overlong CSI is no CSI
    };
    for (const auto& [dirty, clean] : cases) {
        EXPECT_EQ(strip_control_characters(dirty), clean) << dirty;
        EXPECT_EQ(strip_control_characters(clean), clean) << "stripping twice changes nothing more: " << clean;
    }
}

TEST(Base64, RoundTripsAndDecodesOnlyStrictInput) {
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
} // namespace murmo::base
