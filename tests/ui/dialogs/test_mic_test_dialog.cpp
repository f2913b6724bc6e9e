// The microphone test on a fake input, through the controller's microphone
// probe: the level it shows, the warnings when there is no microphone or it
// refuses to start, and that every way of ending the dialog releases the
// microphone.
#include "fakes/fake_audio.h"
#include "ui/home_fixture.h"

#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"
#include "core/services/microphone_probe.h"
#include "ui/dialogs/mic_test_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace murmo::ui {
namespace {

using test::FakeAudioInput;

// The log is the state that the test shares with each fake input made from it. Tests set it up
// before the dialog is built, feed sound through deliver, read its counters afterwards, and count
// its owners to learn whether the recorder is gone. The device's last value is 1 here; the device
// with 0 in the warning cases counts as no microphone.
std::shared_ptr<FakeAudioInput::Log> input_with_microphone() {
    auto log = std::make_shared<FakeAudioInput::Log>();
    log->devices = {audio::AudioDevice{0, "Microfone de teste", 1}};
    return log;
}

// Where the probes close their microphones; it outlives every dialog.
core::BackgroundTasks& microphone_tasks() {
    // Built at the first call and then shared by the probes of all tests here, so work from one
    // test may still run when the next begins. Tests therefore wait on their own log, not on this
    // queue.
    static core::BackgroundTasks tasks("mic test");
    return tasks;
}

// Probes whose recorders the factory makes, as the controller's do.
MicTestDialog::ProbeFactory probes_of(core::MicrophoneProbe::RecorderFactory factory) {
    // The factory is captured by value, so whatever it captured itself, such as a log, stays owned
    // for as long as the returned ProbeFactory lives. Each call makes a new probe; the recorder is
    // made only when the probe runs the factory.
    return [factory] { return std::make_unique<core::MicrophoneProbe>(factory, microphone_tasks()); };
}

// The copy of the log inside the lambda adds an owner, which matters to the tests that check
// use_count.
MicTestDialog::ProbeFactory recorder_on(const std::shared_ptr<FakeAudioInput::Log>& log) {
    return probes_of(
        [log] { return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<FakeAudioInput>(log)); });
}

// A block of `frames` samples that all have the same value.
std::vector<float> block(float value, std::size_t frames = 160) {
    // With equal samples the RMS is simply the size of the value, so the expected level can be
    // worked out by hand. The default of 160 frames is 10 ms at 16000 Hz.
    return std::vector<float>(frames, value);
}

// Shows a dialog and waits until its recording runs.
void show_and_wait_for_recording(MicTestDialog& dialog) {
    dialog.show();
    // The start finishes in the background, so the wait has to run the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.is_ready(), 5000);
    // Being ready only means that the start has ended: after a failed start the dialog is ready
    // but not recording. A failure here leaves this helper, not the test that called it.
    ASSERT_TRUE(dialog.is_recording());
}

TEST(MicTestDialog, HasItsTitleTextsBarAndCloseButton) {
    MicTestDialog dialog(nullptr, recorder_on(input_with_microphone()));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Testar microfone"));
    EXPECT_GE(dialog.minimumWidth(), 360);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("settingTitle"))->text(), QStringLiteral("Fale para testar"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("mutedLabel"))->text(),
              QStringLiteral("Verifique se o nível reage à sua voz."));
    // findChild gives null when there is no such child, so the assertion must come before the bar
    // is used.
    auto* bar = dialog.findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->height(), 10);
    EXPECT_EQ(dialog.close_button()->text(), QStringLiteral("Fechar"));
    // Nothing is opened before the dialog shows.
    EXPECT_FALSE(dialog.is_ready());
}

TEST(MicTestDialog, BarFollowsTheRecordersLevel) {
    auto log = input_with_microphone();
    MicTestDialog dialog(nullptr, recorder_on(log));
    show_and_wait_for_recording(dialog);
    // One show opens one stream, with the rate and channel count that recorder_on gave the
    // recorder.
    EXPECT_EQ(log->opens, 1);
    EXPECT_EQ(log->sample_rate, 16000);
    EXPECT_EQ(log->channels, 1);
    EXPECT_TRUE(dialog.level_timer_active());

    // The level is twice the RMS: 0.25 gives 0.5, shown as 50; anything
    // louder than 0.5 is held at 100.
    const std::vector<std::pair<float, int>> levels = {{0.25f, 50}, {0.05f, 10}, {0.9f, 100}, {0.0f, 0}};
    // Each expected value differs from the one before, so the wait cannot pass on a stale level.
    // For example 0.05 gives 0.1, shown as 10, and 0.9 gives 1.8, held at 100; the last row checks
    // that the bar falls back to 0.
    for (const auto& [sample, percent] : levels) {
        ASSERT_TRUE(log->deliver(block(sample)));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.level_percent(), percent, 5000);
    }
}

TEST(MicTestDialog, EveryWayOfEndingReleasesTheMicrophone) {
    // Each ending has a name for the failure messages and an action that runs on the shown,
    // recording dialog.
    const std::vector<std::pair<const char*, std::function<void(MicTestDialog&)>>> endings = {
        {"Esc", [](MicTestDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Fechar", [](MicTestDialog& d) { QTest::mouseClick(d.close_button(), Qt::LeftButton); }},
        {"the title bar's close button", [](MicTestDialog& d) { d.close(); }},
    };
    for (const auto& [what, end] : endings) {
        auto log = input_with_microphone();
        MicTestDialog dialog(nullptr, recorder_on(log));
        show_and_wait_for_recording(dialog);
        ASSERT_TRUE(log->deliver(block(0.25f)));
        end(dialog);
        // These three checks do not wait: the dialog must be hidden, its timer stopped and its
        // recording over by the time the ending returns. Only the closing of the stream may come
        // later, in the background.
        EXPECT_FALSE(dialog.isVisible()) << what;
        EXPECT_FALSE(dialog.level_timer_active()) << what;
        EXPECT_FALSE(dialog.is_recording()) << what;
        QTRY_VERIFY_WITH_TIMEOUT(!log->is_open(), 5000);
        // Read while the dialog still exists, so the ending itself has closed the stream, and just
        // once.
        EXPECT_EQ(log->closes, 1) << what;
        // The recorder itself is gone too (only the test holds the log).
        QTRY_COMPARE_WITH_TIMEOUT(log.use_count(), 2L, 5000);
    }
}

TEST(MicTestDialog, DestroyingARunningTestReleasesTheMicrophone) {
    auto log = input_with_microphone();
    {
        // The inner scope runs the destructor while the recording is still on, with no key, click
        // or close before it.
        MicTestDialog dialog(nullptr, recorder_on(log));
        show_and_wait_for_recording(dialog);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!log->is_open(), 5000);
    // The count falls to 1 here, not to 2 as after a mere close, because the dialog and the
    // factory it was given are gone as well.
    QTRY_COMPARE_WITH_TIMEOUT(log.use_count(), 1L, 5000);
}

// Where the dialog's microphone comes from.
enum class Source { fake_input, throwing_factory, no_probe };

// One failing start: prepare changes the log before the dialog is built, source picks the factory,
// and warning is the text the message box must show.
struct WarningCase {
    const char* what;
    std::function<void(FakeAudioInput::Log&)> prepare;
    Source source;
    QString warning;
};

TEST(MicTestDialog, WarnsWhenTheMicrophoneIsMissingOrRefuses) {
    // A device list that is empty, has no inputs or cannot be read gives the "no microphone" text.
    // A microphone that is listed but cannot be started, or a missing probe, gives the "failed to
    // start" text.
    const std::vector<WarningCase> cases = {
        {"no input device", [](FakeAudioInput::Log& log) { log.devices.clear(); }, Source::fake_input,
         QStringLiteral("Nenhum microfone encontrado.")},
        {"only output devices", [](FakeAudioInput::Log& log) { log.devices = {audio::AudioDevice{0, "Alto-falante", 0}}; },
         Source::fake_input, QStringLiteral("Nenhum microfone encontrado.")},
        {"the device list fails", [](FakeAudioInput::Log& log) { log.fail_list = "no host API"; }, Source::fake_input,
         QStringLiteral("Nenhum microfone encontrado.")},
        {"the stream does not open", [](FakeAudioInput::Log& log) { log.fail_open = "device busy"; },
         Source::fake_input, QStringLiteral("Falha ao iniciar o microfone.")},
        {"the audio system does not start", [](FakeAudioInput::Log&) {}, Source::throwing_factory,
         QStringLiteral("Falha ao iniciar o microfone.")},
        {"no microphone probe was given", [](FakeAudioInput::Log&) {}, Source::no_probe,
         QStringLiteral("Falha ao iniciar o microfone.")},
    };
    for (const auto& c : cases) {
        auto log = input_with_microphone();
        c.prepare(*log);
        // Stays default-constructed for no_probe, so that the dialog is given no way to make a
        // probe.
        MicTestDialog::ProbeFactory factory;
        switch (c.source) {
        case Source::fake_input:
            factory = recorder_on(log);
            break;
        case Source::throwing_factory:
            // Throws only when the probe asks for a recorder, so the exception arises during the
            // start and has to end as a warning.
            factory = probes_of([]() -> std::unique_ptr<audio::AudioRecorder> {
                throw std::runtime_error("PortAudio could not be initialised");
            });
            break;
        case Source::no_probe:
            break;
        }
        MicTestDialog dialog(nullptr, factory);
        // Must exist before the dialog shows, because the warning comes up while the wait below
        // runs events.
        test::MessageBoxAnswerer answerer;
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.answered() == 1 && dialog.is_ready(), 5000);
        EXPECT_EQ(answerer.title(), QStringLiteral("Microfone")) << c.what;
        EXPECT_EQ(answerer.text(), c.warning) << c.what;
        EXPECT_FALSE(dialog.is_recording()) << c.what;
        EXPECT_FALSE(dialog.level_timer_active()) << c.what;
        EXPECT_EQ(dialog.level_percent(), 0) << c.what;
        EXPECT_FALSE(log->is_open()) << c.what;
        // The dialog stays open for the user to close.
        EXPECT_TRUE(dialog.isVisible()) << c.what;
    }
}

// A factory that waits for the test before it makes the recorder, as a slow
// audio system would.
struct SlowStart {
    // Guards both flags, which the factory's thread and the test's thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void wait_until_released() {
        // A unique_lock, because the wait has to give the mutex up; otherwise has_entered and
        // release would block.
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The condition covers a release that came before the wait, and wake-ups without a
        // release. The flag is never reset, so later calls pass straight through.
        changed.wait(lock, [this] { return released; });
    }
    bool has_entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(MicTestDialog, TheAudioSystemStartsOffTheMainThread) {
    auto log = input_with_microphone();
    // Shared with the factory, which may still be inside it on another thread after the dialog is
    // gone.
    auto slow = std::make_shared<SlowStart>();
    MicTestDialog dialog(nullptr, probes_of([log, slow] {
                             slow->wait_until_released();
                             return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<FakeAudioInput>(log));
                         }));
    dialog.show();
    // If the factory ran on the main thread, it would block there and this test could never reach
    // release.
    QTRY_VERIFY_WITH_TIMEOUT(slow->has_entered(), 5000);
    // The main thread goes on meanwhile.
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.is_ready());
    slow->release();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.is_recording(), 5000);
}

TEST(MicTestDialog, ADialogGoneBeforeTheStartNeverOpensTheMicrophone) {
    // Both rounds close the dialog while the factory is held; the first also destroys it before
    // the release.
    for (const bool destroy : {true, false}) {
        auto log = input_with_microphone();
        auto slow = std::make_shared<SlowStart>();
        auto dialog = std::make_unique<MicTestDialog>(nullptr, probes_of([log, slow] {
                                                          slow->wait_until_released();
                                                          return std::make_unique<audio::AudioRecorder>(
                                                              16000, 1, std::make_unique<FakeAudioInput>(log));
                                                      }));
        dialog->show();
        QTRY_VERIFY_WITH_TIMEOUT(slow->has_entered(), 5000);
        // Closed (then the start arrives) or destroyed (then it goes nowhere).
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        if (destroy) dialog.reset();
        slow->release();
        // A closed dialog still learns that the start has ended, so it becomes ready although it
        // never records.
        if (!destroy) QTRY_VERIFY_WITH_TIMEOUT(dialog->is_ready(), 5000);
        // Runs events a little longer, so that a late opening would have time to show in the log.
        QTest::qWait(50);
        // The dialog must go before the count below, since its factory holds the log too.
        if (!destroy) dialog.reset();
        // Everything is released (only the test holds the log) and no
        // stream was ever opened.
        QTRY_COMPARE_WITH_TIMEOUT(log.use_count(), 1L, 5000);
        EXPECT_EQ(log->opens, 0) << (destroy ? "destroyed" : "closed");
    }
}

} // namespace
} // namespace murmo::ui
