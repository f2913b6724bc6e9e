// The dictation cycle of the controller, from the hotkey to the pasted text,
// with fake desktop and audio devices and the provider's stand-in server.
#include "core/dictation/dictation_fixture.h"
#include "core/dictation/audio_gate.h"
#include "support/log_capture.h"
#include "support/settings_support.h"
#include "support/standin.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace murmo::core {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr float kVoice = test::kVoice;

// The provider directly, as in development mode.
class DictationTest : public test::DictationFixture {
protected:
    // The base class is built first, so the server is already there when its address is asked for.
    // The variables are restored before it is torn down, as derived members are destroyed earlier.
    DictationTest()
        : m_allow("MURMO_ALLOW_LOCAL_STT", "1"),
          m_key("GROQ_API_KEY", test::Standin::kGroqKey),
          m_base("GROQ_BASE_URL", m_standin.groq_base_url()) {}

    // The frequencies of the cues played so far (no sound files here: tones).
    std::vector<int> cues() {
        // The tones are copied under the lock, so the caller can compare them while more are being
        // played.
        std::lock_guard lock(m_sound->mutex);
        std::vector<int> out;
        for (const auto& tone : m_sound->tones) out.push_back(tone.frequency_hz);
        return out;
    }

    test::ScopedEnv m_allow;
    test::ScopedEnv m_key;
    test::ScopedEnv m_base;
};

// Tone frequencies in hertz, as cues() reports them. The error cue is a third one, 330, which
// error_cue_played() looks for.
constexpr int kStartCue = 1100;
constexpr int kStopCue = 800;

TEST(AudioGate, RefusesShortOrLikelySilentRecordings) {
    struct Case {
        const char* label;
        AudioMetrics metrics;
        bool refused;
    };
    // The numbers are duration, rms, peak and active ratio. The length limit is inclusive: 0.45 s
    // passes and 0.40 s does not, however loud. A low rms alone does not refuse a recording: 0.005
    // passes with a peak of 0.05, while 0.007 with a peak of 0.029 is refused.
    const Case cases[] = {
        {"loud speech of 0.40 s", {0.40, 0.2, 0.8, 0.6}, true},
        {"quiet but with a clear peak", {1.0, 0.005, 0.05, 0.10}, false},
        {"loud but hardly any active samples", {1.0, 0.02, 0.2, 0.01}, true},
        {"quiet and flat", {1.0, 0.007, 0.029, 0.5}, true},
        {"just long enough", {0.45, 0.1, 0.5, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_refused_by_gate(c.metrics), c.refused);
    }

    // Stereo is measured as the mean of its channels: these cancel out.
    audio::Recording stereo{{0.5f, -0.5f, 0.5f, -0.5f, 0.2f, 0.2f, 0.0f, 0.0f}, 2};
    // Eight samples in two channels are four frames, which last 1.0 s at a rate of 4. Their means
    // are 0, 0, 0.2 and 0, so the peak is 0.2, one frame in four is active, and the rms is the
    // root of 0.04 / 4, that is 0.1.
    const AudioMetrics m = measure_recording(stereo, 4);
    EXPECT_DOUBLE_EQ(m.duration, 1.0);
    EXPECT_NEAR(m.peak, 0.2, 1e-6);
    EXPECT_NEAR(m.active_ratio, 0.25, 1e-9);
    EXPECT_NEAR(m.rms, 0.1, 1e-6);

    // One NaN among good samples is enough to make the whole recording measure as zero, and a
    // duration of zero then fails the length limit.
    audio::Recording broken{{0.5f, std::nanf(""), 0.5f}, 1};
    const AudioMetrics zero = measure_recording(broken, 16000);
    EXPECT_EQ(zero.duration, 0.0) << "unmeasurable audio counts as nothing";
    EXPECT_TRUE(is_refused_by_gate(zero));
}

// The whole path in one go: press, speech, release, transcription, correction, history, paste. The
// other tests vary one part of it.
TEST_F(DictationTest, PushToTalkDictationIsCorrectedStoredAndPasted) {
    auto app = ready_app();
    ASSERT_EQ(to_text(app->router().mode()), "local_groq");
    ASSERT_NE(app->router().corrector(), nullptr);

    app->dictation().handle_hotkey(true);
    EXPECT_TRUE(app->dictation().is_recording());
    m_windows->active = 77;  // the user's eyes wander; the text goes where recording began
    speak(1.2);
    app->dictation().handle_hotkey(false);
    EXPECT_FALSE(app->dictation().is_recording());
    // Checked before the event loop has run again: the release itself moves the state to
    // processing, and the result can only come later.
    EXPECT_EQ(app->ui_state().state(), UiState::processing);
    finish(*app);

    // The capital letter and the full stop come from the correction. The raw transcript stays in
    // the history beside it as the original.
    const std::string text = "Isto e um teste do murmo.";
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{text});
    EXPECT_TRUE(ctrl_v_sent());
    {
        std::lock_guard lock(m_windows->mutex);
        EXPECT_EQ(m_windows->activations, std::vector<platform::NativeWindow>{42});
    }
    ASSERT_EQ(app->history()->size(), 1u);
    const auto entry = app->history()->entries().front();
    EXPECT_EQ(entry.original, "isto e um teste do murmo");
    EXPECT_EQ(entry.corrected, text);
    EXPECT_DOUBLE_EQ(entry.duration_seconds, 1.2);

    EXPECT_EQ(requests_to("transcriptions"), 1u);
    EXPECT_EQ(requests_to("chat"), 1u);
    // 1.2 s at 16000 samples per second is 19200 samples of two bytes each, so the server received
    // everything that was spoken and nothing else.
    EXPECT_EQ(m_standin.requests()[0]["file"]["wav"]["data_bytes"], 2 * 19200);

    // The idle look of the start-up first.
    EXPECT_EQ(m_bar->calls, (std::vector<std::string>{"idle", "recording", "processing", "success:0"}));
    // The state change shows processing, and the stop asks the window for it too.
    EXPECT_EQ(m_window->calls,
              (std::vector<std::string>{"recording", "processing", "processing", "text:" + text, "idle"}));
    // The success look stays up for a while and is taken down by a later event, so both the bar
    // and the state have to be waited for.
    EXPECT_TRUE(wait_until([&] { return m_bar->calls.back() == "idle"; })) << "the bar goes back to idle";
    EXPECT_TRUE(wait_until([&] { return app->ui_state().state() == UiState::idle; }));
}

// With "mute music" on, other programs are silent while the user speaks and
// get their volume back when the recording ends; meanwhile the bar and the
// window show the live level.
TEST_F(DictationTest, MuteMusicDucksWhileRecordingAndTheLevelsMove) {
    // The two channels of the music have different volumes, 0.9 and 0.7, so a restore that wrote a
    // single value to both would be noticed. The second session carries the program's own process
    // id, which is what exempts it from ducking.
    m_volume->sessions = {{"music", 999, {0.9, 0.7}}, {"murmo", m_volume->own_pid, {1.0}}};
    auto app = ready_app([](storage::Settings& s) { s.set(storage::key::mute_music, true); });
    ASSERT_TRUE(app->runtime_flags().duck_music);

    app->dictation().handle_hotkey(true);
    ASSERT_TRUE(app->dictation().is_recording());
    // After the moment a press of "ctrl+shift" waits for a shortcut.
    EXPECT_TRUE(wait_until([&] { return m_volume->volume_of("music") == platform::ChannelVolumes{0.0, 0.0}; }))
        << "ducked at the start";
    EXPECT_EQ(m_volume->volume_of("murmo"), (platform::ChannelVolumes{1.0})) << "never our own cues";
    speak(1.2);
    EXPECT_TRUE(wait_until([&] { return !m_bar->levels.empty() && m_window->levels > 0; }))
        << "the level timer feeds both views while recording";
    ASSERT_FALSE(m_bar->levels.empty());
    EXPECT_GT(*std::max_element(m_bar->levels.begin(), m_bar->levels.end()), 0.0f);

    app->dictation().handle_hotkey(false);
    // Checked before finish(), so the volume must be back as soon as the key is released and not
    // only when the transcription is done.
    EXPECT_EQ(m_volume->volume_of("music"), (platform::ChannelVolumes{0.9, 0.7})) << "restored at the stop";
    // The count is taken right after the stop and compared once the dictation is over and the
    // events have been run, so a level timer still ticking would show as a larger number.
    const std::size_t levels = m_bar->levels.size();
    finish(*app);
    EXPECT_EQ(pasted_texts().size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_bar->levels.size(), levels) << "no level once the recording has ended";
}

TEST_F(DictationTest, RefusedRecordingsReachNoProvider) {
    struct Case {
        const char* label;
        double seconds;
        float amplitude;
        const char* bar_error;
    };
    // The first two are recordings that the gate turns down; the third delivers no sample at all
    // and gets a message of its own. 0.40 s is loud enough but too short, and 1.5 s at amplitude
    // zero is long enough but silent.
    const Case cases[] = {
        {"press shorter than 0.45 s", 0.40, kVoice, "error:Nenhuma fala detectada:2000"},
        {"silent hold", 1.5, 0.0f, "error:Nenhuma fala detectada:2000"},
        {"nothing captured", 0.0, kVoice, "error:Nenhum áudio captado:2000"},
    };
    auto app = ready_app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One controller serves all the cases, so the records are emptied before each; otherwise
        // the last call or an earlier error tone could satisfy the checks of the next case.
        m_bar->calls.clear();
        m_window->calls.clear();
        {
            std::lock_guard lock(m_sound->mutex);
            m_sound->tones.clear();
        }
        dictate(*app, c.seconds, c.amplitude);
        EXPECT_EQ(m_bar->calls.back(), c.bar_error);
        // The window says why too, as long as the bar does.
        const std::string said = std::string(c.bar_error).substr(0, std::string(c.bar_error).rfind(':'));
        EXPECT_EQ(m_window->calls.back(), said);
        // A refused recording goes back to idle at once and never rests in the error state, unlike
        // a failed transcription.
        EXPECT_EQ(app->ui_state().state(), UiState::idle);
        EXPECT_TRUE(error_cue_played());
        EXPECT_TRUE(wait_until([&] { return m_bar->calls.back() == "idle"; }, milliseconds(4000)))
            << "the bar goes back to idle after 2.2 s";
        EXPECT_TRUE(wait_until([&] { return m_window->calls.back() == "idle"; }, milliseconds(4000)))
            << "and the window with it";
    }
    EXPECT_TRUE(m_standin.requests().empty());
    EXPECT_TRUE(pasted_texts().empty());
    EXPECT_EQ(app->history()->size(), 0u);
}

TEST_F(DictationTest, FailuresShowTheirTextAndTheNextDictationWorks) {
    auto app = ready_app();
    // Hits a single request: the next dictation in this test gets a transcript again.
    m_standin.add_fault({{"endpoint", "transcriptions"}, {"status", 500}, {"message", "upstream exploded"}});
    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::error);
    // The message carries both the status and the server's own words. It ends in 0 where refusals
    // before any transcription end in 2000.
    EXPECT_EQ(m_bar->calls.back(), "error:O serviço de fala falhou (500: upstream exploded).:0");
    EXPECT_EQ(m_bar->failures.back(), FailureKind::service_error);
    EXPECT_EQ(m_window->calls.back(), "error:O serviço de fala falhou (500: upstream exploded).");
    EXPECT_TRUE(error_cue_played());
    EXPECT_TRUE(pasted_texts().empty());
    EXPECT_EQ(count_in_log("| ERROR | core.app | Error during transcription"), 1u);

    // The blanks are trimmed before the length is judged, so this counts as the single character
    // that the log line below shows.
    m_standin.set_transcripts({{"default", " a "}});
    // The error state lasts for a while. Waiting for idle lets each dictation start from the same
    // place as a fresh one.
    ASSERT_TRUE(wait_until([&] { return app->ui_state().state() == UiState::idle; }, milliseconds(10000)));
    dictate(*app);
    EXPECT_EQ(m_bar->calls.back(), "error:Nenhuma fala detectada:0") << "a one-character transcript";
    EXPECT_EQ(m_bar->failures.back(), FailureKind::no_speech);
    EXPECT_EQ(count_in_log("Empty or trivial transcription: 'a'"), 1u);
    EXPECT_TRUE(pasted_texts().empty());

    m_standin.set_transcripts({{"default", "agora vai"}});
    ASSERT_TRUE(wait_until([&] { return app->ui_state().state() == UiState::idle; }, milliseconds(10000)));
    dictate(*app);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Agora vai."});
    // One entry after three dictations: neither the failed one nor the trivial one was kept.
    EXPECT_EQ(app->history()->size(), 1u);
}

TEST_F(DictationTest, ToggleModeDebouncesAndPushToTalkIgnoresStrayReleases) {
    // A press of a modifier-only hotkey may still be a shortcut until it is
    // released, so it stops the recording at its release; a hotkey with a
    // key stops it at the press.
    for (const bool modifier_only : {true, false}) {
        SCOPED_TRACE(modifier_only ? "ctrl+shift" : "ctrl+alt+g");
        // The clipboard record is shared by both rounds, and the log file too, which is why the
        // stops are compared with a count taken at the start of the round.
        m_clip->texts.clear();
        auto app = ready_app([&](storage::Settings& s) {
            s.set(storage::key::activation_mode, storage::ActivationMode::toggle);
            s.set(storage::key::hotkey, modifier_only ? "ctrl+shift" : "ctrl+alt+g");
        });
        const std::size_t stops = count_in_log("Stopping recording");
        {
            std::lock_guard lock(m_sound->mutex);
            m_sound->tones.clear();
        }
        m_clock = 1000.0;
        app->dictation().handle_hotkey(true);
        EXPECT_TRUE(app->dictation().is_recording());
        EXPECT_EQ(cues(), modifier_only ? std::vector<int>{} : std::vector<int>{kStartCue})
            << "only a press that cannot be a shortcut is announced at once";
        app->dictation().handle_hotkey(false);
        EXPECT_EQ(cues(), std::vector<int>{kStartCue}) << "a clean release announces it";
        EXPECT_TRUE(app->dictation().is_recording()) << "the release of the starting press does not stop it";
        speak(0.6);
        // The first press was accepted at 1000.0, so this one falls inside the debounce time and
        // is dropped together with its release.
        m_clock = 1000.3;
        app->dictation().handle_hotkey(true);
        app->dictation().handle_hotkey(false);
        EXPECT_TRUE(app->dictation().is_recording()) << "0.3 s after the last press: ignored";
        // Only 0.2 s after the ignored press, but 0.5 s after the accepted one. The press is
        // taken, so an ignored press must not restart the debounce time.
        m_clock = 1000.5;
        app->dictation().handle_hotkey(true);
        EXPECT_EQ(app->dictation().is_recording(), modifier_only) << "0.5 s after the accepted press";
        // This release is what stops the modifier-only recording. For the hotkey with a key the
        // recording has already stopped at the press, and the release must not start or stop
        // anything more.
        app->dictation().handle_hotkey(false);
        EXPECT_FALSE(app->dictation().is_recording());
        finish(*app);
        EXPECT_EQ(pasted_texts().size(), 1u);
        EXPECT_EQ(count_in_log("Stopping recording"), stops + 1);

        // Changed on the running controller: the mode is looked up when a hotkey event arrives, so
        // no restart is needed.
        app->settings().set(storage::key::activation_mode, storage::ActivationMode::push_to_talk);
        app->dictation().handle_hotkey(false);
        EXPECT_FALSE(app->dictation().is_recording());
        EXPECT_EQ(count_in_log("Stopping recording"), stops + 1) << "a release without a press does nothing";
        // A mode the file names outside the set never reaches the cycle: it
        // is loaded as the default.
        const std::string warning = "Invalid activation_mode 'walkie_talkie'. Resetting to default.";
        const std::size_t warnings = count_in_log(warning);
        // Written as raw text because the typed setter takes an ActivationMode and has no way to
        // express an unknown name.
        test::store_raw(app->settings(), {{"activation_mode", "walkie_talkie"}});
        EXPECT_EQ(app->settings().get(storage::key::activation_mode), storage::ActivationMode::push_to_talk);
        EXPECT_EQ(count_in_log(warning), warnings + 1);
    }
}

// Ctrl+Shift+Right with the hotkey "ctrl+shift": the recording the press
// started is dropped without a sound, a message, a request or an entry,
// whether the shortcut's key came at once or after the start was announced;
// the next dictation works as ever.
TEST_F(DictationTest, ShortcutsOfAModifierOnlyHotkeyLeaveNoTrace) {
    struct Case {
        const char* mode;
        bool after_the_announcement;
        std::vector<int> cues;
        std::vector<std::string> bar;
    };
    // Each mode is tried twice. With the quick key nothing has been shown yet, so nothing may
    // appear at all; with the late key the start cue and the recording look are already out, and
    // the bar only has to go back to idle.
    const Case cases[] = {
        {"push_to_talk", false, {}, {}},
        {"push_to_talk", true, {kStartCue}, {"recording", "idle"}},
        {"toggle", false, {}, {}},
        {"toggle", true, {kStartCue}, {"recording", "idle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.after_the_announcement ? ", late key" : ", quick key"));
        const auto mode = storage::parse_activation_mode(c.mode).value();
        auto app = ready_app([&](storage::Settings& s) { s.set(storage::key::activation_mode, mode); });
        {
            std::lock_guard lock(m_sound->mutex);
            m_sound->tones.clear();
        }
        m_bar->calls.clear();
        m_window->calls.clear();
        const std::size_t discarded = count_in_log("Recording discarded: the hotkey was part of a shortcut");
        // The history lies in the same folder for every case and grows by one each time, so only
        // the difference is compared.
        const std::size_t entries = app->history()->size();
        m_clock = 1000.0;

        app->dictation().handle_hotkey(desktop::HotkeyEvent::pressed);
        ASSERT_TRUE(app->dictation().is_recording()) << "recording from the press";
        speak(0.2);
        // Running the events until the start cue sounds puts the cancel after the announcement. In
        // the quick cases no event is run in between, so the announcement is still pending when
        // the cancel comes.
        if (c.after_the_announcement) {
            ASSERT_TRUE(wait_until([&] { return !cues().empty(); }));
        }
        app->dictation().handle_hotkey(desktop::HotkeyEvent::cancelled);
        EXPECT_FALSE(app->dictation().is_recording());
        // Sleeps past the time in which a press may still become a shortcut, then runs the events
        // once. An announcement that the cancel failed to call off would fire here and spoil the
        // lists below.
        QThread::msleep(DictationCycle::kShortcutGraceMs + 100);
        QCoreApplication::processEvents();
        EXPECT_EQ(cues(), c.cues) << "no stop or error cue";
        EXPECT_EQ(m_bar->calls, c.bar);
        EXPECT_EQ(std::count(m_window->calls.begin(), m_window->calls.end(), "processing"), 0);
        EXPECT_EQ(app->ui_state().state(), UiState::idle);
        EXPECT_EQ(count_in_log("Recording discarded: the hotkey was part of a shortcut"), discarded + 1);
        EXPECT_FALSE(app->dictation().busy());

        // A dictation right after, in the same mode.
        app->dictation().handle_hotkey(true);
        // Toggle needs a full press and release to start, and a second press to stop; at 1001.0
        // that one is well past the debounce time. The release after the branch ends the recording
        // in both modes.
        if (std::string_view(c.mode) == "toggle") {
            app->dictation().handle_hotkey(false);
            speak(1.2);
            m_clock = 1001.0;
            app->dictation().handle_hotkey(true);
        } else {
            speak(1.2);
        }
        app->dictation().handle_hotkey(false);
        finish(*app);
        EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Isto e um teste do murmo."});
        EXPECT_EQ(app->history()->size(), entries + 1) << "only the dictation is kept";
        EXPECT_EQ(requests_to("transcriptions"), 1u) << "the shortcut's audio went nowhere";
        // Exactly 1.2 s of sound again: the 0.2 s spoken during the shortcut would have added 3200
        // samples.
        EXPECT_EQ(m_standin.requests()[0]["file"]["wav"]["data_bytes"], 2 * 19200) << "nothing of it came along";
        // Emptied for the next case, which expects exactly one transcription and looks at the
        // first request in the list.
        m_standin.clear_requests();
        std::lock_guard lock(m_clip->mutex);
        m_clip->texts.clear();
    }
}

// Toggle mode: a shortcut typed while a recording is open leaves it open,
// and does not count for the debounce of the press that stops it.
TEST_F(DictationTest, AToggleRecordingOutlivesAShortcutTypedMeanwhile) {
    auto app =
        ready_app([](storage::Settings& s) { s.set(storage::key::activation_mode, storage::ActivationMode::toggle); });
    m_clock = 1000.0;
    app->dictation().handle_hotkey(true);
    app->dictation().handle_hotkey(false);
    speak(0.6);
    m_clock = 1001.0;
    app->dictation().handle_hotkey(true);
    EXPECT_TRUE(app->dictation().is_recording()) << "a press stops it only when released";
    // The cancel takes back the press alone. It must not drop the recording here, as it does when
    // the cancelled press is the one that started it.
    app->dictation().handle_hotkey(desktop::HotkeyEvent::cancelled);
    EXPECT_TRUE(app->dictation().is_recording());
    speak(0.6);
    // Just 0.1 s after the cancelled press, which would be too soon had that press counted. The
    // last accepted press is the one at 1000.0.
    m_clock = 1001.1;
    app->dictation().handle_hotkey(true);
    app->dictation().handle_hotkey(false);
    EXPECT_FALSE(app->dictation().is_recording());
    finish(*app);
    EXPECT_EQ(pasted_texts().size(), 1u);
    // Two stretches of 0.6 s make the 1.2 s, or 19200 samples, so the sound from before and after
    // the shortcut is in one recording.
    EXPECT_EQ(m_standin.requests()[0]["file"]["wav"]["data_bytes"], 2 * 19200) << "the whole recording";
    // One cue for the start and one for the stop; the cancelled press in the middle added none.
    EXPECT_EQ(cues(), (std::vector<int>{kStartCue, kStopCue}));
}

// A press that cannot record (no transcription path) says so only once it is
// known not to be a shortcut.
TEST_F(DictationTest, ARefusalIsShownOnlyForAPressThatIsNoShortcut) {
    // Overrides the value from the fixture for this test only. It must come before ready_app(),
    // since the mode is checked right after the start.
    test::ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "0");
    auto app = ready_app();
    ASSERT_EQ(to_text(app->router().mode()), "none");
    m_bar->calls.clear();
    app->dictation().handle_hotkey(true);
    app->dictation().handle_hotkey(desktop::HotkeyEvent::cancelled);
    // Outlasts the wait for a shortcut and then runs the events, so a refusal that was postponed
    // but not withdrawn would appear now.
    QThread::msleep(DictationCycle::kShortcutGraceMs + 100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_bar->calls.empty());
    app->dictation().handle_hotkey(true);
    app->dictation().handle_hotkey(false);
    // Read without running the event loop: a clean release settles that this was no shortcut, so
    // the refusal is shown on the spot and need not wait for the timer.
    EXPECT_EQ(m_bar->calls, std::vector<std::string>{"error:Configure o serviço de fala:2000"});
    EXPECT_TRUE(cues().empty()) << "a refusal without a recording has no cue";
}

TEST_F(DictationTest, OneTranscriptionAtATime) {
    auto app = ready_app();
    // A pure delay: the first request is answered normally after 1500 ms, and with a count of 1
    // the second is not slowed down. That keeps the first transcription running while the rest of
    // the test happens.
    m_standin.add_fault({{"endpoint", "transcriptions"}, {"status", 0}, {"delay_ms", 1500}, {"count", 1}});
    app->dictation().handle_hotkey(true);
    speak(0.8);
    app->dictation().handle_hotkey(false);
    ASSERT_TRUE(app->dictation().busy());

    app->dictation().handle_hotkey(true);
    // The state still says processing, so the press is turned away with a warning and opens no
    // recording.
    EXPECT_FALSE(app->dictation().is_recording());
    EXPECT_EQ(count_in_log("| WARNING | core.app | Hotkey ignored: still processing previous recording"), 1u);

    // The watchdog gives up on the slow one; the user tries again at once.
    // That recording waits for the slow one and follows it: none is lost.
    app->ui_state().finish_error(watchdog_reason());
    QCoreApplication::processEvents();
    app->dictation().handle_hotkey(true);
    ASSERT_TRUE(app->dictation().is_recording());
    speak(0.8);
    app->dictation().handle_hotkey(false);
    EXPECT_EQ(count_in_log("Previous transcription still running; this recording waits for it"), 1u);
    EXPECT_TRUE(app->dictation().busy());

    finish(*app);
    // The late result is delivered although the watchdog had already given up on it, and the
    // second follows, so giving up changes what is shown and discards nothing.
    EXPECT_EQ(pasted_texts().size(), 2u) << "the slow result, then the one that waited";
    EXPECT_EQ(app->history()->size(), 2u);
    EXPECT_EQ(requests_to("transcriptions"), 2u);
    EXPECT_EQ(count_in_log("Aguarde a transcrição anterior"), 0u);
}

TEST_F(DictationTest, DeliveryChoices) {
    {
        SCOPED_TRACE("copy only");
        auto app = ready_app([](storage::Settings& s) { s.set(storage::key::auto_paste, false); });
        dictate(*app);
        // The list holds what was put on the clipboard, so it is filled with pasting switched off
        // as well; the missing keystroke is what makes this copy only.
        EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Isto e um teste do murmo."});
        EXPECT_TRUE(m_synth->sent().empty()) << "no keystroke";
        EXPECT_EQ(app->history()->size(), 1u);
    }
    {
        SCOPED_TRACE("during onboarding");
        m_clip->texts.clear();
        m_window->calls.clear();
        m_window->onboarding = true;
        auto app = ready_app();
        // The entry from the first block is loaded again from the shared folder, so the count does
        // not start at zero.
        const std::size_t before = app->history()->size();
        dictate(*app);
        EXPECT_TRUE(pasted_texts().empty()) << "neither pasted nor copied";
        EXPECT_EQ(app->history()->size(), before) << "not kept in the history";
        const auto& calls = m_window->calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), "onboarding_text:Isto e um teste do murmo."), calls.end());
    }
}

TEST_F(DictationTest, MessageModeFormatsOnlyWithCorrection) {
    const std::string words =
        "um dois tres quatro cinco seis sete oito nove dez onze doze treze catorze quinze dezesseis dezessete "
        "dezoito dezenove vinte vinte1 vinte2 vinte3 vinte4 vinte5 vinte6 vinte7 vinte8 vinte9 trinta";
    m_standin.set_transcripts({{"default", words}});
    // The correction step hands the words back unchanged. The block breaks seen below can
    // therefore only come from the program's own formatting, not from the model.
    m_standin.set_corrections({{"default_mode", "echo"}});
    {
        SCOPED_TRACE("correction on");
        // Its readers fold case and blanks.
        auto app = ready_app([](storage::Settings& s) { test::store_raw(s, {{"message_format_mode", " Message "}}); });
        EXPECT_EQ(correction_request_from(app->settings()).format_mode, storage::MessageFormatMode::message);
        dictate(*app);
        ASSERT_EQ(pasted_texts().size(), 1u);
        const std::string pasted = pasted_texts().back();
        // Blocks are parted by blank lines, so there is one more block than there are separators;
        // two of them give the expected three. The search moves on by two to step over the
        // separator just found.
        std::size_t blocks = 1;
        for (auto pos = pasted.find("\n\n"); pos != std::string::npos; pos = pasted.find("\n\n", pos + 2)) ++blocks;
        EXPECT_EQ(blocks, 3u) << pasted;
        const auto entry = app->history()->entries().back();
        EXPECT_EQ(entry.original, words);
        EXPECT_FALSE(entry.corrected.has_value()) << "the model changed nothing";
        // The correction follows the transcription, so the last request is the chat. Its second
        // message must carry the instruction to write short messages.
        const auto chat = m_standin.requests().back();
        EXPECT_NE(chat["body"]["messages"][1]["content"].get<std::string>().find("Formate como mensagens curtas"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("correction off");
        m_clip->texts.clear();
        m_standin.clear_requests();
        auto app = ready_app([](storage::Settings& s) {
            s.set(storage::key::message_format_mode, storage::MessageFormatMode::message);
            s.set(storage::key::gpt_correction, false);
        });
        // The setting still says message, but without correction the request falls back to
        // balanced, so the text is pasted exactly as it was transcribed.
        EXPECT_EQ(correction_request_from(app->settings()).format_mode, storage::MessageFormatMode::balanced);
        EXPECT_EQ(app->router().corrector(), nullptr);
        dictate(*app);
        EXPECT_EQ(pasted_texts(), std::vector<std::string>{words}) << "no block formatting";
        EXPECT_EQ(requests_to("chat"), 0u);
    }
}

TEST_F(DictationTest, StartRefusals) {
    struct Case {
        const char* label;
        const char* allow_local;
        std::function<void()> arrange;
        const char* bar_error;
        FailureKind kind;
        bool error_cue;
    };
    // The cases fail at three depths: no transcription path, no recorder object, and a recorder
    // whose device will not open. Only the last one got as far as opening the microphone, and only
    // that one has an error cue.
    const Case cases[] = {
        {"no backend", "0", [] {}, "error:Configure o serviço de fala:2000", FailureKind::not_ready, false},
        {"no recorder", "1", [this] { m_recorder_fails = true; }, "error:Microfone não disponível:2000",
         FailureKind::microphone, false},
        {"microphone refuses to open", "1",
         [this] { m_audio_in->fail_open = "Invalid device: no input channels available"; },
         "error:O microfone não abriu: Invalid device: no input channels available:2000", FailureKind::microphone,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Lives for one round of the loop, so each case sees its own value. The switches below are
        // reset before arrange() runs, so the failure of one case does not leak into the next.
        test::ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", c.allow_local);
        m_recorder_fails = false;
        m_audio_in->fail_open.reset();
        m_bar->calls.clear();
        c.arrange();
        auto app = ready_app();
        // The key is held and never released, so here the refusal has to come from the timer; a
        // clean release would have shown it at once.
        app->dictation().handle_hotkey(true);
        EXPECT_FALSE(app->dictation().is_recording());
        // Shown once the press is known not to be a shortcut.
        EXPECT_TRUE(wait_until([&] { return m_bar->calls.back() == c.bar_error; })) << m_bar->calls.back();
        EXPECT_EQ(m_bar->failures.back(), c.kind);
        if (c.error_cue) {
            EXPECT_TRUE(error_cue_played());
        }
    }
}

TEST_F(DictationTest, TheDirectPathFollowsTheLanguageAndTheVocabulary) {
    auto app = ready_app();
    const auto first = app->router().provider_transcriber();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->language(), "pt");
    // A refresh with the same settings must keep the same object; a changed setting further down
    // must replace it. Comparing the pointers tells the two apart.
    app->router().refresh();
    EXPECT_EQ(app->router().provider_transcriber(), first) << "nothing changed, same transcriber";

    // The user's choice holds for the next dictation, without a restart.
    app->settings().set(storage::key::language, "en");
    // The blanks around the second entry are trimmed on the way, so the prompt reads "Kubernetes,
    // Dona Zezé" and the corrector gets the same two words as a list.
    app->settings().set(storage::key::vocabulary, std::vector<std::string>{"Kubernetes", " Dona Zezé "});
    app->router().refresh();
    // The corrector keeps a context of its own and is refreshed by a separate call.
    app->router().refresh_corrector();
    ASSERT_NE(app->router().provider_transcriber(), nullptr);
    EXPECT_NE(app->router().provider_transcriber(), first);
    EXPECT_EQ(app->router().provider_transcriber()->language(), "en");
    EXPECT_EQ(app->router().provider_transcriber()->prompt(), "Kubernetes, Dona Zezé");
    ASSERT_NE(app->router().corrector(), nullptr);
    EXPECT_EQ(app->router().corrector()->context().language, "en");
    EXPECT_EQ(app->router().corrector()->context().vocabulary, (std::vector<std::string>{"Kubernetes", "Dona Zezé"}));

    {
        // The key is missing only inside this block. The refresh there drops the transcriber, and
        // the one after the block builds it again, still with the language chosen earlier.
        test::ScopedEnv no_key("GROQ_API_KEY", std::nullopt);
        app->router().refresh();
        EXPECT_EQ(to_text(app->router().mode()), "none");
        EXPECT_EQ(app->router().provider_transcriber(), nullptr);
    }
    app->router().refresh();
    ASSERT_NE(app->router().provider_transcriber(), nullptr);
    EXPECT_EQ(app->router().provider_transcriber()->language(), "en");
}

TEST_F(DictationTest, ShownStates) {
    auto app = ready_app();
    struct Case {
        UiState state;
        std::optional<FailureReason> failure;
        bool onboarding;
        std::vector<std::string> bar;
        std::vector<std::string> window;
    };
    const std::string longer = "Sem conexão com api.groq.com: endereço não encontrado (DNS).";
    // The bar and the window answer differently to the same state: done is a success on the bar
    // but plain idle in the window. An error without a reason falls back to "Erro", and during
    // onboarding the window gets the text a second time for its own page.
    const Case cases[] = {
        {UiState::processing, std::nullopt, false, {"processing"}, {"processing"}},
        {UiState::done, std::nullopt, false, {"success:0"}, {"idle"}},
        {UiState::error, std::nullopt, false, {"error:Erro:0"}, {"error:Erro"}},
        // The reason is shown whole, however long.
        {UiState::error, FailureReason{FailureKind::unreachable, longer}, true, {"error:" + longer + ":0"},
         {"error:" + longer, "onboarding_error:" + longer}},
        {UiState::idle, std::nullopt, false, {"idle"}, {"idle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ui_state_value(c.state)) + " " + (c.failure ? c.failure->text : ""));
        m_bar->calls.clear();
        m_window->calls.clear();
        m_window->onboarding = c.onboarding;
        // The signal is emitted directly, past the state machine, so each state can be shown on
        // its own and in any order. The lists are compared straight afterwards, so the views must
        // have been called within the emit.
        Q_EMIT app->ui_dispatcher().state_changed(c.state, c.failure);
        EXPECT_EQ(m_bar->calls, c.bar);
        EXPECT_EQ(m_window->calls, c.window);
    }
    m_window->visible = false;
    m_window->calls.clear();
    Q_EMIT app->ui_dispatcher().state_changed(UiState::idle, std::nullopt);
    EXPECT_TRUE(m_window->calls.empty()) << "a hidden window keeps its look";
}

} // namespace
} // namespace murmo::core

namespace murmo::core {
namespace {

// Protected storage that is not there at start (no Secret Service yet, a
// locked keyring) is noticed once it answers, by the scheduled retries or by
// the next hotkey press: the older version's tokens are moved and dictation
// works, without a restart.
TEST_F(DictationTest, ProtectedStorageThatAnswersLateEnablesDictationWithoutARestart) {
    struct Case {
        const char* label;
        milliseconds retry;
        bool press_to_retry;
    };
    // The second delay is 3'600'000 ms, one hour, so no scheduled retry can come during the test
    // and the recovery must be the work of the press. In the first case 50 ms lets the schedule do
    // it without any press.
    const Case cases[] = {
        {"scheduled retry", milliseconds(50), false},
        {"hotkey press", milliseconds(3'600'000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A data folder for each case, since the file with the old tokens is used up by the
        // migration. It replaces the fixture's folder until the end of the round.
        test::TempDir data;
        test::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
        test::write_file(data / "murmo" / "config.json",
                         R"({"remember_me": true, "access_token": "Bearer tok-late", "refresh_token": "ref-late"})");
        {
            std::lock_guard lock(m_records->mutex);
            m_records->unreachable = true;
            // Emptied along with the switch, so that tokens moved by the previous case cannot pass
            // for those of this one.
            m_records->records.clear();
        }
        m_bar->calls.clear();
        m_customize = [&c](MurmoApp::Environment& env) { env.security_retry_delays = {c.retry}; };
        auto app = make();  // the real migration, on the fake credential store
        ASSERT_EQ(to_text(app->router().mode()), "none");
        app->dictation().handle_hotkey(true);
        app->dictation().handle_hotkey(false);
        EXPECT_FALSE(app->dictation().is_recording());
        ASSERT_FALSE(m_bar->calls.empty());
        // Searching backwards from position 0 can only match at the very start, so this checks for
        // a prefix; the rest of the message is left open.
        EXPECT_EQ(m_bar->calls.back().rfind("error:Migração de segurança pende", 0), 0u) << m_bar->calls.back();
        // Waits until an attempt under way has ended before the storage is opened, so the recovery
        // has to come from a later one.
        EXPECT_TRUE(wait_until([&] { return !app->security_retry().running(); }));

        {
            std::lock_guard lock(m_records->mutex);
            m_records->unreachable = false;  // the user unlocks the keyring
        }
        if (c.press_to_retry) {
            app->dictation().handle_hotkey(true);
            app->dictation().handle_hotkey(false);
        }
        ASSERT_TRUE(wait_until([&] { return to_text(app->router().mode()) == "local_groq"; }, milliseconds(5000)));
        // The old file held "Bearer tok-late"; the migration drops the prefix and stores the bare
        // token.
        EXPECT_EQ(m_records->value("MURMO/session/access"), "tok-late");
        EXPECT_EQ(m_records->value("MURMO/session/refresh"), "ref-late");

        dictate(*app);
        EXPECT_EQ(pasted_texts().back(), "Isto e um teste do murmo.");
        EXPECT_EQ(app->history()->size(), 1u) << "the history is written under the key that is there now";
        // The controller ends here, before the texts are cleared, so it can add nothing to the
        // list that the next case starts with.
        app.reset();
        std::lock_guard lock(m_clip->mutex);
        m_clip->texts.clear();
    }
}

// A history that cannot be written (a full disk): the text still reaches the
// user, the entry stays in memory, the user is told once, and the next
// successful save writes everything.
TEST_F(DictationTest, HistoryThatCannotBeSavedKeepsItsEntriesAndSaysSoOnce) {
    // Created before the controller, so it also catches what is logged during the start.
    test::LogCapture log("core.app");
    m_customize = [](MurmoApp::Environment& env) { env.save_retry_interval = milliseconds(50); };
    auto app = ready_app();
    const auto file = app->history()->file_path();
    // A folder where the file should be: renaming over it fails, even for root.
    std::filesystem::create_directories(file);

    dictate(*app);
    EXPECT_EQ(pasted_texts().size(), 1u) << "the text is delivered anyway";
    // The text was delivered, and yet the dictation ends in the error state: that is how the user
    // learns that the history was not saved.
    EXPECT_EQ(app->ui_state().state(), UiState::error);
    EXPECT_TRUE(app->history()->has_unsaved_changes());
    ASSERT_TRUE(wait_until([&] { return log.any_starts_with("INFO MURMO: Não foi possível salvar o histórico"); }));

    // Still failing: no second word about it, and the dictation succeeds.
    ASSERT_TRUE(wait_until([&] { return app->ui_state().state() == UiState::idle; }));
    // The folder is still in the way, so this save fails as well, but the notice has been given
    // and the dictation now ends as done. Both entries wait in memory.
    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    EXPECT_EQ(app->history()->size(), 2u);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.matching("INFO MURMO: Não foi possível salvar o histórico").size(), 1u);

    // Space again: the retry writes both entries.
    std::filesystem::remove_all(file);
    ASSERT_TRUE(wait_until([&] { return !app->history()->has_unsaved_changes(); }, milliseconds(5000)));
    EXPECT_TRUE(wait_until([&] { return log.any_starts_with("INFO The history was saved again"); }));
    // Opens the file a second time, independently of the controller, with the same secure store
    // for the key. Two entries here prove that both reached the disk and can be read back, not
    // just that the flag was cleared.
    storage::HistoryOptions options;
    options.file = file;
    options.crypto.secure_store = &m_store;
    EXPECT_EQ(storage::TranscriptionHistory(options).size(), 2u);
}

// A stuck key does not record until memory runs out: at the limit the
// recording stops with its cue, what was recorded is transcribed and the
// user is told.
TEST_F(DictationTest, RecordingStopsAtItsLimitAndIsTranscribed) {
    test::LogCapture log("core.app");
    m_customize = [](MurmoApp::Environment& env) { env.max_recording = milliseconds(300); };
    auto app = ready_app();
    app->dictation().handle_hotkey(true);
    // speak() hands over its second of sound without waiting for real time, so all of it is in
    // before the 300 ms are up. The recording is therefore long enough for the gate, which turns
    // down anything under 0.45 s.
    speak(1.0);
    // No release is sent. Waiting runs the event loop, and the limit alone has to end the
    // recording.
    ASSERT_TRUE(wait_until([&] { return !app->dictation().is_recording(); }));
    finish(*app);
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Isto e um teste do murmo."});
    EXPECT_TRUE(log.any_starts_with("WARNING Recording reached its limit of 300 ms"));
    EXPECT_TRUE(log.any_starts_with("INFO MURMO: A gravação chegou ao limite"));
    app->dictation().handle_hotkey(false);  // the key finally comes up: nothing more happens
    finish(*app);
    EXPECT_EQ(pasted_texts().size(), 1u);
    EXPECT_EQ(requests_to("transcriptions"), 1u);
}


// The hosted backend, from the stand-in: signed in, a dictation goes to the
// server, which corrects it; the history keeps the server's id.
TEST_F(DictationTest, SignedInUsersDictateThroughTheBackend) {
    test::ScopedEnv url("SUPABASE_URL", m_standin.backend_url());
    test::ScopedEnv anon("SUPABASE_ANON_KEY", m_standin.anon_key());
    m_standin.set_backend_users(json::array({{{"email", "ana@example.com"}, {"password", "pw-1"}, {"id", "u-1"}}}));
    // The tokens are put into the store before the controller is built, so it finds a signed-in
    // user at the start and needs no login. The direct path is still allowed by the fixture, so
    // this also shows that the backend goes first.
    const json tokens = m_standin.issue_tokens("ana@example.com", 3600);
    m_store.set_access_token(tokens["access_token"]);
    m_store.set_refresh_token(tokens["refresh_token"]);

    auto app = ready_app();
    ASSERT_EQ(to_text(app->router().mode()), "edge");
    EXPECT_EQ(count_in_log("| INFO | core.app | Supabase backend configured"), 1u);
    EXPECT_EQ(count_in_log("| INFO | core.app | Transcription: Supabase Edge (server-side)"), 1u);
    EXPECT_EQ(app->router().corrector(), nullptr) << "the server corrects";

    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    const std::string text = "Isto e um teste do murmo.";
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{text});
    ASSERT_EQ(app->history()->size(), 1u);
    const auto entry = app->history()->entries().front();
    EXPECT_EQ(entry.original, "isto e um teste do murmo");
    EXPECT_EQ(entry.corrected, text);
    const json rows = m_standin.backend_rows("transcriptions");
    ASSERT_EQ(rows.size(), 1u);
    // The id comes from the row the server wrote, which ties the local entry to the remote one.
    EXPECT_EQ(entry.transcription_id, rows[0]["id"].get<std::string>());

    EXPECT_EQ(requests_to("transcriptions"), 0u) << "the provider is never asked directly";
    std::vector<json> calls;
    // The backend logs its other calls in the same list, so the dictations are picked out by
    // endpoint before they are counted.
    for (const auto& r : m_standin.backend_requests()) {
        if (r["endpoint"] == "transcribe") calls.push_back(r);
    }
    ASSERT_EQ(calls.size(), 1u);
    const json& body = calls[0]["body"];
    // Asks the server to do the correction, in keeping with the absence of a local corrector.
    EXPECT_EQ(body["correct"], true);
    EXPECT_EQ(body["correction_style"], "neutro");
    EXPECT_EQ(body["metadata"], json({{"app_version", "1.5.6"}}));
    EXPECT_EQ(body["device_id"], app->get_device_id());
    EXPECT_EQ(calls[0]["headers"]["x-app-version"], "1.5.6");
}

TEST_F(DictationTest, WithTheBackendButNobodySignedInTheUserIsAskedToSignIn) {
    test::ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "0");
    // Held by pointers so that the variables can be taken back in the middle of the test, before
    // the reload, and not only at its end.
    auto url = std::make_unique<test::ScopedEnv>("SUPABASE_URL", m_standin.backend_url());
    auto anon = std::make_unique<test::ScopedEnv>("SUPABASE_ANON_KEY", m_standin.anon_key());
    m_standin.set_backend_users(json::array({{{"email", "ana@example.com"}, {"password", "pw-1"}, {"id", "u-1"}}}));
    auto app = ready_app();
    ASSERT_EQ(to_text(app->router().mode()), "none");
    EXPECT_EQ(app->router().not_ready_message(), "Faça login para transcrever");
    app->dictation().handle_hotkey(true);
    EXPECT_FALSE(app->dictation().is_recording());
    EXPECT_TRUE(wait_until([&] { return m_bar->calls.back() == "error:Faça login para transcrever:2000"; }))
        << m_bar->calls.back();

    // A sign-in through the session switches to the server.
    ASSERT_FALSE(app->session().sign_in(SignInOrigin::login_page, {"ana@example.com", "pw-1", false}));
    EXPECT_TRUE(wait_until([&] { return to_text(app->router().mode()) == "edge"; }));

    // A full reload without configuration drops the clients.
    url.reset();
    anon.reset();
    // The configuration is read afresh here: the client goes away although the user had just
    // signed in, and the message changes from asking for a login to asking for a service.
    app->reload_settings();
    EXPECT_EQ(count_in_log(
                  "| WARNING | core.app | Supabase backend not configured: SUPABASE_URL/SUPABASE_ANON_KEY não configurados"),
              1u);
    EXPECT_EQ(app->clients().client(), nullptr);
    EXPECT_EQ(to_text(app->router().mode()), "none");
    EXPECT_EQ(app->router().not_ready_message(), "Configure o serviço de fala");
    EXPECT_EQ(m_window->calls.back(), "error:Configure o serviço de fala");
}

} // namespace
} // namespace murmo::core

namespace murmo::core {
namespace {

// The user's own speech service, chosen in the settings, its key in the
// credential store; no development switch, no backend.
class OwnServiceDictationTest : public test::DictationFixture {
protected:
    // Removes all three variables, so a transcription path can only come from the settings and the
    // stored key. A test that wants the environment's service sets them again itself.
    OwnServiceDictationTest()
        : m_allow("MURMO_ALLOW_LOCAL_STT", std::nullopt),
          m_key("GROQ_API_KEY", std::nullopt),
          m_base("GROQ_BASE_URL", std::nullopt) {}

    std::unique_ptr<MurmoApp> own_service_app(const std::string& url, const std::string& key,
                                              const std::string& corrector_model,
                                              const std::function<void(storage::Settings&)>& more = {}) {
        // Stored before the controller exists, because the key is read at the start. An empty key
        // stores nothing, as for a server that needs none.
        if (!key.empty()) m_store.set_secret(SpeechService::kKeyTarget, key);
        auto app = ready_app([&](storage::Settings& s) {
            s.set(storage::key::speech_service_enabled, true);
            s.set(storage::key::speech_service_url, url);
            s.set(storage::key::speech_service_stt_model, "whisper-large-v3-turbo");
            s.set(storage::key::speech_service_corrector_model, corrector_model);
            // Runs last, so a test can add settings or replace the ones above.
            if (more) more(s);
        });
        // The key is read in the background at start.
        EXPECT_TRUE(wait_until([&] { return to_text(app->router().mode()) == "local_groq"; }))
            << to_text(app->router().mode());
        return app;
    }

    // Gives a null value when no request matches, which the is_object() check in the next test
    // tells apart from a real one.
    json first_request(const std::string& endpoint) {
        for (const auto& r : m_standin.requests()) {
            if (r["endpoint"] == endpoint) return r;
        }
        return json();
    }

    test::ScopedEnv m_allow;
    test::ScopedEnv m_key;
    test::ScopedEnv m_base;
};

TEST_F(OwnServiceDictationTest, ACloudKeyDictatesInTheChosenLanguageWithTheUsersWords) {
    auto app = own_service_app(m_standin.groq_base_url(), test::Standin::kGroqKey, "llama-3.3-70b-versatile",
                               [](storage::Settings& s) {
                                   s.set(storage::key::language, "en");
                                   s.set(storage::key::vocabulary, std::vector<std::string>{"Kubernetes", "Zezé"});
                               });
    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    ASSERT_EQ(pasted_texts().size(), 1u);

    const json stt = first_request("transcriptions");
    EXPECT_EQ(stt["authorized"], true);
    EXPECT_EQ(stt["fields"]["language"], "en");
    EXPECT_EQ(stt["fields"]["prompt"], "Kubernetes, Zezé");
    const json chat = first_request("chat");
    ASSERT_TRUE(chat.is_object()) << "the correction ran";
    // The second message carries the user's words and the language to the model, so the settings
    // reach the correction as well as the transcription.
    const std::string user = chat["body"]["messages"][1]["content"];
    EXPECT_NE(user.find("quando aparecerem: Kubernetes, Zezé."), std::string::npos) << user;
    EXPECT_NE(user.find("O texto está em inglês."), std::string::npos) << user;
}

TEST_F(OwnServiceDictationTest, ALocalServerNeedsNoKeyAndNoCorrection) {
    auto app = own_service_app(m_standin.local_base_url(), "", "");
    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    EXPECT_EQ(pasted_texts().size(), 1u);
    EXPECT_EQ(requests_to("chat"), 0u) << "no correction model, no correction";
    const json stt = first_request("transcriptions");
    // With no key stored the header is left out altogether, not sent empty. The language is the
    // default, and without a vocabulary there is no prompt field either.
    EXPECT_EQ(stt["sent_authorization"], false);
    EXPECT_EQ(stt["fields"]["language"], "pt");
    EXPECT_FALSE(stt["fields"].contains("prompt"));
}

TEST_F(OwnServiceDictationTest, AWrongKeyFailsTheDictationAndTheDevelopmentKeyComesFirst) {
    {
        auto app = own_service_app(m_standin.groq_base_url(), "gsk_wrong", "");
        dictate(*app);
        EXPECT_EQ(app->ui_state().state(), UiState::error);
        EXPECT_TRUE(pasted_texts().empty());
        EXPECT_EQ(first_request("transcriptions")["status"], 401);
    }
    // Forgets the refused request, so that first_request() finds the one from the second
    // controller.
    m_standin.clear_requests();
    test::ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "1");
    test::ScopedEnv key("GROQ_API_KEY", test::Standin::kGroqKey);
    test::ScopedEnv base("GROQ_BASE_URL", m_standin.groq_base_url());
    // The settings point to the local server with the wrong key while the environment names
    // another service with the right one. The path and the accepted key below can only belong to
    // the environment's.
    auto app = own_service_app(m_standin.local_base_url(), "gsk_wrong", "");
    dictate(*app);
    EXPECT_EQ(app->ui_state().state(), UiState::done);
    const json stt = first_request("transcriptions");
    EXPECT_EQ(stt["path"], "/openai/v1/audio/transcriptions") << "the environment's service";
    EXPECT_EQ(stt["authorized"], true) << "with the environment's key";
}

TEST_F(OwnServiceDictationTest, WithoutAStoredKeyTheUserIsToldWhatIsMissing) {
    auto app = ready_app([&](storage::Settings& s) {
        s.set(storage::key::speech_service_enabled, true);
        s.set(storage::key::speech_service_url, std::string("https://api.groq.com/openai/v1"));
    });
    // The key is looked up in the background, so the message may be a different one at first. The
    // wait looks for its beginning, and the full text is compared once it has settled.
    ASSERT_TRUE(wait_until([&] { return app->router().not_ready_message().starts_with("Informe a chave"); }))
        << app->router().not_ready_message();
    EXPECT_EQ(to_text(app->router().mode()), "none");
    EXPECT_EQ(app->router().not_ready_message(), "Informe a chave da API do serviço de fala.");
}

} // namespace
} // namespace murmo::core
