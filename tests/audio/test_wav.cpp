#include "audio/wav.h"
#include "platform/sound_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace murmo::audio {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

Recording mono(std::vector<float> samples) { return Recording{std::move(samples), 1}; }

TEST(Pcm16Test, ScalesTruncatesAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        std::int16_t expected;
    } cases[] = {
        {1.0f, 32767},   {-1.0f, -32767},  {0.5f, 16383},      {-0.5f, -16383},  // toward zero
        {1.5f, 32767},   {-1.5f, -32768},  {0.0f, 0},          {-0.0f, 0},
        {0.99999f, 32766}, {1.5f / 32767.0f, 1}, {-1.5f / 32767.0f, -1}, {0.00001f, 0},
        {inf, 32767},    {-inf, -32768},   {nan, 0},
    };
    for (const auto& c : cases) {
        const auto out = to_pcm16_mono(mono({c.sample}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.expected) << "sample " << c.sample;
    }
}

TEST(Pcm16Test, AveragesTheChannelsOfEachFrame) {
    const Recording stereo{{1.0f, 0.0f, -0.5f, -0.5f, 0.25f, 0.75f, 1.0f, -1.0f}, 2};
    EXPECT_EQ(to_pcm16_mono(stereo), (std::vector<std::int16_t>{16383, -16383, 16383, 0}));
    // A dangling half frame is not a frame.
    const Recording ragged{{0.5f, 0.5f, 0.9f}, 2};
    EXPECT_EQ(to_pcm16_mono(ragged), (std::vector<std::int16_t>{16383}));
}

TEST(Pcm16Test, Empty) {
    EXPECT_TRUE(to_pcm16_mono(Recording{}).empty());
    EXPECT_TRUE(to_pcm16_mono(Recording{{0.1f, 0.2f}, 0}).empty());  // no channels: no frames
}

TEST(WavTest, CanonicalHeaderAndLittleEndianSamples) {
    const std::string wav = encode_wav(mono({1.0f, -1.0f, 0.5f}), 22050);
    ASSERT_EQ(wav.size(), 44u + 6u);
    const std::string expected_header =
        std::string("RIFF") + std::string("\x2a\x00\x00\x00", 4) + "WAVE" + "fmt " + std::string("\x10\x00\x00\x00", 4) +
        std::string("\x01\x00\x01\x00", 4) + std::string("\x22\x56\x00\x00", 4) + std::string("\x44\xac\x00\x00", 4) +
        std::string("\x02\x00\x10\x00", 4) + "data" + std::string("\x06\x00\x00\x00", 4);
    EXPECT_EQ(wav.substr(0, 44), expected_header);
    EXPECT_EQ(wav.substr(44), std::string("\xff\x7f\x01\x80\xff\x3f", 6));
}

TEST(WavTest, OneSecondAtSixteenKilohertz) {
    Recording second = mono(std::vector<float>(16000, 0.25f));
    const std::string wav = encode_wav(second);
    ASSERT_EQ(wav.size(), 44u + 32000u);
    EXPECT_EQ(u32_at(wav, 4), 36u + 32000u);
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    EXPECT_EQ(u32_at(wav, 28), 32000u);
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u32_at(wav, 40), 32000u);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * 15999)), 8191);

    // Stereo input becomes the same mono file.
    Recording stereo{std::vector<float>(32000, 0.25f), 2};
    EXPECT_EQ(encode_wav(stereo), wav);
}

TEST(WavTest, EmptyRecordingHasNoHeaderAndBadRatesAreRefused) {
    EXPECT_EQ(encode_wav(Recording{}), "");
    EXPECT_EQ(encode_wav(Recording{{0.5f}, 2}), "");  // half a frame
    EXPECT_THROW(encode_wav(mono({0.1f}), 0), std::invalid_argument);
    EXPECT_THROW(encode_wav(mono({0.1f}), -16000), std::invalid_argument);
}

TEST(WavTest, ReadsBackThroughTheSoundDecoder) {
    const std::string wav = encode_wav(mono({0.5f, -0.25f}), 16000);
    const platform::PcmSound sound = platform::decode_wav(wav);
    EXPECT_EQ(sound.format, platform::PcmSound::Format::s16);
    EXPECT_EQ(sound.sample_rate, 16000);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.data, wav.substr(44));
}

// The player reads files from the assets folder and from wherever a user
// dropped one; nothing in a broken file may make it read past the end.
TEST(WavDecodeTest, RefusesBrokenFilesWithoutReadingPastThem) {
    const std::string good = encode_wav(mono({0.5f, -0.25f, 0.125f}), 16000);
    auto with = [&](std::size_t at, const std::string& bytes) {
        std::string out = good;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not RIFF", with(0, "RIFX")},
        {"not WAVE", with(8, "AVI ")},
        {"header only", good.substr(0, 12)},
        {"format chunk cut", good.substr(0, 30)},
        {"format size beyond end", with(16, std::string("\xff\xff\xff\x7f", 4))},
        {"compressed", with(20, std::string("\x02\x00", 2))},
        {"no channels", with(22, std::string("\x00\x00", 2))},
        {"zero rate", with(24, std::string("\x00\x00\x00\x00", 4))},
        {"12 bits", with(34, std::string("\x0c\x00", 2))},
        {"alignment lies", with(32, std::string("\x08\x00", 2))},
        {"no data chunk", good.substr(0, 36)},
        {"skip chunk beyond end", with(36, "LIST")},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(platform::decode_wav(c.bytes), std::runtime_error) << c.what;
    }
    // A data size larger than the file (a writer that never finished) keeps
    // the whole frames that are there.
    std::string long_size = with(40, std::string("\xff\xff\xff\xff", 4)) + "\x01";
    EXPECT_EQ(platform::decode_wav(long_size).data, good.substr(44));
}

TEST(WavDecodeTest, SkipsUnknownChunksAndReadsFloatAndExtensible) {
    // fmt, an odd-sized LIST chunk with its pad byte, then data.
    std::string wav = encode_wav(mono({0.5f}), 8000);
    const std::string list = std::string("LIST") + std::string("\x03\x00\x00\x00", 4) + "abc" + std::string(1, '\0');
    wav.insert(36, list);
    EXPECT_EQ(platform::decode_wav(wav).data, std::string("\xff\x3f", 2));

    // 32-bit float stereo in a WAVE_FORMAT_EXTENSIBLE header.
    std::string ext = std::string("RIFF") + std::string(4, '\0') + "WAVE" + "fmt " + std::string("\x28\x00\x00\x00", 4);
    std::string fmt(40, '\0');
    fmt[0] = '\xfe'; fmt[1] = '\xff';  // extensible
    fmt[2] = 2;                          // channels
    fmt[4] = '\x44'; fmt[5] = '\xac';   // 44100
    fmt[12] = 8;                         // block align
    fmt[14] = 32;                        // bits
    fmt[16] = 22;                        // extension size
    fmt[24] = 3;                         // sub-format: IEEE float
    const float frame[2] = {0.25f, -0.25f};
    ext += fmt + "data" + std::string("\x08\x00\x00\x00", 4) + std::string(reinterpret_cast<const char*>(frame), 8);
    const auto sound = platform::decode_wav(ext);
    EXPECT_EQ(sound.format, platform::PcmSound::Format::f32);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.sample_rate, 44100);
    EXPECT_EQ(sound.data.size(), 8u);
}

TEST(ToneTest, LengthLevelAndSoftEdges) {
    const auto tone = platform::make_tone(1000, 60, 16000);
    EXPECT_EQ(tone.channels, 1);
    EXPECT_EQ(tone.sample_rate, 16000);
    ASSERT_EQ(tone.data.size(), 960u * 2u);
    std::int16_t first = 0;
    std::int16_t last = 0;
    std::memcpy(&first, tone.data.data(), 2);
    std::memcpy(&last, tone.data.data() + tone.data.size() - 2, 2);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    int peak = 0;
    for (std::size_t i = 0; i < tone.data.size(); i += 2) {
        std::int16_t s = 0;
        std::memcpy(&s, tone.data.data() + i, 2);
        peak = std::max(peak, std::abs(int{s}));
    }
    EXPECT_GT(peak, 15000);
    EXPECT_LE(peak, 16384);
    EXPECT_THROW(platform::make_tone(0, 60), std::runtime_error);
    EXPECT_THROW(platform::make_tone(440, 0), std::runtime_error);
}

} // namespace
} // namespace murmo::audio
