// What a dictation carries besides the audio: the prompt built from the
// user's words, the correction's paragraphs on the language and the words,
// and which addresses count as this machine.
#include "transcription/groq_corrector.h"
#include "transcription/speech_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmo::transcription {
namespace {

// A blank entry is dropped and the others lose their outer spaces before they are joined with a
// comma and a space, so three entries can give a prompt of two.
TEST(SpeechOptions, ThePromptTakesWholeWordsUpToItsLimit) {
    EXPECT_EQ(vocabulary_prompt({}), "");
    EXPECT_EQ(vocabulary_prompt({"Kubernetes", "  ", " Dona Zezé "}), "Kubernetes, Dona Zezé");

    // Entries of 14 characters (16 bytes) each: 14 + 36 * (2 + 14) = 590
    // characters hold 37 of them, and the 38th would pass 600. Counted in
    // characters, not bytes (the prompt has 666 bytes).
    std::vector<std::string> words;
    // From i = 26 the words repeat the first ones, so the 37 expected below also rely on repeated
    // words being kept.
    for (int i = 0; i < 40; ++i) words.push_back("ção" + std::string(11, static_cast<char>('a' + i % 26)));
    const std::string prompt = vocabulary_prompt(words);
    std::size_t code_points = 0;
    std::size_t commas = 0;
    for (const unsigned char c : prompt) {
        // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts code
        // points, so the two bytes of "ç" add one.
        code_points += (c & 0xC0) != 0x80 ? 1 : 0;
        commas += c == ',' ? 1 : 0;
    }
    EXPECT_EQ(code_points, 590u);
    // No word holds a comma itself, so the commas are the separators and one more than their count
    // is the number of words.
    EXPECT_EQ(commas + 1, 37u);
    // The 37th word has index 36, and 36 % 26 = 10 gives eleven letters "k". A prompt simply cut
    // at 600 characters would end inside the next word instead.
    EXPECT_TRUE(prompt.ends_with(", ção" + std::string(11, static_cast<char>('a' + 36 % 26)))) << "whole words only";
}

TEST(SpeechOptions, TheCorrectionSpeaksOfTheChosenLanguage) {
    struct Case {
        const char* code;
        const char* language;
        const char* formal_start;
    };
    // The " PT " row holds the code to being trimmed and compared without case. Portuguese adds no
    // language paragraph, hence the empty string, and "ja", a code with no name of its own here,
    // falls back to the wording of "auto".
    const Case cases[] = {
        {"pt", "", "Reescreva o texto em português formal e profissional."},
        {" PT ", "", "Reescreva o texto em português formal e profissional."},
        {"en", "O texto está em inglês. Corrija-o em inglês, sem traduzir para outro idioma.",
         "Reescreva o texto em inglês formal e profissional."},
        {"de", "O texto está em alemão. Corrija-o em alemão, sem traduzir para outro idioma.",
         "Reescreva o texto em alemão formal e profissional."},
        {"auto", "Corrija o texto no idioma em que foi falado, sem traduzir para outro idioma.",
         "Reescreva o texto em registro formal e profissional, no idioma em que foi falado."},
        {"ja", "Corrija o texto no idioma em que foi falado, sem traduzir para outro idioma.",
         "Reescreva o texto em registro formal e profissional, no idioma em que foi falado."},
    };
    // Starts with a space because it is appended directly to the first sentence of each case.
    const std::string rest = " Corrija gramática, concordância, regência e pontuação.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(language_instruction(c.code), c.language);
        const std::string formal = correction_style_instruction("formal", c.code);
        // Only the start is compared, since more sentences follow; the full text is pinned once,
        // after the loop.
        EXPECT_TRUE(formal.starts_with(std::string(c.formal_start) + rest)) << formal;
    }
    // Leaving out the language argument gives the same wording as "pt".
    EXPECT_EQ(correction_style_instruction("formal"),
              "Reescreva o texto em português formal e profissional. Corrija gramática, concordância, regência e "
              "pontuação. Substitua gírias e expressões informais por equivalentes formais. Mantenha o significado "
              "exato. NÃO adicione informação nova.");
}

TEST(SpeechOptions, TheCorrectionRequestCarriesTheWordsAndTheLanguageInOrder) {
    // The two correctors differ only in the context, so a difference between their requests comes
    // from the vocabulary and the language.
    const GroqCorrector plain("key", "llama-3.3-70b-versatile", nullptr, "https://api.groq.com/openai/v1");
    const GroqCorrector told("key", "llama-3.3-70b-versatile", nullptr, "https://api.groq.com/openai/v1",
                             CorrectionContext{"en", {"Kubernetes", "Zezé"}});
    const std::string before = plain.build_request("oi", "neutro", "message")["messages"][1]["content"];
    const std::string after = told.build_request("oi", "neutro", "message")["messages"][1]["content"];

    // Splits at blank lines. For the last paragraph end is npos, and substr clamps the huge length
    // to the end of the text, so that piece is stored before the return. An empty text would give
    // one empty paragraph.
    const auto paragraphs = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t start = 0;;) {
            const auto end = text.find("\n\n", start);
            out.push_back(text.substr(start, end - start));
            if (end == std::string::npos) return out;
            start = end + 2;
        }
    };
    const auto plain_parts = paragraphs(before);
    const auto told_parts = paragraphs(after);
    // Asserted rather than expected, because the lines below index up to told_parts[5].
    ASSERT_EQ(plain_parts.size(), 4u);
    ASSERT_EQ(told_parts.size(), 6u);
    EXPECT_EQ(told_parts[0], plain_parts[0]);
    EXPECT_EQ(told_parts[1], plain_parts[1]) << "the brand names stay";
    // The two extra paragraphs go in after the second one, words before language, which moves the
    // layout from index 2 to 4 and keeps the dictated text last.
    EXPECT_EQ(told_parts[2], "Escreva exatamente assim estas palavras e nomes, quando aparecerem: Kubernetes, Zezé.");
    EXPECT_EQ(told_parts[3], "O texto está em inglês. Corrija-o em inglês, sem traduzir para outro idioma.");
    EXPECT_EQ(told_parts[4], plain_parts[2]) << "the layout";
    EXPECT_EQ(told_parts[5], "Texto: oi");
}

TEST(SpeechOptions, AWordOfTheVocabularyIsNoInjectedWord) {
    const std::string transcript = "manda pro cubernets e o cafca";
    const std::string reply = "Manda pro Kubernetes e o Kafka, Zezé.";
    // Kubernetes, Kafka and Zezé are not in the transcript, which makes three of the reply's seven
    // words new. A value here is a refusal; nullopt means the reply is accepted.
    EXPECT_TRUE(correction_refusal(transcript, reply, "neutro", "none").has_value()) << "three new words of seven";
    EXPECT_EQ(correction_refusal(transcript, reply, "neutro", "none", {"Kubernetes", "Kafka", "Zezé"}), std::nullopt);
}

TEST(SpeechOptions, OnlyThisMachineCountsAsLoopback) {
    struct Case {
        const char* url;
        bool loopback;
    };
    // The host itself decides, not text that merely looks like it: a port, a user name before "@"
    // and upper case are tolerated, while an address used as a prefix, in the query or as the user
    // name does not count. The whole 127.x.x.x range is local, a LAN address is not, and a URL
    // without a scheme is refused.
    const Case cases[] = {
        {"http://127.0.0.1:8000/v1", true},
        {"http://localhost:9000/v1", true},
        {"HTTP://LOCALHOST/v1", true},
        {"http://127.1.2.3/v1", true},
        {"http://[::1]:8080/v1", true},
        {"http://user@127.0.0.1/v1", true},
        {"https://api.groq.com/openai/v1", false},
        {"http://localhost.evil.example/v1", false},
        {"http://127.0.0.1.evil.example/v1", false},
        {"http://evil.example/?127.0.0.1", false},
        {"http://127.0.0.1@evil.example/v1", false},
        {"http://192.168.1.10:8000/v1", false},
        {"127.0.0.1:8000", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

} // namespace
} // namespace murmo::transcription
