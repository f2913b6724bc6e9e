// The sound server that is gone or never answers: nothing may hang the
// caller (the UI thread) or throw out of the cues and the ducker.
#include "audio/audio_ducker.h"
#include "support/log_capture.h"
#include "audio/sound_cues.h"
#include "platform/audio_volume.h"
#include "platform/sound_output.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace murmo::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A socket that takes connections into its backlog and never says a word.
class SilentServer {
public:
    explicit SilentServer(const std::filesystem::path& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 16) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SilentServer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

class SoundServerDownTest : public ::testing::Test {
protected:
    test::TempDir m_tmp;
};

TEST_F(SoundServerDownTest, HungServerCostsTheVolumeCallsAtMostTheirTimeout) {
    SilentServer server(m_tmp / "pulse");
    ASSERT_TRUE(server.ok());
    test::ScopedEnv env("PULSE_SERVER", "unix:" + (m_tmp / "pulse").string());
    auto api = platform::make_audio_volume_api({300});
    auto before = Clock::now();
    EXPECT_THROW(api->list_sessions(), std::runtime_error);
    EXPECT_THROW(api->get_master_volume(), std::runtime_error);
    EXPECT_LT(Clock::now() - before, 3s);

    test::LogCapture log("audio.ducker");
    SystemAudioDucker ducker(0.0, platform::make_audio_volume_api({300}));
    before = Clock::now();
    EXPECT_NO_THROW(ducker.duck());
    EXPECT_NO_THROW(ducker.restore());
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_FALSE(ducker.is_ducked());
    EXPECT_EQ(log.matching("WARNING Session ducking failed, falling back to master volume").size(), 1u);
    EXPECT_EQ(log.matching("DEBUG Failed to get system volume").size(), 1u);
}

TEST_F(SoundServerDownTest, MissingServerFailsAtOnce) {
    test::ScopedEnv env("PULSE_SERVER", "unix:" + (m_tmp / "nobody-here").string());
    auto api = platform::make_audio_volume_api();
    const auto before = Clock::now();
    EXPECT_THROW(api->list_sessions(), std::runtime_error);
    EXPECT_THROW(api->set_master_volume({"", {0.5}}), std::runtime_error);
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST_F(SoundServerDownTest, CuesNeverWaitForTheServer) {
    for (const bool hung : {true, false}) {
        SilentServer server(m_tmp / "pulse-cues");
        test::ScopedEnv env("PULSE_SERVER",
                            "unix:" + (m_tmp / (hung ? "pulse-cues" : "nobody-here")).string());
        const auto before = Clock::now();
        {
            SoundCues cues(MURMO_SOUNDS_DIR);
            for (int i = 0; i < 5; ++i) {
                cues.play_start();
                cues.play_stop();
                cues.play_error();
            }
            SoundCues tones(m_tmp.path());
            tones.play_error();
        }
        EXPECT_LT(Clock::now() - before, 1s) << (hung ? "hung server" : "no server");
        std::filesystem::remove(m_tmp / "pulse-cues");
    }
}

TEST(ShippedSoundsTest, AreShortMonoFilesThePlayerReads) {
    for (const char* name : {"start.wav", "stop.wav", "error.wav"}) {
        const auto sound = platform::decode_wav(test::read_file(std::filesystem::path(MURMO_SOUNDS_DIR) / name));
        EXPECT_EQ(sound.channels, 1) << name;
        const double seconds = static_cast<double>(sound.data.size()) / sound.bytes_per_sample() / sound.sample_rate;
        EXPECT_GT(seconds, 0.1) << name;
        EXPECT_LT(seconds, 0.6) << name;  // a cue, not a tune
    }
}

} // namespace
} // namespace murmo::audio
