// The recorder against a stream driven by the test.
#include "audio/audio_recorder.h"
#include "audio/lagging_audio_input.h"
#include "support/log_capture.h"
#include "fakes/fake_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace murmo::audio {
namespace {

using test::FakeAudioInput;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls for at most 5 s.
template <typename Condition>
bool eventually(Condition&& condition) {
    const auto until = Clock::now() + 5s;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Collects samples from the audio thread while a test may be reading them, hence the mutex around
// received. The throws flag is plain and read outside the lock, so set it only while no block is
// being delivered.
class CountingSink final : public AudioBlockSink {
public:
    void feed_audio(const float* samples, std::size_t frames, int channels) override {
        // Throws before storing anything, so a refused block is absent from received as a whole.
        if (throws) throw std::runtime_error("upload queue full");
        std::lock_guard lock(mutex);
        received.insert(received.end(), samples, samples + frames * static_cast<std::size_t>(channels));
    }
    bool throws = false;
    std::mutex mutex;
    std::vector<float> received;
};

class RecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAudioInput::Log> m_input = std::make_shared<FakeAudioInput::Log>();
    LogCapture m_log{"audio.recorder"};

    std::unique_ptr<AudioRecorder> make(int rate = 16000, int channels = 1, StreamReuse reuse = {}) {
        return std::make_unique<AudioRecorder>(rate, channels, std::make_unique<FakeAudioInput>(m_input), reuse);
    }
};

TEST_F(RecorderTest, JoinsBlocksInOrderAndReportsTheDuration) {
    auto recorder = make();
    EXPECT_FALSE(recorder->is_recording());
    recorder->start_recording();
    EXPECT_TRUE(recorder->is_recording());
    EXPECT_EQ(m_input->sample_rate, 16000);
    EXPECT_EQ(m_input->channels, 1);
    ASSERT_TRUE(m_input->deliver(std::vector<float>(8000, 0.1f)));
    ASSERT_TRUE(m_input->deliver(std::vector<float>(16000, -0.2f)));

    const Recording recording = recorder->stop_recording();
    EXPECT_FALSE(recorder->is_recording());
    EXPECT_EQ(recording.channels, 1);
    ASSERT_EQ(recording.frames(), 24000u);
    EXPECT_EQ(recording.samples.front(), 0.1f);
    EXPECT_EQ(recording.samples[7999], 0.1f);
    EXPECT_EQ(recording.samples[8000], -0.2f);
    EXPECT_THAT(m_log.matching("INFO"),
                ElementsAre("INFO Recording started (Sample rate: 16000 Hz)", "INFO Recording stopped (1.50 seconds)"));
}

TEST_F(RecorderTest, StopWithoutBlocksAndStopTwice) {
    auto recorder = make();
    recorder->start_recording();
    EXPECT_TRUE(recorder->stop_recording().empty());
    EXPECT_TRUE(recorder->stop_recording().empty());
    EXPECT_THAT(m_log.matching("WARNING"), ElementsAre("WARNING No audio data recorded", "WARNING Not recording"));
    recorder.reset();
    EXPECT_EQ(m_input->closes, 1);
}

// The stream kept open between two recordings goes on delivering: none of
// that reaches a recording, the uploader or the level.
TEST_F(RecorderTest, EveryStartHasItsOwnQueueAndNothingBetweenIsKept) {
    auto recorder = make();
    CountingSink sink;
    recorder->set_streaming_uploader(&sink);
    recorder->start_recording();
    m_input->deliver({0.3f, 0.3f});
    EXPECT_EQ(recorder->stop_recording().frames(), 2u);
    ASSERT_TRUE(m_input->deliver({0.9f}));  // kept open, between recordings
    EXPECT_EQ(recorder->get_level(), 0.0f);
    recorder->start_recording();
    m_input->deliver({0.4f});
    const Recording second = recorder->stop_recording();
    EXPECT_EQ(second.samples, (std::vector<float>{0.4f}));
    ASSERT_TRUE(m_input->deliver({0.8f}));
    recorder->set_streaming_uploader(nullptr);
    EXPECT_EQ(sink.received, (std::vector<float>{0.3f, 0.3f, 0.4f}));
    EXPECT_EQ(m_input->opens, 1);
    EXPECT_EQ(m_input->closes, 0);
}

// The stream stays open for the linger after a stop, then closes by itself;
// the next start opens a new one.
TEST_F(RecorderTest, KeptStreamClosesWhenTheLingerEnds) {
    for (const auto linger : {0ms, 150ms}) {
        m_input = std::make_shared<FakeAudioInput::Log>();
        auto recorder = make(16000, 1, StreamReuse{.linger = linger});
        recorder->start_recording();
        m_input->deliver({0.1f});
        const auto stopped = Clock::now();
        recorder->stop_recording();
        if (linger > 0ms) {
            EXPECT_TRUE(m_input->is_open()) << "closed right at the stop";
        }
        ASSERT_TRUE(eventually([&] { return !m_input->is_open(); })) << linger.count() << " ms";
        EXPECT_GE(Clock::now() - stopped, linger);
        EXPECT_EQ(m_input->closes, 1);

        recorder->start_recording();
        EXPECT_EQ(m_input->opens, 2);
        m_input->deliver({0.2f});
        EXPECT_EQ(recorder->stop_recording().samples, (std::vector<float>{0.2f}));
    }
}

// A start during the linger takes the stream for good: the end of that
// linger does not close it under the recording.
TEST_F(RecorderTest, RecordingOnTheKeptStreamOutlivesTheLinger) {
    auto recorder = make(16000, 1, StreamReuse{.linger = 50ms});
    recorder->start_recording();
    recorder->stop_recording();
    recorder->start_recording();
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(m_input->deliver({0.6f}));
    EXPECT_EQ(recorder->stop_recording().samples, (std::vector<float>{0.6f}));
    EXPECT_EQ(m_input->opens, 1);
}

// Starts that come as the linger ends: whether the kept stream closes first
// or is taken first, the recording gets a stream that delivers into it.
TEST_F(RecorderTest, StartsAtTheEndOfTheLingerAlwaysGetTheirBlocks) {
    auto recorder = make(16000, 1, StreamReuse{.linger = 2ms});
    CountingSink sink;
    recorder->set_streaming_uploader(&sink);
    for (int i = 0; i < 300; ++i) {
        recorder->start_recording();
        const float sample = static_cast<float>(i);
        // Normally the first block lands; should the start have been left to
        // the worker, the blocks land once it has opened.
        ASSERT_TRUE(eventually([&] {
            m_input->deliver({sample});
            std::lock_guard lock(sink.mutex);
            return !sink.received.empty();
        })) << "start " << i << " never got a block";
        const Recording recording = recorder->stop_recording();
        ASSERT_FALSE(recording.empty());
        for (const float s : recording.samples) ASSERT_EQ(s, sample) << "start " << i;
        {
            std::lock_guard lock(sink.mutex);
            EXPECT_EQ(sink.received, recording.samples) << "start " << i;
            sink.received.clear();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 7)));
    }
    recorder->set_streaming_uploader(nullptr);
    EXPECT_GT(m_input->opens, 1);    // some lingers did end between the starts
    EXPECT_LT(m_input->opens, 300);  // and some starts took the kept stream
}

// A second start is ignored with a warning. Opening again would leave two streams, and a new queue
// would lose the first two samples.
TEST_F(RecorderTest, StartWhileRecordingKeepsTheStreamAndItsQueue) {
    auto recorder = make();
    recorder->start_recording();
    m_input->deliver({0.1f, 0.2f});
    recorder->start_recording();
    m_input->deliver({0.3f});
    EXPECT_EQ(m_input->opens, 1);
    EXPECT_THAT(m_log.matching("WARNING"), ElementsAre("WARNING Already recording"));
    EXPECT_EQ(recorder->stop_recording().samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

// With no close pending, the open happens within start_recording(), so its error reaches the
// caller. The recording state must be taken back as well, or the retry would be turned away as
// "Already recording".
TEST_F(RecorderTest, FailedStartIsLoggedRaisedAndCanBeRetried) {
    auto recorder = make();
    m_input->fail_open = "No default input device";
    EXPECT_THROW(recorder->start_recording(), std::runtime_error);
    EXPECT_FALSE(recorder->is_recording());
    EXPECT_THAT(m_log.matching("ERROR"), ElementsAre("ERROR Error starting recording: No default input device"));
    EXPECT_TRUE(recorder->stop_recording().empty());  // "Not recording"

    m_input->fail_open.reset();
    recorder->start_recording();
    EXPECT_TRUE(recorder->is_recording());
    m_input->deliver({0.5f});
    EXPECT_EQ(recorder->stop_recording().frames(), 1u);
}

TEST_F(RecorderTest, LevelIsTwiceTheRmsOfTheLatestBlockClamped) {
    auto recorder = make();
    EXPECT_EQ(recorder->get_level(), 0.0f);
    recorder->start_recording();
    const struct {
        std::vector<float> block;
        float level;
    } cases[] = {
        {std::vector<float>(512, 0.0f), 0.0f},
        {{0.1f, -0.1f, 0.1f, -0.1f}, 0.2f},
        {{0.3f, 0.4f}, 2.0f * std::sqrt(0.125f)},
        {{0.6f, -0.6f}, 1.0f},  // rms 0.6: clamped
        {{1.0f, std::numeric_limits<float>::quiet_NaN()}, 0.0f},
        {{std::numeric_limits<float>::infinity()}, 0.0f},
    };
    for (const auto& c : cases) {
        m_input->deliver(c.block);
        EXPECT_NEAR(recorder->get_level(), c.level, 1e-6) << c.block.size() << " samples";
    }
    m_input->deliver({0.25f});
    m_input->deliver({});  // an empty block leaves the level alone
    EXPECT_NEAR(recorder->get_level(), 0.5f, 1e-6);
    recorder->stop_recording();
    EXPECT_EQ(recorder->get_level(), 0.0f);
    ASSERT_TRUE(m_input->deliver({0.5f}));  // the kept stream, between recordings
    EXPECT_EQ(recorder->get_level(), 0.0f);
}

// The callback only notes the status flags; the next get_level() on the owner's thread writes the
// warning. Logging may block, which a real-time audio callback cannot afford.
TEST_F(RecorderTest, StereoFramesAndStatusFlagsAreReportedOffTheAudioThread) {
    auto recorder = make(48000, 2);
    recorder->start_recording();
    EXPECT_EQ(m_input->channels, 2);
    m_input->deliver({0.1f, 0.2f, 0.3f, 0.4f}, 2 /* input overflow */);
    EXPECT_TRUE(m_log.matching("WARNING").empty());  // nothing logged inside the callback
    recorder->get_level();
    EXPECT_THAT(m_log.matching("WARNING"), ElementsAre("WARNING Audio status: input overflow"));
    const Recording recording = recorder->stop_recording();
    EXPECT_EQ(recording.channels, 2);
    // Four interleaved samples in two channels make two frames.
    EXPECT_EQ(recording.frames(), 2u);
}

// Devices with no input channels are filtered out, while the others keep the index the input gave
// them: 1 and 3, not their positions 0 and 1 in the result.
TEST_F(RecorderTest, DevicesWithoutInputsAreLeftOut) {
    m_input->devices = {{0, "HDMI", 0}, {1, "Microfone USB", 1}, {2, "Monitor", 0}, {3, "pulse", 32}};
    auto recorder = make();
    const auto devices = recorder->get_available_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].index, 1);
    EXPECT_EQ(devices[0].name, "Microfone USB");
    EXPECT_EQ(devices[1].index, 3);
    EXPECT_EQ(devices[1].channels, 32);
    EXPECT_TRUE(recorder->is_microphone_available());

    m_input->devices = {{0, "HDMI", 0}};
    EXPECT_FALSE(recorder->is_microphone_available());
    // Having no microphone is an ordinary answer and logs no error. A listing that fails also
    // answers false, but with an error line and without throwing.
    EXPECT_TRUE(m_log.matching("ERROR").empty());

    m_input->fail_list = "host API gone";
    EXPECT_FALSE(recorder->is_microphone_available());
    EXPECT_THAT(m_log.matching("ERROR"), ElementsAre("ERROR Error checking microphone: host API gone"));
}

// An input that names a default device (or none) and does nothing else.
class DefaultNamingInput final : public AudioInput {
public:
    explicit DefaultNamingInput(std::optional<int> index) : m_index(index) {}
    void open(int, int, BlockCallback) override {}
    void close() override {}
    std::vector<AudioDevice> list_devices() override { return {}; }
    std::optional<int> default_input_index() override { return m_index; }

private:
    std::optional<int> m_index;
};

TEST_F(RecorderTest, DefaultInputDeviceIsTheInputsOwnAnswer) {
    EXPECT_EQ(make()->default_input_device(), std::nullopt);  // an input that cannot tell
    // Index 0 is a valid device and must stay distinct from no answer, so the optional has to be
    // passed on as it is and not tested for a nonzero number.
    for (const std::optional<int> index : {std::optional<int>(3), std::optional<int>(0), std::optional<int>()}) {
        AudioRecorder recorder(16000, 1, std::make_unique<DefaultNamingInput>(index));
        EXPECT_EQ(recorder.default_input_device(), index);
    }
}

// The constructor itself refuses a zero rate or channel count, so the error appears before any
// stream is opened.
TEST(RecorderArgumentsTest, RefusesImpossibleFormats) {
    auto log = std::make_shared<FakeAudioInput::Log>();
    EXPECT_THROW(AudioRecorder(0, 1, std::make_unique<FakeAudioInput>(log)), std::invalid_argument);
    EXPECT_THROW(AudioRecorder(16000, 0, std::make_unique<FakeAudioInput>(log)), std::invalid_argument);
}

// An exception from the uploader must not leave the audio callback or cost the recording a block.
// 0.3 is recorded though the sink refused it, and 0.4 reaches the sink, so one failure does not
// detach it. 0.5 comes after the detach and is only recorded.
TEST_F(RecorderTest, AttachedUploaderGetsEveryBlockAndCannotStopTheRecording) {
    auto recorder = make();
    CountingSink sink;
    recorder->set_streaming_uploader(&sink);
    recorder->start_recording();
    m_input->deliver({0.1f, 0.2f});
    sink.throws = true;
    m_input->deliver({0.3f});
    sink.throws = false;
    m_input->deliver({0.4f});
    recorder->set_streaming_uploader(nullptr);
    m_input->deliver({0.5f});
    EXPECT_EQ(sink.received, (std::vector<float>{0.1f, 0.2f, 0.4f}));
    EXPECT_EQ(recorder->stop_recording().samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
}

// Detaching while the audio thread is inside feed_audio must wait for it:
// the uploader is destroyed right after.
class SlowSink final : public AudioBlockSink {
public:
    // Announces that the callback is inside, then stays for 200 ms, which gives the test time to
    // detach in the middle of the call. finished is set last, so it is true only once the wait is
    // over.
    void feed_audio(const float*, std::size_t, int) override {
        inside.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        inside.store(false);
        finished.store(true);
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
};

// Detaching starts only after the callback has been seen inside the sink. If
// set_streaming_uploader(nullptr) returned without waiting, finished would still be false.
TEST_F(RecorderTest, DetachWaitsForTheCallbackThatUsesTheUploader) {
    auto recorder = make();
    auto sink = std::make_unique<SlowSink>();
    recorder->set_streaming_uploader(sink.get());
    recorder->start_recording();
    std::thread audio_thread([&] { m_input->deliver({0.1f}); });
    while (!sink->inside.load()) std::this_thread::yield();
    recorder->set_streaming_uploader(nullptr);
    EXPECT_TRUE(sink->finished.load());
    sink.reset();  // ASan reports a use after free should the callback still run
    audio_thread.join();
    recorder->stop_recording();
}

// Polling the level and swapping the uploader compete with the callback on purpose. Neither may
// cost the recording a sample: 2000 blocks of 160 must all arrive, 320000 frames.
TEST_F(RecorderTest, ManyBlocksFromAnotherThreadWhileTheOwnerPollsTheLevel) {
    auto recorder = make();
    CountingSink sink;
    recorder->set_streaming_uploader(&sink);
    recorder->start_recording();
    std::atomic<bool> done{false};
    std::thread audio_thread([&] {
        for (int i = 0; i < 2000; ++i) m_input->deliver(std::vector<float>(160, 0.25f));
        done.store(true);
    });
    int toggles = 0;
    while (!done.load()) {
        EXPECT_LE(recorder->get_level(), 1.0f);
        // Odd turns detach the sink and even turns attach it again.
        recorder->set_streaming_uploader((++toggles % 2) ? nullptr : &sink);
    }
    audio_thread.join();
    // The loop may end with the sink attached. As a later local, the sink is destroyed before the
    // recorder, so the pointer must be taken back first.
    recorder->set_streaming_uploader(nullptr);
    EXPECT_EQ(recorder->stop_recording().frames(), 2000u * 160u);
}

// Streams that take their time to close, and go on delivering meanwhile.
// Unless a test says otherwise, the recorder closes the stream right after
// each stop, so that the next start meets the close still going on.
class LaggingInputTest : public ::testing::Test {
protected:
    std::shared_ptr<test::LaggingAudioInput::Log> m_input = std::make_shared<test::LaggingAudioInput::Log>();
    LogCapture m_log{"audio.recorder"};
    std::unique_ptr<AudioRecorder> m_recorder = make(StreamReuse{.linger = 0ms});

    std::unique_ptr<AudioRecorder> make(StreamReuse reuse) {
        return std::make_unique<AudioRecorder>(16000, 1, std::make_unique<test::LaggingAudioInput>(m_input), reuse);
    }

    template <typename Call>
    static Clock::duration timed(Call&& call) {
        // A steady clock cannot jump when the system time is changed, so the difference is real
        // elapsed time.
        const auto before = Clock::now();
        call();
        return Clock::now() - before;
    }
};

// Generous: the calls themselves take microseconds, a close a second.
constexpr auto kPrompt = std::chrono::milliseconds(150);
// A start that comes before the close has begun takes the stream instead.
constexpr auto kCloseBegins = std::chrono::milliseconds(5000);

TEST_F(LaggingInputTest, SlowCloseHoldsNeitherTheStopNorTheNextStart) {
    m_input->hold_closes = true;
    m_recorder->start_recording();
    ASSERT_TRUE(m_input->deliver(0, {0.1f, 0.2f}));
    Recording first;
    EXPECT_LT(timed([&] { first = m_recorder->stop_recording(); }), kPrompt);
    EXPECT_EQ(first.samples, (std::vector<float>{0.1f, 0.2f}));
    ASSERT_TRUE(m_input->wait_for_event("close 1 begins", kCloseBegins));

    EXPECT_LT(timed([&] { m_recorder->start_recording(); }), kPrompt);
    EXPECT_TRUE(m_recorder->is_recording());
    EXPECT_TRUE(m_input->deliver(0, {0.9f}));  // the old stream, not closed yet: dropped
    m_input->release();
    ASSERT_TRUE(m_input->wait_for_streams(2, std::chrono::seconds(5)));
    EXPECT_FALSE(m_input->deliver(0, {0.9f}));
    ASSERT_TRUE(m_input->deliver(1, {0.4f}));
    EXPECT_EQ(m_recorder->stop_recording().samples, (std::vector<float>{0.4f}));
    EXPECT_EQ(first.samples, (std::vector<float>{0.1f, 0.2f}));

    m_recorder.reset();
    EXPECT_THAT(m_input->events_so_far(), ElementsAre("open 1", "close 1 begins", "close 1 ends", "open 2",
                                                     "close 2 begins", "close 2 ends"));
    EXPECT_THAT(m_log.matching("INFO"),
                ElementsAre("INFO Recording started (Sample rate: 16000 Hz)", "INFO Recording stopped (0.00 seconds)",
                            "INFO Recording started (Sample rate: 16000 Hz)", "INFO Recording stopped (0.00 seconds)"));
}

TEST_F(LaggingInputTest, OpenLeftToTheWorkerThatFailsIsLoggedAndRecordsNothing) {
    m_input->hold_closes = true;
    m_recorder->start_recording();
    m_recorder->stop_recording();
    ASSERT_TRUE(m_input->wait_for_event("close 1 begins", kCloseBegins));
    m_input->fail_open = "device unplugged";
    EXPECT_NO_THROW(m_recorder->start_recording());  // the close is still going on
    m_input->release();
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (m_log.matching("ERROR").empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THAT(m_log.matching("ERROR"), ElementsAre("ERROR Error starting recording: device unplugged"));
    EXPECT_TRUE(m_recorder->stop_recording().empty());
    EXPECT_THAT(m_log.matching("WARNING"), ElementsAre("WARNING No audio data recorded", "WARNING No audio data recorded"));

    // And the next start opens again.
    m_input->fail_open.reset();
    m_recorder->start_recording();
    ASSERT_TRUE(m_input->wait_for_streams(2, std::chrono::seconds(5)));
    ASSERT_TRUE(m_input->deliver(1, {0.5f}));
    EXPECT_EQ(m_recorder->stop_recording().frames(), 1u);
}

// A start left to the worker whose recording is stopped before the worker
// gets to it opens nothing: the microphone does not open after the release.
TEST_F(LaggingInputTest, RecordingStoppedBeforeItsStreamOpensOpensNone) {
    m_input->hold_closes = true;
    m_recorder->start_recording();
    m_recorder->stop_recording();
    ASSERT_TRUE(m_input->wait_for_event("close 1 begins", kCloseBegins));
    m_recorder->start_recording();  // the close is still going on
    EXPECT_TRUE(m_recorder->stop_recording().empty());
    m_input->release();
    ASSERT_TRUE(m_input->wait_for_event("close 1 ends", kCloseBegins));
    // The worker's next tasks take microseconds.
    EXPECT_FALSE(m_input->wait_for_event("open 2", std::chrono::milliseconds(300)));
    EXPECT_THAT(m_input->events_so_far(), ElementsAre("open 1", "close 1 begins", "close 1 ends"));

    m_recorder->start_recording();
    ASSERT_TRUE(m_input->deliver(1, {0.7f}));
    EXPECT_EQ(m_recorder->stop_recording().samples, (std::vector<float>{0.7f}));
}

// A kept stream that no longer delivers is replaced at the next start, and
// the new recording hears the new stream only; when the new one cannot be
// opened the start fails as any other.
TEST_F(LaggingInputTest, KeptStreamThatStoppedIsReplacedAtTheNextStart) {
    const struct {
        const char* what;
        StreamReuse reuse;
        std::function<void(test::LaggingAudioInput::Log&)> stop_stream;
    } cases[] = {
        {"ended by the audio system", {}, [](auto& log) {
             std::lock_guard lock(log.mutex);
             log.stream_ended = true;
         }},
        {"silent for longer than the stall limit", {.stall_limit = 100ms},
         [](auto&) { std::this_thread::sleep_for(200ms); }},
    };
    for (const auto& c : cases) {
        m_input = std::make_shared<test::LaggingAudioInput::Log>();
        m_recorder = make(c.reuse);
        m_recorder->start_recording();
        ASSERT_TRUE(m_input->deliver(0, {0.1f}));
        m_recorder->stop_recording();
        c.stop_stream(*m_input);

        m_recorder->start_recording();
        EXPECT_FALSE(m_input->deliver(0, {0.9f})) << c.what;  // closed
        ASSERT_TRUE(m_input->deliver(1, {0.2f})) << c.what;
        EXPECT_EQ(m_recorder->stop_recording().samples, (std::vector<float>{0.2f})) << c.what;
        EXPECT_THAT(m_input->events_so_far(), ElementsAre("open 1", "close 1 begins", "close 1 ends", "open 2"))
            << c.what;

        c.stop_stream(*m_input);
        m_input->fail_open = "device unplugged";
        EXPECT_THROW(m_recorder->start_recording(), std::runtime_error) << c.what;
        EXPECT_FALSE(m_recorder->is_recording()) << c.what;
        EXPECT_TRUE(m_log.contains("ERROR Error starting recording: device unplugged")) << c.what;
        m_input->fail_open.reset();
        m_recorder->start_recording();
        ASSERT_TRUE(m_input->deliver(2, {0.3f})) << c.what;
        EXPECT_EQ(m_recorder->stop_recording().samples, (std::vector<float>{0.3f})) << c.what;
    }
}

// An audio thread delivering while the owner stops: every block is either in
// the recording, and then also with the uploader, or nowhere.
TEST_F(LaggingInputTest, BlocksRacingTheStopAreInTheRecordingOrNowhere) {
    // Each block carries its own number as its only sample, so a lost, repeated or reordered block
    // shows as a sample that differs from its index.
    CountingSink sink;
    m_recorder->set_streaming_uploader(&sink);
    m_input->hold_closes = true;  // the stream keeps running after the stop
    m_recorder->start_recording();
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::thread audio_thread([&] {
        // The count is raised after deliver() returns, so it covers only blocks whose callback has
        // finished. The loop also ends if the stream refuses a block.
        for (int i = 0; !done.load() && m_input->deliver(0, {static_cast<float>(i)}); ++i) delivered.store(i + 1);
        // Lets the waiting loops below give up should the thread end early; without it they would
        // spin forever on a count that no longer grows.
        ended.store(true);
    });
    while (delivered.load() < 200 && !ended.load()) std::this_thread::yield();
    const Recording recording = m_recorder->stop_recording();
    const int delivered_at_stop = delivered.load();
    std::vector<float> fed;
    {
        std::lock_guard lock(sink.mutex);
        // Copied right after the stop and compared after some 200 more blocks have been delivered.
        // If the copy matches the recording but the final contents do not, a late block got
        // through to the uploader.
        fed = sink.received;
    }
    while (delivered.load() < delivered_at_stop + 200 && !ended.load()) std::this_thread::yield();
    done.store(true);
    audio_thread.join();

    // The stop came only after 200 callbacks had finished, so at least that many frames must be in
    // the recording.
    ASSERT_GE(recording.frames(), 200u);
    for (std::size_t i = 0; i < recording.samples.size(); ++i) ASSERT_EQ(recording.samples[i], static_cast<float>(i));
    EXPECT_EQ(fed, recording.samples);
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.received, recording.samples) << "blocks after the stop reached the uploader";
    // Blocks delivered after the stop must not raise the level again.
    EXPECT_EQ(m_recorder->get_level(), 0.0f);
    // The recorder outlives this function and its destructor waits for the close, so the close has
    // to be let go here. The sink is a local and must be detached before it disappears.
    m_input->release();
    m_recorder->set_streaming_uploader(nullptr);
}

// The stream is still delivering into the recorder while it is destroyed,
// closing already or kept open: the destructor closes it and waits for the
// close, and ASan reports any callback that comes later.
TEST_F(LaggingInputTest, DestroyingTheRecorderWaitsForTheStreamToClose) {
    for (const auto linger : {std::chrono::milliseconds(0), std::chrono::milliseconds(kStreamLinger)}) {
        m_input = std::make_shared<test::LaggingAudioInput::Log>();
        m_recorder = make(StreamReuse{.linger = linger});
        m_input->hold_closes = true;
        m_recorder->start_recording();
        m_recorder->stop_recording();
        std::thread audio_thread([&] {
            while (m_input->deliver(0, std::vector<float>(160, 0.3f))) std::this_thread::yield();
        });
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_input->release();
        });
        const auto before = Clock::now();
        m_recorder.reset();
        // The held close is let go after 0.1 s; a kept stream's linger is not waited out.
        EXPECT_LT(Clock::now() - before, 3s);
        EXPECT_THAT(m_input->events_so_far(), ElementsAre("open 1", "close 1 begins", "close 1 ends"));
        audio_thread.join();
        releaser.join();
    }
}

// Known bits are named from the lowest up and joined by commas: 3 is 1 + 2, underflow and
// overflow. Bits without a name are kept as one hex rest, so 0x102 gives the overflow and 0x100.
TEST(StatusFlagsTest, Describe) {
    EXPECT_EQ(describe_status_flags(0), "");
    EXPECT_EQ(describe_status_flags(1), "input underflow");
    EXPECT_EQ(describe_status_flags(3), "input underflow, input overflow");
    EXPECT_EQ(describe_status_flags(0x102), "input overflow, flags 0x100");
}

} // namespace
} // namespace murmo::audio
