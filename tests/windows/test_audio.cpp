// Other applications' volumes and sound output on Windows, as Wine provides
// them (its PulseAudio driver on the desktop session's sound server).
#include "platform/audio_volume.h"
#include "platform/sound_output.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// Plays a tone through the legacy waveform API for a moment, so that this
// process has an audio session of its own.
class TonePlayer {
public:
    TonePlayer() {
        m_thread = std::thread([] { ::Beep(440, 600); });
        std::this_thread::sleep_for(200ms);
    }
    ~TonePlayer() { m_thread.join(); }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    std::thread m_thread;
};

TEST(WindowsAudioVolume, TheMasterVolumeIsReadAndSet) {
    const auto api = platform::make_audio_volume_api();
    platform::MasterVolume master;
    try {
        master = api->get_master_volume();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "Wine offers no waveform volume here: " << e.what();
    }
    ASSERT_FALSE(master.volume.empty());
    for (const double v : master.volume) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    platform::MasterVolume lowered = master;
    for (double& v : lowered.volume) v = 0.25;
    try {
        api->set_master_volume(lowered);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "Wine reads the master volume but cannot set it: " << e.what();
    }
    for (const double v : api->get_master_volume().volume) EXPECT_NEAR(v, 0.25, 0.01);
    api->set_master_volume(master);
    const auto restored = api->get_master_volume().volume;
    ASSERT_EQ(restored.size(), master.volume.size());
    for (std::size_t i = 0; i < restored.size(); ++i) EXPECT_NEAR(restored[i], master.volume[i], 0.01);
}

TEST(WindowsAudioVolume, ApplicationSessionsAreListedAndSet) {
    const auto api = platform::make_audio_volume_api();
    if (!api->session_api_ready()) GTEST_SKIP() << "Wine lacks the Core Audio session manager";
    const TonePlayer tone;
    std::vector<platform::AudioSession> sessions;
    try {
        sessions = api->list_sessions();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "Wine lacks Core Audio session enumeration: " << e.what();
    }
    if (sessions.empty()) GTEST_SKIP() << "Wine lists no Core Audio sessions";
    for (const auto& session : sessions) {
        EXPECT_FALSE(session.key.empty());
        api->set_session_volume(session, session.volume);
    }
}

TEST(WindowsSoundOutput, PlaysAToneAndAFileWithoutError) {
    const auto output = platform::make_sound_output();
    EXPECT_NO_THROW(output->play_tone(880, 120));
    EXPECT_NO_THROW(output->play_file("C:\\does-not-exist.wav"));
}

} // namespace
} // namespace murmo
