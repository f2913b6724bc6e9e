// The interface's microphone probe on a fake input: what its background
// steps report, the level and the sound it hears between a start and a
// stop, and that a probe let go of (before or after its step ended) leaves
// no recorder behind.
#include "core/services/microphone_probe.h"

#include "fakes/fake_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::core {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioInput;
using Readiness = MicrophoneProbe::Readiness;

// The statics build the application on the first call and keep it until the process exits.
// QCoreApplication keeps a reference to argc and uses argv throughout its life, so both are static
// too, and the name is a writable array because argv takes char*.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "microphone_probe_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Answers to background steps arrive through this thread's event loop, so waiting has to process
// events rather than just sleep. The condition is tested before the clock, so one that already
// holds returns at once, and again after the loop, so one that came true in the last pass still
// counts.
bool spin_until(const std::function<bool()>& done, int limit_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

std::shared_ptr<FakeAudioInput::Log> input_with(std::vector<audio::AudioDevice> devices) {
    auto log = std::make_shared<FakeAudioInput::Log>();
    log->devices = std::move(devices);
    return log;
}

// The factory holds its own copy of the shared pointer, and so does each fake input it makes. The
// tests below rely on this: use_count() falls back to 1 once the factory and its recorders are
// gone.
MicrophoneProbe::RecorderFactory recorder_on(const std::shared_ptr<FakeAudioInput::Log>& log) {
    return [log] { return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<FakeAudioInput>(log)); };
}

// The return type is spelled out because a body that only throws would be deduced as returning
// void, which does not fit the factory type.
MicrophoneProbe::RecorderFactory throwing_factory() {
    return []() -> std::unique_ptr<audio::AudioRecorder> { throw std::runtime_error("PortAudio: no host API"); };
}

// Turns the probe's callback interface into plain calls: each helper starts a step with m_context
// as the receiver, turns the event loop until the answer is in, and returns it.
class MicrophoneProbeTest : public testing::Test {
protected:
    MicrophoneProbeTest() { app(); }

    // A step that never answers fails the expectation without ending the test, and the caller gets
    // a default Preparation to compare against.
    MicrophoneProbe::Preparation prepare(MicrophoneProbe& probe) {
        std::optional<MicrophoneProbe::Preparation> answer;
        probe.prepare(&m_context, [&](MicrophoneProbe::Preparation preparation) { answer = preparation; });
        EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
        return answer.value_or(MicrophoneProbe::Preparation{});
    }

    MicrophoneProbe::Lookup find(MicrophoneProbe& probe) {
        std::optional<MicrophoneProbe::Lookup> answer;
        probe.find_microphone(&m_context, [&](MicrophoneProbe::Lookup lookup) { answer = lookup; });
        EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
        return answer.value_or(MicrophoneProbe::Lookup{});
    }

    // Declared first: it outlives every probe of a test.
    BackgroundTasks m_tasks{"microphone probe test"};
    // Receives the answers on the test's thread. Being declared after m_tasks, it is destroyed
    // before them.
    QObject m_context;
};

TEST_F(MicrophoneProbeTest, StepsReportWhatTheAudioSystemHas) {
    const struct {
        const char* what;
        // Takes the log so that recorder_on fits as it stands; the rows without a working recorder
        // ignore it.
        std::function<MicrophoneProbe::RecorderFactory(const std::shared_ptr<FakeAudioInput::Log>&)> factory;
        std::function<void(FakeAudioInput::Log&)> prepare;
        Readiness readiness;
        // Kept apart from readiness because the two can differ: without a factory the probe is
        // failed yet carries no error text, and a failing device list gives no_microphone, also
        // without text, while the lookup does report an error.
        bool preparation_error;
        std::optional<MicrophoneProbe::Microphone> microphone;
        bool lookup_error;
    } cases[] = {
        {"a microphone", recorder_on, [](FakeAudioInput::Log&) {}, Readiness::ready, false,
         MicrophoneProbe::Microphone{"Microfone USB"}, false},
        {"only outputs", recorder_on, [](FakeAudioInput::Log& log) { log.devices = {{0, "HDMI", 0}}; },
         Readiness::no_microphone, false, std::nullopt, false},
        {"the list fails", recorder_on, [](FakeAudioInput::Log& log) { log.fail_list = "no host API"; },
         Readiness::no_microphone, false, std::nullopt, true},
        {"the audio system does not start", [](const auto&) { return throwing_factory(); },
         [](FakeAudioInput::Log&) {}, Readiness::failed, true, std::nullopt, true},
        {"no factory", [](const auto&) { return MicrophoneProbe::RecorderFactory(); }, [](FakeAudioInput::Log&) {},
         Readiness::failed, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last number tells inputs from pure outputs: HDMI with 0 is passed over and
        // "Microfone USB" with 2 is the expected find, although it comes second. A row may then
        // change the log before any probe sees it.
        auto log = input_with({{0, "HDMI", 0}, {1, "Microfone USB", 2}});
        c.prepare(*log);
        MicrophoneProbe looking(c.factory(log), m_tasks);
        const MicrophoneProbe::Lookup lookup = find(looking);
        EXPECT_EQ(lookup.microphone, c.microphone);
        EXPECT_EQ(lookup.error.has_value(), c.lookup_error);

        // A second probe with a recorder of its own, so the result of preparing cannot depend on
        // the lookup having run first.
        MicrophoneProbe preparing(c.factory(log), m_tasks);
        const MicrophoneProbe::Preparation preparation = prepare(preparing);
        EXPECT_EQ(preparation.readiness, c.readiness);
        EXPECT_EQ(!preparation.error.empty(), c.preparation_error);
        EXPECT_EQ(log->opens, 0);  // looking opens no stream
    }
}

TEST_F(MicrophoneProbeTest, HearsBetweenStartAndStopAndKeepsNothing) {
    auto log = input_with({{0, "Microfone", 1}});
    MicrophoneProbe probe(recorder_on(log), m_tasks);
    EXPECT_THROW(probe.start(), std::logic_error);  // not prepared yet
    ASSERT_EQ(prepare(probe).readiness, Readiness::ready);

    probe.start();
    EXPECT_TRUE(probe.is_recording());
    EXPECT_EQ(log->opens, 1);
    // 0.02 is a level of 0.04, below what counts as sound; 0.25 gives 0.5.
    ASSERT_TRUE(log->deliver(std::vector<float>(160, 0.02f)));
    EXPECT_FLOAT_EQ(probe.level(), 0.04f);
    EXPECT_FALSE(probe.heard_sound());
    // Each block is 160 samples, which is 10 ms at the recorder's 16000 Hz mono.
    ASSERT_TRUE(log->deliver(std::vector<float>(160, 0.25f)));
    EXPECT_FLOAT_EQ(probe.level(), 0.5f);
    EXPECT_TRUE(probe.heard_sound());
    ASSERT_TRUE(log->deliver(std::vector<float>(160, 0.0f)));
    EXPECT_TRUE(probe.heard_sound());  // once heard, it stays heard until the next start

    probe.stop();
    EXPECT_FALSE(probe.is_recording());
    probe.stop();  // harmless when repeated
    // Starting again needs no second prepare, since the prepared recorder survives a stop. This
    // start also clears the sound heard in the previous recording.
    probe.start();
    EXPECT_FALSE(probe.heard_sound());
    probe.stop();
}

TEST_F(MicrophoneProbeTest, AProbeLetGoOfLeavesNoRecorderBehind) {
    // Destroyed while recording: the recording stops there and then, the
    // stream closes with the recorder on a thread of the tasks.
    {
        auto log = input_with({{0, "Microfone", 1}});
        {
            MicrophoneProbe probe(recorder_on(log), m_tasks);
            ASSERT_EQ(prepare(probe).readiness, Readiness::ready);
            probe.start();
            // Confirms there is an open stream to close; otherwise the checks after the probe's
            // end would prove little.
            ASSERT_TRUE(log->is_open());
        }
        // Only the test holds the input's log once the recorder is gone.
        EXPECT_TRUE(spin_until([&] { return log.use_count() == 1; }));
        EXPECT_FALSE(log->is_open());
        EXPECT_EQ(log->closes, 1);
    }
    // Destroyed while its step still makes the recorder: the step drops it,
    // and its answer goes to the context that still lives.
    {
        auto log = input_with({{0, "Microfone", 1}});
        // Holds the factory back until the probe is destroyed. Both flags are atomic because the
        // factory uses them on another thread.
        std::atomic<bool> release{false};
        std::atomic<bool> made_off_this_thread{false};
        QThread* const main_thread = QThread::currentThread();
        std::optional<MicrophoneProbe::Preparation> answer;
        {
            // The log is captured by value so the factory counts as one of its owners. The rest
            // are references to locals of the enclosing block, which therefore waits for the step
            // before it ends.
            MicrophoneProbe probe(
                [&, log] {
                    made_off_this_thread = QThread::currentThread() != main_thread;
                    while (!release) std::this_thread::sleep_for(1ms);
                    return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<FakeAudioInput>(log));
                },
                m_tasks);
            // Called directly, because the fixture's helper would wait for an answer that cannot
            // come until release is set.
            probe.prepare(&m_context, [&](MicrophoneProbe::Preparation preparation) { answer = preparation; });
        }
        // Reached only after the probe's destructor has returned. A destructor that waited for its
        // step would hang here, since the factory loops until this line runs.
        release = true;
        EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->readiness, Readiness::ready);
        EXPECT_TRUE(made_off_this_thread);
        EXPECT_TRUE(spin_until([&] { return log.use_count() == 1; }));
        EXPECT_EQ(log->opens, 0);
    }
}

TEST_F(MicrophoneProbeTest, AnswersToAContextThatIsGoneAreDropped) {
    auto log = input_with({{0, "Microfone", 1}});
    MicrophoneProbe probe(recorder_on(log), m_tasks);
    bool answered = false;
    {
        // The event loop is not turned before this object dies, so an answer posted to this thread
        // cannot run while its context still exists.
        QObject gone;
        probe.find_microphone(&gone, [&](const MicrophoneProbe::Lookup&) { answered = true; });
    }
    // The step must have ended and the loop turned once before the check means anything; earlier,
    // the flag would be false simply because no answer was due yet.
    EXPECT_TRUE(m_tasks.wait_idle(5s));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace murmo::core
