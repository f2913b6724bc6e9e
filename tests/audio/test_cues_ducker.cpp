// Sound cues and ducking against recording fakes of the platform.
#include "audio/audio_ducker.h"
#include "support/log_capture.h"
#include "audio/sound_cues.h"
#include "fakes/fake_audio.h"
#include "platform/audio_volume.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murmo::audio {
namespace {

using platform::AudioSession;
using platform::ChannelVolumes;
using test::FakeAudioVolumeApi;
using test::FakeSoundOutput;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The cues own the fake output, so tests read what was played, and switch failures on, through the
// log shared in m_out. Members are built in declaration order: m_dir and m_out have to come before
// m_cues, whose initialiser uses both.
class SoundCuesTest : public ::testing::Test {
protected:
    test::TempDir m_dir;
    std::shared_ptr<FakeSoundOutput::Log> m_out = std::make_shared<FakeSoundOutput::Log>();
    LogCapture m_log{"audio.cues"};
    SoundCues m_cues{m_dir.path(), std::make_unique<FakeSoundOutput>(m_out)};
};

// Four bytes stand in for a sound because the test only checks which path was handed to the
// output. The empty tone list shows that a file that plays is not followed by its fallback tone.
TEST_F(SoundCuesTest, PresentFilesArePlayed) {
    for (const char* name : {"start.wav", "stop.wav", "error.wav"}) test::write_file(m_dir / name, "RIFF");
    m_cues.play_start();
    m_cues.play_stop();
    m_cues.play_error();
    EXPECT_THAT(m_out->files, ElementsAre(m_dir / "start.wav", m_dir / "stop.wav", m_dir / "error.wav"));
    EXPECT_THAT(m_out->tones, IsEmpty());
}

TEST_F(SoundCuesTest, MissingFilesSoundTheirTones) {
    // Checking mere existence would pass here and hand a directory to the player, so the cue has
    // to look for a regular file.
    std::filesystem::create_directory(m_dir / "stop.wav");  // a folder is no sound file
    m_cues.play_start();
    m_cues.play_stop();
    m_cues.play_error();
    EXPECT_THAT(m_out->files, IsEmpty());
    EXPECT_THAT(m_out->tones, ElementsAre(FakeSoundOutput::Tone{1100, 60}, FakeSoundOutput::Tone{800, 60},
                                         FakeSoundOutput::Tone{330, 120}));
    // One line per cue, the folder included. Only the first is compared in full, to pin the path
    // in the message.
    ASSERT_EQ(m_log.matching("DEBUG Sound file missing: ").size(), 3u);
    EXPECT_EQ(m_log.matching("DEBUG Sound file missing: ")[0],
              "DEBUG Sound file missing: " + (m_dir / "start.wav").string());
}

// The fallback has two steps: file, then tone. A failure of the first leads to the second, and a
// failure of the second ends in a debug line, so a cue cannot disturb its caller.
TEST_F(SoundCuesTest, PlaybackFailureFallsBackToTheToneAndToneFailureIsSwallowed) {
    test::write_file(m_dir / "error.wav", "RIFF");
    m_out->fail_file = true;
    m_cues.play_error();
    EXPECT_THAT(m_out->tones, ElementsAre(FakeSoundOutput::Tone{330, 120}));
    EXPECT_THAT(m_log.matching("DEBUG PlaySound failed"), ElementsAre("DEBUG PlaySound failed: device busy"));

    m_out->fail_tone = true;
    // The two calls reach the failing tone by different ways: error.wav exists and its playback
    // fails, while start.wav is missing and goes straight to the tone. Hence two "Beep failed"
    // lines.
    EXPECT_NO_THROW(m_cues.play_error());
    EXPECT_NO_THROW(m_cues.play_start());
    EXPECT_EQ(m_log.matching("DEBUG Beep failed").size(), 2u);
}

// A null output is a valid argument and means silence; the cue has to check for it before using
// the output for a file or a tone.
TEST(SoundCuesNullTest, NoOutputPlaysNothing) {
    SoundCues cues("/nonexistent", nullptr);
    EXPECT_NO_THROW(cues.play_start());
}

AudioSession session(std::string key, std::uint32_t pid, ChannelVolumes volume) {
    return AudioSession{std::move(key), pid, std::move(volume)};
}

// The fake inside each ducker works on the log in m_api, so a test can change sessions and failure
// switches while a ducker is holding saved volumes. The list covers the cases that matter: a
// stereo session, two sessions sharing process 200, and two that must be skipped.
class DuckerTest : public ::testing::Test {
protected:
    // Assigns the whole list instead of appending, so a test may call it again to start over. It
    // resets the sessions only, not the failure switches or the master volume.
    void SetUp() override {
        m_api->sessions = {
            session("music", 100, {0.7, 0.55}),
            session("browser-1", 200, {1.0}),
            session("browser-2", 200, {0.3}),
            session("system", 0, {1.0}),        // no owning process
            session("own-cue", 4242, {0.9}),    // this application
        };
    }
    std::unique_ptr<SystemAudioDucker> make(double level = 0.0) {
        return std::make_unique<SystemAudioDucker>(level, std::make_unique<FakeAudioVolumeApi>(m_api));
    }
    std::shared_ptr<FakeAudioVolumeApi::Log> m_api = std::make_shared<FakeAudioVolumeApi::Log>();
    LogCapture m_log{"audio.ducker"};
};

// Volumes are saved per session and per channel: music must come back as 0.7 and 0.55, not as one
// average, and the two sessions of process 200 must not share an entry.
TEST_F(DuckerTest, LowersOtherApplicationsAndRestoresEachSessionExactly) {
    auto ducker = make();
    ducker->duck();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.0, 0.0}));
    EXPECT_EQ(m_api->volume_of("browser-1"), (ChannelVolumes{0.0}));
    EXPECT_EQ(m_api->volume_of("browser-2"), (ChannelVolumes{0.0}));
    EXPECT_EQ(m_api->volume_of("system"), (ChannelVolumes{1.0}));
    EXPECT_EQ(m_api->volume_of("own-cue"), (ChannelVolumes{0.9}));
    // This line and the restore line differ in their counts: 2 equals the number of processes
    // lowered (100 and 200), 3 the number of sessions given their volume back.
    EXPECT_THAT(m_log.matching("INFO"), ElementsAre("INFO Audio ducking applied to 2 session(s) (skipped 2)"));
    EXPECT_TRUE(ducker->is_ducked());
    // Lowering the master as well would also quieten the two sessions that were just skipped.
    EXPECT_THAT(m_api->master_sets, IsEmpty());

    ducker->restore();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.7, 0.55}));
    // Two streams of one process each get their own volume back.
    EXPECT_EQ(m_api->volume_of("browser-1"), (ChannelVolumes{1.0}));
    EXPECT_EQ(m_api->volume_of("browser-2"), (ChannelVolumes{0.3}));
    EXPECT_THAT(m_log.matching("INFO Audio ducking restored"), ElementsAre("INFO Audio ducking restored for 3 session(s)"));
    EXPECT_FALSE(ducker->is_ducked());

    // Counting the writes is necessary, because writing the same volumes a second time would not
    // show in the volumes themselves.
    const auto sets = m_api->session_sets.size();
    ducker->restore();  // nothing saved any more
    EXPECT_EQ(m_api->session_sets.size(), sets);
}

// Requests are brought into 0 to 1 when the ducker is built: -1 becomes 0 and 7 becomes 1. NaN
// needs its own handling, since every ordered comparison with it is false and a plain clamp would
// let it through; it becomes 0.
TEST_F(DuckerTest, DuckLevelIsClampedAndGivenToEveryChannel) {
    const struct {
        double requested;
        double applied;
    } cases[] = {{0.25, 0.25}, {-1.0, 0.0}, {7.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const auto& c : cases) {
        // Puts the sessions back to their starting volumes, so that one case cannot affect the
        // next.
        SetUp();
        auto ducker = make(c.requested);
        EXPECT_EQ(ducker->duck_level(), c.applied);
        ducker->duck();
        EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{c.applied, c.applied})) << c.requested;
        ducker->restore();
    }
}

TEST_F(DuckerTest, RestoreWithoutDuckAndDuckWithoutSessionsDoNothing) {
    auto ducker = make();
    ducker->restore();
    EXPECT_THAT(m_api->session_sets, IsEmpty());
    EXPECT_THAT(m_api->master_sets, IsEmpty());

    // An empty list is a successful enumeration with nothing to do, unlike a failing one, which
    // leads to the master volume.
    m_api->sessions.clear();
    ducker->duck();
    EXPECT_THAT(m_log.matching("DEBUG No audio sessions"), ElementsAre("DEBUG No audio sessions found for ducking"));
    EXPECT_THAT(m_api->master_sets, IsEmpty());  // no fallback either
    EXPECT_FALSE(ducker->is_ducked());
    ducker->restore();
    EXPECT_THAT(m_api->session_sets, IsEmpty());
}

// The second duck finds music already at 0. Saving that would overwrite 0.7 and 0.55 and leave the
// player silent after the restore, so only sessions without an entry are added, here "late" with
// 0.4.
TEST_F(DuckerTest, DuckingTwiceKeepsTheVolumesFromBeforeTheFirstDuck) {
    auto ducker = make();
    ducker->duck();
    m_api->sessions.push_back(session("late", 300, {0.4}));
    ducker->duck();
    EXPECT_EQ(m_api->volume_of("late"), (ChannelVolumes{0.0}));
    ducker->restore();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.7, 0.55}));
    EXPECT_EQ(m_api->volume_of("browser-1"), (ChannelVolumes{1.0}));
    EXPECT_EQ(m_api->volume_of("late"), (ChannelVolumes{0.4}));
}

// Restore matches on key and process id together. Entries whose session is gone or has changed
// hands are dropped, not kept for another try, which is why is_ducked() ends up false.
TEST_F(DuckerTest, SessionsThatAppearOrEndWhileDuckedAreLeftAlone) {
    auto ducker = make();
    ducker->duck();
    m_api->sessions.erase(m_api->sessions.begin());           // the music player quit
    // After the erase, index 1 is browser-2. It keeps the ducked 0.0 below because its saved
    // volume belonged to process 200.
    m_api->sessions[1].process_id = 999;                     // key now used by another process
    m_api->sessions.push_back(session("new", 500, {0.6}));  // something started
    ducker->restore();
    EXPECT_EQ(m_api->volume_of("new"), (ChannelVolumes{0.6}));
    EXPECT_EQ(m_api->volume_of("browser-1"), (ChannelVolumes{1.0}));
    EXPECT_EQ(m_api->volume_of("browser-2"), (ChannelVolumes{0.0}));
    EXPECT_THAT(m_log.matching("INFO Audio ducking restored"), ElementsAre("INFO Audio ducking restored for 1 session(s)"));
    EXPECT_FALSE(ducker->is_ducked());
}

// The fallback applies the same duck level, 0.1, to each master channel and saves what was there,
// so the uneven 0.8 and 0.6 come back.
TEST_F(DuckerTest, FailingEnumerationFallsBackToTheMasterVolume) {
    m_api->fail_list = true;
    auto ducker = make(0.1);
    ducker->duck();
    EXPECT_THAT(m_log.matching("WARNING"),
                ElementsAre("WARNING Session ducking failed, falling back to master volume: session enumeration failed"));
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.1, 0.1}));
    ducker->restore();
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.8, 0.6}));
}

// Both ways of ducking can be active at once. Sessions lowered before the error stay lowered and
// saved, the master is lowered on top, and one restore has to undo the two.
TEST_F(DuckerTest, SessionFailureMidwayKeepsWhatWasLoweredAndRestoresIt) {
    m_api->fail_set_key = "browser-2";
    auto ducker = make();
    ducker->duck();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.0, 0.0}));
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.0, 0.0}));  // fallback too
    m_api->fail_set_key.clear();
    ducker->restore();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.7, 0.55}));
    EXPECT_EQ(m_api->volume_of("browser-1"), (ChannelVolumes{1.0}));
    EXPECT_EQ(m_api->volume_of("browser-2"), (ChannelVolumes{0.3}));
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.8, 0.6}));
}

// A saved volume is given up only once it has been written back. The first restore cannot list the
// sessions and keeps everything; the second restores browser-2 although music refuses; the third
// needs to finish only music.
TEST_F(DuckerTest, FailedRestoreKeepsTheSavedVolumesForTheNextOne) {
    auto ducker = make();
    ducker->duck();
    m_api->fail_list = true;
    ducker->restore();
    EXPECT_THAT(m_log.matching("WARNING Failed to restore"),
                ElementsAre("WARNING Failed to restore session volumes: session enumeration failed"));
    EXPECT_TRUE(ducker->is_ducked());
    m_api->fail_list = false;
    m_api->fail_set_key = "music";
    ducker->restore();
    EXPECT_EQ(m_api->volume_of("browser-2"), (ChannelVolumes{0.3}));
    EXPECT_TRUE(ducker->is_ducked());  // the music session refused
    m_api->fail_set_key.clear();
    ducker->restore();
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.7, 0.55}));
    EXPECT_FALSE(ducker->is_ducked());
}

// Three ducks run without the session API, yet one warning is expected, so the ducker has to
// remember that it has already reported this.
TEST_F(DuckerTest, WithoutSessionApiTheMasterVolumeIsUsedAndTheWarningComesOnce) {
    m_api->session_api_ready = false;
    auto ducker = make();
    ducker->duck();
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.0, 0.0}));
    EXPECT_EQ(m_api->volume_of("music"), (ChannelVolumes{0.7, 0.55}));
    ducker->restore();
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.8, 0.6}));
    ducker->duck();
    ducker->duck();  // the saved volume is the one from before, not 0
    ducker->restore();
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.8, 0.6}));
    EXPECT_EQ(m_log.matching("WARNING").size(), 1u);
}

// Lowering a volume that could not be read would leave nothing to restore it to, so the ducker
// gives up before writing and does not count as ducked.
TEST_F(DuckerTest, MasterVolumeThatCannotBeReadIsNotLowered) {
    m_api->session_api_ready = false;
    m_api->fail_get_master = true;
    auto ducker = make();
    ducker->duck();
    EXPECT_THAT(m_api->master_sets, IsEmpty());
    EXPECT_THAT(m_log.matching("DEBUG Failed to get system volume"), ElementsAre("DEBUG Failed to get system volume: no endpoint"));
    EXPECT_FALSE(ducker->is_ducked());
}

// The rule for sessions holds for the master too: a failed write keeps the saved volume, and
// is_ducked() stays true until a later restore succeeds.
TEST_F(DuckerTest, MasterRestoreThatFailsIsTriedAgain) {
    m_api->session_api_ready = false;
    auto ducker = make();
    ducker->duck();
    m_api->fail_set_master = true;
    ducker->restore();
    EXPECT_TRUE(ducker->is_ducked());
    m_api->fail_set_master = false;
    ducker->restore();
    EXPECT_EQ(m_api->master->volume, (ChannelVolumes{0.8, 0.6}));
    EXPECT_FALSE(ducker->is_ducked());
}

TEST(DuckerNullTest, NoVolumeControlNeverThrows) {
    SystemAudioDucker ducker(0.0, std::make_unique<platform::NullAudioVolumeApi>());
    EXPECT_NO_THROW(ducker.duck());
    EXPECT_NO_THROW(ducker.restore());
    EXPECT_FALSE(ducker.is_ducked());
}

// The word holds the left channel in its low 16 bits and the right in its high 16. 0.5 * 65535 is
// 32767.5, cut to 32767 and put in both halves. Values outside 0 to 1 are clamped first, and NaN
// gives 0.
TEST(WaveOutVolumeTest, PacksBothChannels) {
    const struct {
        double value;
        std::uint32_t word;
    } cases[] = {
        {0.5, 32767u + 32767u * 65536u}, {1.0, 0xffffffffu}, {0.0, 0u},
        {1.5, 0xffffffffu}, {-0.2, 0u},  {std::numeric_limits<double>::quiet_NaN(), 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::pack_wave_out_volume(c.value), c.word) << c.value;
    EXPECT_DOUBLE_EQ(platform::unpack_wave_out_volume(0xffffffffu), 1.0);
    // Unpacking averages the two halves: (1.0 + 0.0) / 2 is 0.5.
    EXPECT_DOUBLE_EQ(platform::unpack_wave_out_volume(65535u), 0.5);  // left full, right silent
}

} // namespace
} // namespace murmo::audio
