// Against the real sound server of the test desktop: the recorder hears what
// is played into the null sink, the cues reach the speaker without holding
// the caller, and the ducker lowers and restores another program's stream.
#include "audio/audio_ducker.h"
#include "audio/audio_recorder.h"
#include "audio/desktop_audio.h"
#include "audio/sound_cues.h"
#include "platform/audio_volume.h"
#include "platform/sound_output.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace murmo::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::BackgroundProcess;

struct Loudness {
    double rms = 0.0;
    double peak = 0.0;
};

Loudness loudness(const Recording& recording) {
    Loudness out;
    double sum = 0.0;
    for (const float s : recording.samples) {
        sum += static_cast<double>(s) * s;
        out.peak = std::max(out.peak, static_cast<double>(std::fabs(s)));
    }
    if (!recording.samples.empty()) out.rms = std::sqrt(sum / static_cast<double>(recording.samples.size()));
    return out;
}

// Frequency of the loud part of a recording: the median distance between
// upward zero crossings where the signal is loud (gaps in delivery do not
// count).
double dominant_frequency(const Recording& recording, int sample_rate) {
    std::vector<double> periods;
    std::optional<std::size_t> last_up;
    const auto& s = recording.samples;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (!(s[i - 1] < 0.0f && s[i] >= 0.0f)) continue;
        float around = 0.0f;
        for (std::size_t j = i > 40 ? i - 40 : 0; j < std::min(s.size(), i + 40); ++j) around = std::max(around, std::fabs(s[j]));
        if (around < 0.05f) {
            last_up.reset();
            continue;
        }
        if (last_up) periods.push_back(static_cast<double>(i - *last_up));
        last_up = i;
    }
    if (periods.size() < 5) return 0.0;
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return sample_rate / periods[periods.size() / 2];
}

// Seconds of a recording in which a tone is heard: its 10 ms stretches
// that peak above 0.05.
double seconds_heard(const Recording& recording) {
    constexpr std::size_t kStretch = 160;
    std::size_t loud = 0;
    for (std::size_t at = 0; at + kStretch <= recording.samples.size(); at += kStretch) {
        const auto begin = recording.samples.begin() + static_cast<std::ptrdiff_t>(at);
        const auto [low, high] = std::minmax_element(begin, begin + static_cast<std::ptrdiff_t>(kStretch));
        if (std::max(-*low, *high) > 0.05f) ++loud;
    }
    return static_cast<double>(loud * kStretch) / 16000.0;
}

// Counts what the stream delivers, through the uploader hook.
class FrameCounter final : public AudioBlockSink {
public:
    void feed_audio(const float*, std::size_t frames_in_block, int) override { frames.fetch_add(frames_in_block); }
    std::atomic<std::size_t> frames{0};
};

class DesktopAudioTest : public ::testing::Test {
protected:
    void SetUp() override { MURMO_REQUIRE_SOUND_SERVER(); }

    // Starts the recorder and returns once blocks arrive. The test session's
    // virtual microphone (a remap of the null sink's monitor) only delivers
    // its first block a second or two after a stream opens.
    void start_hearing(AudioRecorder& recorder) {
        recorder.set_streaming_uploader(&m_counter);
        recorder.start_recording();
        const auto until = Clock::now() + 10s;
        while (m_counter.frames.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
        recorder.set_streaming_uploader(nullptr);
        ASSERT_GT(m_counter.frames.load(), 0u) << "the microphone delivered nothing";
    }

    test::TempDir m_tmp;
    FrameCounter m_counter;
};

TEST_F(DesktopAudioTest, DefaultMicrophoneIsListed) {
    AudioRecorder recorder;
    EXPECT_TRUE(recorder.is_microphone_available());
    const auto devices = recorder.get_available_devices();
    ASSERT_FALSE(devices.empty());
    for (const auto& device : devices) EXPECT_GE(device.channels, 1) << device.name;
}

TEST_F(DesktopAudioTest, SpeechIsRecordedFarAboveTheSilenceGate) {
    const auto speech = m_tmp / "speech.wav";
    ASSERT_TRUE(test::command_works("espeak-ng -v pt-br -w '" + speech.string() +
                                    "' 'olá, isto é um teste do microfone do ditado'"));
    AudioRecorder recorder(16000, 1);
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));

    float loudest_level = 0.0f;
    {
        BackgroundProcess player({"paplay", "--latency-msec=30", "-d", "vsink", speech.string()});
        const pid_t pid = player.pid();
        ASSERT_GT(pid, 0);
        std::atomic<bool> finished{false};
        std::thread waiter([&] {
            player.wait();
            finished.store(true);
        });
        const auto until = Clock::now() + 20s;
        while (!finished.load() && Clock::now() < until) {
            loudest_level = std::max(loudest_level, recorder.get_level());
            std::this_thread::sleep_for(50ms);
        }
        if (!finished.load()) ::kill(pid, SIGTERM);
        waiter.join();
    }
    std::this_thread::sleep_for(200ms);
    const Recording recording = recorder.stop_recording();
    ASSERT_FALSE(recording.empty());
    const double seconds = static_cast<double>(recording.frames()) / 16000.0;
    const Loudness l = loudness(recording);
    EXPECT_GT(seconds, 1.0);
    // The dictation refuses rms < 0.0012 or peak < 0.010 as silence.
    EXPECT_GT(l.rms, 0.01) << "rms " << l.rms << " over " << seconds << " s";
    EXPECT_GT(l.peak, 0.1) << "peak " << l.peak;
    EXPECT_GT(loudest_level, 0.02f);
    EXPECT_EQ(recorder.get_level(), 0.0f);
}

TEST_F(DesktopAudioTest, SilenceGivesLevelZeroAndStopTwiceIsHarmless) {
    // Digital silence played into the speaker the microphone hears.
    const auto silence = m_tmp / "silence.wav";
    ASSERT_TRUE(test::command_works("sox -n -r 16000 -c 1 '" + silence.string() + "' trim 0 8"));
    BackgroundProcess player({"paplay", "--latency-msec=30", "-d", "vsink", silence.string()});
    ASSERT_TRUE(test::wait_for_sink_input(player.pid()));
    AudioRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(recorder.get_level(), 0.0f);
    const Recording recording = recorder.stop_recording();
    EXPECT_GT(recording.frames(), 16000u / 4);
    EXPECT_EQ(loudness(recording).peak, 0.0);
    EXPECT_TRUE(recorder.stop_recording().empty());
    // And the next start opens a new stream.
    m_counter.frames = 0;
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));
    EXPECT_FALSE(recorder.stop_recording().empty());
}

// What the user says during each tap: a 440 Hz tone played into `sink` from
// the press to the release, as speech that begins with the press.
struct Voice {
    std::string sink;
    std::filesystem::path tone;

    static Voice into(const std::string& sink, const std::filesystem::path& folder) {
        Voice voice{sink, folder / "tone.wav"};
        EXPECT_TRUE(test::command_works("sox -n -r 16000 -c 1 '" + voice.tone.string() + "' synth 10 sine 440 vol 0.3"));
        return voice;
    }
};

// Hotkey taps as a user makes them: short holds, some started right after the
// previous stop.
struct Tap {
    std::chrono::milliseconds hold;
    std::chrono::milliseconds pause;  // before the next start
    double min_seconds;               // of audio the recording must hold
    double min_heard = 0.0;           // of it in which a tone playing is heard
};

double seconds_of(const Recording& recording) { return static_cast<double>(recording.frames()) / 16000.0; }
double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every start and stop returns at once, and no recording holds more than its
// own tap lasted.
void tap_and_check(AudioRecorder& recorder, const std::vector<Tap>& taps, const std::optional<Voice>& voice = {}) {
    int n = 0;
    for (const Tap& tap : taps) {
        ++n;
        const auto before_start = Clock::now();
        recorder.start_recording();
        const auto start_took = Clock::now() - before_start;
        std::optional<BackgroundProcess> speaking;
        if (voice) speaking.emplace(std::vector<std::string>{"paplay", "--latency-msec=30", "-d", voice->sink, voice->tone.string()});
        std::this_thread::sleep_for(tap.hold);
        const auto before_stop = Clock::now();
        const Recording recording = recorder.stop_recording();
        const auto stop_took = Clock::now() - before_stop;
        speaking.reset();
        const double hold = std::chrono::duration<double>(tap.hold).count();
        EXPECT_LT(start_took, 150ms) << "tap " << n << ": start took " << ms_of(start_took) << " ms";
        EXPECT_LT(stop_took, 150ms) << "tap " << n << ": stop took " << ms_of(stop_took) << " ms";
        EXPECT_GE(seconds_of(recording), tap.min_seconds) << "tap " << n << " of " << hold << " s";
        EXPECT_LE(seconds_of(recording), hold + 0.15) << "tap " << n << " of " << hold << " s";
        EXPECT_GE(seconds_heard(recording), tap.min_heard) << "tap " << n << " of " << hold << " s";
        std::this_thread::sleep_for(tap.pause);
    }
}

TEST_F(DesktopAudioTest, QuickTapsStopAtOnceWithWhatTheyHeard) {
    AudioRecorder recorder(16000, 1);
    // A fresh recorder, so the first tap is also the first stream it opens.
    tap_and_check(recorder, {{300ms, 0ms, 0.15},
                             {300ms, 0ms, 0.15},
                             {300ms, 400ms, 0.15},
                             {100ms, 0ms, 0.0},
                             {300ms, 0ms, 0.15},
                             {800ms, 0ms, 0.5}});
}

// Dictations as they follow each other: the next press comes 0.3 s after
// the previous release (or its paste), or a short tap right after; each
// recording keeps all of its audio, the tap its 0.2 s (for the silence gate
// to refuse, not an empty recording).
TEST_F(DesktopAudioTest, BackToBackDictationsKeepAllTheirAudio) {
    const Voice voice = Voice::into("vsink", m_tmp.path());
    {
        AudioRecorder recorder(16000, 1);
        tap_and_check(recorder,
                      {{2000ms, 300ms, 1.8, 1.8}, {2000ms, 0ms, 1.8, 1.8}, {200ms, 300ms, 0.15, 0.15},
                       {2000ms, 0ms, 1.8, 1.8}},
                      voice);
    }
    // Right after the kept stream has closed, a new one opens just as fast.
    ASSERT_TRUE(test::wait_until_not_recording(::getpid()));
    AudioRecorder recorder(16000, 1, nullptr, StreamReuse{.linger = 300ms});
    tap_and_check(recorder, {{500ms, 0ms, 0.4, 0.4}}, voice);
    ASSERT_TRUE(test::wait_until_not_recording(::getpid())) << "the stream outlived its linger";
    tap_and_check(recorder, {{2000ms, 0ms, 1.8, 1.8}}, voice);
}

// Between two recordings the kept stream hears a sound: the level stays 0,
// the uploader gets nothing, and the next recording holds none of it.
void expect_nothing_between(AudioRecorder& recorder, const std::string& sink, const std::filesystem::path& beep) {
    recorder.start_recording();
    std::this_thread::sleep_for(500ms);
    recorder.stop_recording();
    const std::vector<int> kept = test::source_outputs_of(::getpid());
    ASSERT_EQ(kept.size(), 1u) << "the stream was not kept";

    FrameCounter between;
    recorder.set_streaming_uploader(&between);
    float loudest_level = 0.0f;
    {
        BackgroundProcess player({"paplay", "--latency-msec=30", "-d", sink, beep.string()});
        std::atomic<bool> finished{false};
        std::thread waiter([&] {
            player.wait();
            finished.store(true);
        });
        while (!finished.load()) {
            loudest_level = std::max(loudest_level, recorder.get_level());
            std::this_thread::sleep_for(10ms);
        }
        waiter.join();
    }
    std::this_thread::sleep_for(100ms);  // the stream's latency is a few tens of ms
    EXPECT_EQ(between.frames.load(), 0u) << "blocks between recordings reached the uploader";
    EXPECT_EQ(loudest_level, 0.0f);

    recorder.start_recording();
    std::this_thread::sleep_for(800ms);
    const Recording next = recorder.stop_recording();
    recorder.set_streaming_uploader(nullptr);
    EXPECT_EQ(test::source_outputs_of(::getpid()), kept) << "the next recording did not use the kept stream";
    EXPECT_GT(seconds_of(next), 0.6);
    EXPECT_EQ(seconds_heard(next), 0.0) << "the sound between the recordings is in the next one";
    EXPECT_GT(between.frames.load(), 0u) << "the uploader heard nothing of the next recording";
}

TEST_F(DesktopAudioTest, SoundBetweenRecordingsIsNeverRecorded) {
    const auto beep = m_tmp / "beep.wav";
    ASSERT_TRUE(test::command_works("sox -n -r 16000 -c 1 '" + beep.string() + "' synth 0.5 sine 660 vol 0.5"));
    AudioRecorder recorder(16000, 1);
    expect_nothing_between(recorder, "vsink", beep);
}

// The kept stream is ended by the sound server (the device went away): the
// next start opens a new one and records at once; when there is no device to
// open any more, the start fails as it would without a kept stream.
TEST_F(DesktopAudioTest, KeptStreamThatTheServerEndedIsOpenedAgain) {
    if (!test::command_works("command -v pacmd")) GTEST_SKIP() << "pacmd is not installed";
    const Voice voice = Voice::into("vsink", m_tmp.path());
    test::LogCapture log("audio.recorder");
    AudioRecorder recorder(16000, 1);
    int ended = -1;
    const auto end_kept_stream = [&ended] {
        const std::vector<int> kept = test::source_outputs_of(::getpid());
        ASSERT_EQ(kept.size(), 1u) << "the stream was not kept";
        ended = kept[0];
        ASSERT_TRUE(test::command_works("pacmd kill-source-output " + std::to_string(ended)));
        ASSERT_TRUE(test::wait_until_not_recording(::getpid()));
    };
    tap_and_check(recorder, {{500ms, 0ms, 0.4, 0.4}}, voice);
    ASSERT_NO_FATAL_FAILURE(end_kept_stream());
    tap_and_check(recorder, {{1000ms, 0ms, 0.9, 0.9}}, voice);
    const std::vector<int> reopened = test::source_outputs_of(::getpid());
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_NE(reopened[0], ended);

    ASSERT_NO_FATAL_FAILURE(end_kept_stream());
    {
        test::ScopedEnv missing("PULSE_SOURCE", "murmo_no_such_microphone");
        EXPECT_THROW(recorder.start_recording(), std::runtime_error);
        EXPECT_FALSE(recorder.is_recording());
        EXPECT_TRUE(log.any_starts_with("ERROR Error starting recording: ")) << ::testing::PrintToString(log.lines());
    }
    tap_and_check(recorder, {{500ms, 0ms, 0.4, 0.4}}, voice);
}

// A microphone that delivers its first block only a second or two after a
// stream opens: the monitor of a null sink nobody else listens to renders
// in 2 s blocks while idle, and a new listener waits out the block in
// progress. Only this process's streams record from it.
class LateMicrophoneTest : public DesktopAudioTest {
protected:
    void SetUp() override {
        DesktopAudioTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_modules.push_back(load_module("module-null-sink sink_name=late_sink"));
        m_modules.push_back(load_module("module-remap-source master=late_sink.monitor source_name=late_mic channels=1"));
        for (const int module : m_modules) ASSERT_GE(module, 0) << "pactl load-module failed";
        m_previous_source = platform::get_env("PULSE_SOURCE");
        ASSERT_TRUE(platform::set_env("PULSE_SOURCE", "late_mic"));
    }
    void TearDown() override {
        if (m_previous_source) {
            platform::set_env("PULSE_SOURCE", *m_previous_source);
        } else {
            platform::unset_env("PULSE_SOURCE");
        }
        for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) {
            if (*it >= 0) test::command_works("pactl unload-module " + std::to_string(*it));
        }
    }

    static int load_module(const std::string& arguments) {
        int status = -1;
        const std::string out = test::run_command("pactl load-module " + arguments + " 2>/dev/null", &status);
        if (status != 0) return -1;
        try {
            return std::stoi(out);
        } catch (const std::exception&) {
            return -1;
        }
    }

    std::vector<int> m_modules;
    std::optional<std::string> m_previous_source;
};

TEST_F(LateMicrophoneTest, TapsNeverWaitForTheMicrophoneNorTakeAnotherTapsBlocks) {
    AudioRecorder recorder(16000, 1);
    tap_and_check(recorder, {{300ms, 700ms, 0.0},
                             {300ms, 0ms, 0.0},
                             {100ms, 0ms, 0.0},
                             {800ms, 0ms, 0.0},
                             {300ms, 300ms, 0.0}});
    // Once it delivers, it is heard.
    tap_and_check(recorder, {{3000ms, 0ms, 0.5}});
}

// Where a new stream loses its first one or two seconds, a dictation that
// follows another keeps all of its audio, and a tap right after one its
// 0.2 s: they record from the stream kept open. (The very first recording
// waits for the microphone.)
TEST_F(LateMicrophoneTest, BackToBackDictationsKeepAllTheirAudio) {
    AudioRecorder recorder(16000, 1);
    tap_and_check(recorder,
                  {{2000ms, 300ms, 0.0}, {2000ms, 0ms, 1.8, 1.8}, {200ms, 2000ms, 0.15, 0.15}, {2000ms, 0ms, 1.8, 1.8}},
                  Voice::into("late_sink", m_tmp.path()));
}

TEST_F(LateMicrophoneTest, SoundBetweenRecordingsIsNeverRecorded) {
    const auto beep = m_tmp / "beep.wav";
    ASSERT_TRUE(test::command_works("sox -n -r 16000 -c 1 '" + beep.string() + "' synth 0.5 sine 660 vol 0.5"));
    AudioRecorder recorder(16000, 1);
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));  // past the microphone's first block
    recorder.stop_recording();
    expect_nothing_between(recorder, "late_sink", beep);
}

TEST_F(DesktopAudioTest, CueFileReturnsAtOnceAndIsHeard) {
    AudioRecorder recorder;
    SoundCues cues(MURMO_SOUNDS_DIR);
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));
    const auto before = Clock::now();
    cues.play_start();
    const auto took = Clock::now() - before;
    std::this_thread::sleep_for(700ms);
    const Recording recording = recorder.stop_recording();
    // Generous: the call only hands the sound to the server's thread.
    EXPECT_LT(took, 200ms);
    EXPECT_GT(loudness(recording).peak, 0.05);
}

TEST_F(DesktopAudioTest, MissingCueFileSoundsTheToneWithoutBlocking) {
    AudioRecorder recorder;
    SoundCues cues(m_tmp.path());
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));
    const auto before = Clock::now();
    cues.play_error();
    const auto took = Clock::now() - before;
    std::this_thread::sleep_for(600ms);
    const Recording recording = recorder.stop_recording();
    EXPECT_LT(took, 100ms);  // a 120 ms tone, played in the background
    EXPECT_GT(loudness(recording).peak, 0.1);
    EXPECT_NEAR(dominant_frequency(recording, 16000), 330.0, 330.0 * 0.1);
}

TEST_F(DesktopAudioTest, NewSoundCutsThePreviousOne) {
    const auto long_tone = m_tmp / "long.wav";
    ASSERT_TRUE(test::command_works("sox -n -r 44100 -c 2 '" + long_tone.string() + "' synth 5 sine 440 vol 0.2"));
    auto output = platform::make_sound_output();
    output->play_file(long_tone);
    ASSERT_TRUE(test::wait_for_sink_input(::getpid())) << "the long sound never reached the server";
    output->play_tone(880, 50);
    // The short tone is over well within this, the long sound was cut.
    const auto until = Clock::now() + 2s;
    while (test::sink_input_of(::getpid()) && Clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(test::sink_input_of(::getpid()));
}

TEST_F(DesktopAudioTest, BrokenCueFileFallsBackToTheTone) {
    test::write_file(m_tmp / "stop.wav", "RIFF....WAVEjunk");
    auto output = platform::make_sound_output();
    EXPECT_THROW(output->play_file(m_tmp / "stop.wav"), std::runtime_error);
    SoundCues cues(m_tmp.path());
    AudioRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(start_hearing(recorder));
    cues.play_stop();
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(dominant_frequency(recorder.stop_recording(), 16000), 800.0, 80.0);
}

class DuckingTest : public DesktopAudioTest {
protected:
    void SetUp() override {
        DesktopAudioTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_music_file = m_tmp / "music.wav";
        ASSERT_TRUE(test::command_works("sox -n -r 44100 -c 2 '" + m_music_file.string() + "' synth 30 sine 220 vol 0.05"));
    }
    std::filesystem::path m_music_file;
};

TEST_F(DuckingTest, OtherProgramIsSilencedAndGetsItsExactVolumeBack) {
    BackgroundProcess music({"paplay", "-d", "vsink", m_music_file.string()});
    auto input = test::wait_for_sink_input(music.pid());
    ASSERT_TRUE(input) << "paplay never started playing";
    // Uneven channels, so a restore through one scalar would show.
    ASSERT_TRUE(test::command_works("pactl set-sink-input-volume " + std::to_string(input->index) + " 41234 52345"));
    ASSERT_EQ(test::sink_input_of(music.pid())->volume, (std::vector<long>{41234, 52345}));

    // Our own sound stays as it is.
    auto own = platform::make_sound_output();
    own->play_file(m_music_file);
    const auto own_before = test::wait_for_sink_input(::getpid());
    ASSERT_TRUE(own_before);

    SystemAudioDucker ducker(0.0);
    ducker.duck();
    EXPECT_EQ(test::sink_input_of(music.pid())->volume, (std::vector<long>{0, 0}));
    EXPECT_EQ(test::sink_input_of(::getpid())->volume, own_before->volume);
    ducker.restore();
    EXPECT_EQ(test::sink_input_of(music.pid())->volume, (std::vector<long>{41234, 52345}));
    EXPECT_FALSE(ducker.is_ducked());
}

TEST_F(DuckingTest, DuckLevelIsTheStreamsShareOfFullVolume) {
    BackgroundProcess music({"paplay", "-d", "vsink", m_music_file.string()});
    ASSERT_TRUE(test::wait_for_sink_input(music.pid()));
    SystemAudioDucker ducker(0.25);
    ducker.duck();
    EXPECT_EQ(test::sink_input_of(music.pid())->volume, (std::vector<long>{16384, 16384}));
    ducker.restore();
    EXPECT_EQ(test::sink_input_of(music.pid())->volume, (std::vector<long>{65536, 65536}));
}

TEST_F(DuckingTest, MasterVolumeOfTheDefaultSinkIsReadAndRestoredExactly) {
    ASSERT_TRUE(test::command_works("pactl set-sink-volume vsink 30001 40002"));
    auto api = platform::make_audio_volume_api();
    const platform::MasterVolume master = api->get_master_volume();
    EXPECT_EQ(master.device, "vsink");
    ASSERT_EQ(master.volume.size(), 2u);
    api->set_master_volume({master.device, {0.5}});
    EXPECT_NE(test::run_command("LC_ALL=C pactl get-sink-volume vsink").find("32768 /"), std::string::npos);
    api->set_master_volume(master);
    const std::string shown = test::run_command("LC_ALL=C pactl get-sink-volume vsink");
    EXPECT_NE(shown.find("30001 /"), std::string::npos) << shown;
    EXPECT_NE(shown.find("40002 /"), std::string::npos) << shown;
    test::command_works("pactl set-sink-volume vsink 65536");
}

TEST_F(DuckingTest, NoOtherStreamsLowersNothing) {
    SystemAudioDucker ducker(0.0);
    const std::string before = test::run_command("LC_ALL=C pactl get-sink-volume vsink");
    ducker.duck();
    ducker.restore();
    EXPECT_EQ(test::run_command("LC_ALL=C pactl get-sink-volume vsink"), before);
    EXPECT_FALSE(ducker.is_ducked());
}

} // namespace
} // namespace murmo::audio
