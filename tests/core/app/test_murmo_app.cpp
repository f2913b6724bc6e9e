/*
 * Drives the application controller from construction to quit on the fakes of AppFixture. A test
 * builds it with make(), acts through its settings, its signals or the shared state of the fakes,
 * and reads the outcome from the log, the recorded calls or the runtime flags. Work from another
 * thread is queued to the main thread, so a test has to process events or run the loop before it
 * looks. Each run() needs its end arranged beforehand, by a thread that delivers a signal or a
 * timer that leads to a quit. The later tests add a fake bar, window and tray.
 */
#include "core/app/app_entry.h"
#include "core/app/app_fixture.h"
#include "core/app/murmo_app.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_startup.h"
#include "storage/secure_store.h"
#include "storage/settings_keys.h"
#include "base/logging.h"
#include "support/test_support.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Leaves m_with_views off, so these controllers get no fake bar, window or tray.
class MurmoAppTest : public test::AppFixture {};

TEST_F(MurmoAppTest, StartsWithoutServicesAndLogsTheBanner) {
    auto app = make();
    // Compares the whole list, so a second call would fail as well as a wrong name.
    EXPECT_EQ(m_identity->calls, std::vector<std::string>{"MURMO.App"});
    EXPECT_EQ(m_quit->starts, 1);
    EXPECT_EQ(to_text(app->router().mode()), "none");
    EXPECT_TRUE(app->hotkey_enabled());
    EXPECT_EQ(app->get_app_version(), "1.5.6");
    EXPECT_EQ(app->get_device_id().size(), 36u);
    // The application lives in the tray, so closing its last window must not end it.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    const std::string log = log_text();
    const char* expected[] = {
        "| INFO | storage.security_migration | Storage security migration completed (v=1)",
        "| INFO | core.app | ==================================================\n",
        "| INFO | core.app | MURMO - Voice Transcription App\n",
        "| INFO | core.app | Running in system tray (check near the clock)\n",
        "| WARNING | core.app | Transcription not configured (login/Supabase required)\n",
        "| INFO | core.app | Hotkey: ctrl+shift\n",
        "| INFO | core.app | Mode: push_to_talk\n",
    };
    // Each search starts where the previous line was found, which checks the order as well as the
    // presence. Other lines may stand in between.
    std::size_t pos = 0;
    for (const char* line : expected) {
        pos = log.find(line, pos);
        // Has to stop the test on a miss: the next search would otherwise start from npos and
        // report the lines after it as missing too.
        ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    }
    // The banner has a rule above and below its text, but the list names only the first, so the
    // second is checked by counting.
    EXPECT_EQ(count_in_log("=================================================="), 2u);
    EXPECT_TRUE(app->settings().is_security_ready());
    ASSERT_NE(app->history(), nullptr);
    EXPECT_EQ(app->history()->size(), 0u);
}

TEST_F(MurmoAppTest, SecurityMigrationNotReadyIsLoggedAndReported) {
    {
        // Must be set before make(), because the migration already runs while the controller is
        // built.
        m_records->unreachable = true;
        auto app = make();
        EXPECT_FALSE(app->settings().is_security_ready());
        EXPECT_EQ(count_in_log("| ERROR | core.app | Security migration is not ready: Secret Service unavailable (fake)"),
                  1u);
        EXPECT_EQ(app->router().not_ready_message(),
                  "Migração de segurança pendente: Secret Service unavailable (fake)");
        ASSERT_NE(app->history(), nullptr);  // the history opens, empty, and the app goes on
        EXPECT_EQ(app->history()->size(), 0u);
    }
    {
        m_records->unreachable = false;
        // Removes what the first controller saved, so the failure recorded there cannot supply the
        // reason in the second case.
        fs::remove(m_tmp / "data" / "murmo" / "config.json");
        // This migration neither marks the settings ready nor records an error. The log then gives
        // "unknown" as the reason, and the message leaves the reason out.
        auto app = make([](storage::Settings&) {});
        EXPECT_EQ(count_in_log("| ERROR | core.app | Security migration is not ready: unknown"), 1u);
        EXPECT_EQ(app->router().not_ready_message(),
                  "Migração de segurança pendente. Entre novamente para concluir.");
    }
}

TEST_F(MurmoAppTest, ModeSelectionAndNotReadyMessages) {
    {
        // Declared before the controller, so the variables are in place while it is built and are
        // restored only after it is gone.
        ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "yes");
        ScopedEnv key("GROQ_API_KEY", "gsk_dev");
        auto app = make(&MurmoAppTest::mark_ready);
        EXPECT_EQ(to_text(app->router().mode()), "local_groq");
        EXPECT_EQ(count_in_log("| WARNING | core.app | Transcription: LOCAL Groq (DEV-only)"), 1u);
        EXPECT_EQ(count_in_log("| INFO | core.app | Language: pt"), 1u);
    }
    {
        // The key is present in this case too, so the refusal comes from the switch alone.
        ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "off");
        ScopedEnv key("GROQ_API_KEY", "gsk_dev");
        auto app = make(&MurmoAppTest::mark_ready);
        EXPECT_EQ(to_text(app->router().mode()), "none");
        EXPECT_EQ(app->router().not_ready_message(), "Configure o serviço de fala");
    }
    {
        ScopedEnv allow("MURMO_ALLOW_LOCAL_STT", "1");
        ScopedEnv key("GROQ_API_KEY", "gsk_dev");
        // Records a failed migration instead of marking the settings ready. Switch and key would
        // both allow local transcription, so only the failed migration can hold the mode at
        // "none".
        auto app = make([](storage::Settings& s) {
            s.set(storage::key::security_migration_failed, true);
            s.set(storage::key::security_migration_error, "Secret Service locked");
        });
        EXPECT_EQ(to_text(app->router().mode()), "none") << "nothing transcribes before the migration is done";
        EXPECT_EQ(app->router().not_ready_message(), "Migração de segurança pendente: Secret Service locked");
    }
}

TEST_F(MurmoAppTest, IdentityFailureOnlyWarns) {
    // The fake reads this shared flag, so it has to be set before make() uses the identity.
    m_identity->fail = true;
    auto app = make();
    EXPECT_EQ(count_in_log("| WARNING | core.app | Failed to set AppUserModelID"), 1u);
    EXPECT_EQ(count_in_log("MURMO - Voice Transcription App"), 1u);
}

TEST_F(MurmoAppTest, SavedSettingsReactions) {
    auto app = make();
    auto& settings = app->settings();
    EXPECT_TRUE(app->runtime_flags().floating);

    // Changes a key without a runtime flag first, to show that the flags do not move on just any
    // change.
    settings.set(storage::key::auto_paste, false);
    EXPECT_TRUE(app->runtime_flags().floating) << "unrelated keys need no reaction";

    // Set on the main thread, the change is applied before set() returns, so no events need
    // processing.
    settings.set(storage::key::show_floating, false);
    EXPECT_FALSE(app->runtime_flags().floating);
    settings.set(storage::key::mute_music, true);
    EXPECT_TRUE(app->runtime_flags().duck_music);

    // A change made on another thread is applied on the main thread.
    std::thread([&] { settings.set(storage::key::show_floating, true); }).join();
    EXPECT_FALSE(app->runtime_flags().floating) << "queued to the main thread";
    // Delivers the queued change. Joining the thread only guarantees that it was posted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->runtime_flags().floating);

    // A full reload takes what is on disk.
    auto on_disk = storage::Json::parse(test::read_file(settings.file_path()));
    // Edits the file and not the settings object, so the new values can reach the flags only
    // through the reload.
    on_disk["dictation_fx"] = false;
    on_disk["show_floating"] = false;
    test::write_file(settings.file_path(), on_disk.dump(2));
    app->reload_settings();
    EXPECT_EQ(count_in_log("Reloading settings..."), 1u);
    EXPECT_FALSE(app->runtime_flags().sound_fx);
    EXPECT_FALSE(app->runtime_flags().floating);
}

TEST_F(MurmoAppTest, HotkeyPauseAndResume) {
    auto app = make();
    // The listener already started with the controller, so later counts are compared with this
    // number and not with zero.
    const int starts = m_keys->starts;
    app->set_hotkey_enabled(true);
    EXPECT_EQ(count_in_log("core.app | Hotkey listener"), 0u) << "enabling while enabled does nothing";
    EXPECT_EQ(m_keys->starts, starts) << "and restarts nothing";
    app->set_hotkey_enabled(false);
    EXPECT_FALSE(app->hotkey_enabled());
    EXPECT_FALSE(m_keys->is_running());
    EXPECT_EQ(count_in_log("| INFO | core.app | Hotkey listener paused"), 1u);
    // Pausing twice must log once and must not need two resumes: the single call below brings the
    // listener back.
    app->set_hotkey_enabled(false);
    app->set_hotkey_enabled(true);
    EXPECT_EQ(count_in_log("Hotkey listener paused"), 1u);
    EXPECT_EQ(count_in_log("| INFO | core.app | Hotkey listener resumed"), 1u);
    EXPECT_TRUE(m_keys->is_running());
}

TEST_F(MurmoAppTest, StateChangesFromOtherThreadsArriveOnTheMainThread) {
    auto app = make();
    std::vector<std::pair<UiState, bool>> seen;  // state, delivered on the main thread
    // The dispatcher is also the receiver, so its thread decides the delivery: an emit on the main
    // thread runs the lambda at once, one from another thread is queued. The lambda therefore runs
    // on the main thread only, and "seen" needs no lock.
    QObject::connect(&app->ui_dispatcher(), &UiDispatcher::state_changed, &app->ui_dispatcher(),
                     [&](UiState state, const std::optional<FailureReason>&) {
                         seen.emplace_back(state, QThread::currentThread() == qApp->thread());
                     });
    app->ui_state().start_processing();
    ASSERT_EQ(seen.size(), 1u) << "emitted on the main thread, the slot runs inside the emit";

    // The error is raised and the thread joined before any events are processed, which makes the
    // check for "not yet delivered" certain and not a matter of timing.
    std::thread worker([&] { app->ui_state().finish_error({FailureKind::other, "falhou"}); });
    worker.join();
    EXPECT_EQ(seen.size(), 1u) << "queued, not yet delivered";
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, UiState::error);
    EXPECT_TRUE(seen[1].second);
}

TEST_F(MurmoAppTest, QuitSignalEndsTheLoopCleanlyOnce) {
    auto app = make();
    std::thread signaller([&] {
        // Gives run() time to enter its loop, so that the signal ends a running loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_quit->deliver(15);
    });
    const int code = app->run();
    signaller.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count_in_log("Received signal 15, quitting"), 1u);
    EXPECT_EQ(count_in_log("| INFO | core.app | MURMO closed. Goodbye!"), 1u);
    // A lower bound only: stopping the watcher more than once is allowed.
    EXPECT_GE(m_quit->stops, 1);
}

// At start-up the reminder of a known newer version and a release check run
// on their timers, and neither does with updates switched off.
TEST_F(MurmoAppTest, StartUpRemindsOfAKnownUpdateAndChecksUnlessUpdatesAreOff) {
    for (const bool enabled : {true, false}) {
        auto launched = std::make_shared<test::FakeLauncher::Log>();
        // The lambda refers to locals of this pass of the loop. That holds because make() calls it
        // in the same pass and the next pass assigns a new one before its own make().
        m_customize = [&](MurmoApp::Environment& env) {
            update::ReleaseSource source;
            source.owner = "murmo-test";
            source.repo = "murmo";
            source.api_base_url = "http://127.0.0.1:9";  // nobody listens: the check fails at once
            env.release_source = source;
            env.launcher = std::make_unique<test::FakeLauncher>(launched);
            env.updates_dir = m_tmp / "updates";
            // Both delays, 10 and 30 ms, lie well before the quit after 400 ms, so both timers get
            // their turn within the run.
            env.update_reminder_delay = std::chrono::milliseconds(10);
            env.update_check_delay = std::chrono::milliseconds(30);
        };
        // Both passes write to the same log, so the reminder is counted as a difference: one more
        // with updates on, none with them off.
        const std::size_t reminders = count_in_log("Atualização disponível: Nova versão v9.9.9 disponível.");
        auto app = make([enabled](storage::Settings& s) {
            mark_ready(s);
            s.set(storage::key::updates_enabled, enabled);
            s.set(storage::key::update_available_version, "v9.9.9");
            // Starts from an empty error, so the text found after the run comes from this run's
            // check.
            s.set(storage::key::update_last_error, "");
        });
        std::thread quitter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            m_quit->deliver(15);
        });
        EXPECT_EQ(app->run(), 0);
        quitter.join();
        // The check can outlast the loop; its result is read only after it has finished.
        app->self_update().wait_idle();
        EXPECT_EQ(count_in_log("Atualização disponível: Nova versão v9.9.9 disponível.") - reminders, enabled ? 1U : 0U);
        const std::string error = app->settings().get(storage::key::update_last_error);
        // The failed connection is the sign that a check took place: with updates on the error
        // must mention it, with updates off it must not.
        EXPECT_EQ(error.find("connect") != std::string::npos, enabled) << error;
        // A reminder and a failed check open nothing by themselves.
        EXPECT_TRUE(launched->urls.empty());
    }
}

TEST_F(MurmoAppTest, HotkeyFromTheListenerThreadArrivesOnTheMainThread) {
    auto app = make();
    ASSERT_TRUE(m_keys->is_running()) << "the listener starts with the controller";
    EXPECT_EQ(app->hotkey_manager().hotkey(), "ctrl+shift");

    std::vector<std::pair<bool, bool>> seen;  // value, delivered on the main thread
    QObject::connect(&app->hotkey_signals(), &HotkeySignals::hotkey_pressed, &app->hotkey_signals(),
                     [&](bool pressed) { seen.emplace_back(pressed, QThread::currentThread() == qApp->thread()); });
    std::thread listener([&] {
        // The left Ctrl and the right Shift together make up "ctrl+shift", so the side of a key
        // does not matter. The first press alone reports nothing, the second gives true, and
        // letting go of one key gives false: two signals for three events.
        m_keys->press(platform::KeyName::ctrl_l);
        m_keys->press(platform::KeyName::shift_r);
        m_keys->release(platform::KeyName::shift_r);
    });
    listener.join();
    EXPECT_TRUE(seen.empty()) << "queued to the main thread";
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, true));
    EXPECT_EQ(seen[1], std::make_pair(false, true));
}

TEST_F(MurmoAppTest, HotkeyChangesWhilePausedDoNotStartTheListener) {
    auto app = make();
    app->set_hotkey_enabled(false);
    EXPECT_FALSE(m_keys->is_running());

    // The new combination is taken over at once even while paused, so that resuming listens for
    // the right keys.
    app->settings().set(storage::key::hotkey, "ctrl+alt+g");
    EXPECT_EQ(app->hotkey_manager().hotkey(), "ctrl+alt+g");
    EXPECT_FALSE(m_keys->is_running()) << "a paused listener stays paused";

    app->set_hotkey_enabled(true);
    EXPECT_TRUE(m_keys->is_running());
    const int starts = m_keys->starts;
    app->settings().set(storage::key::hotkey, "ctrl+shift");
    // Exactly one more start: the running listener is restarted once for the change.
    EXPECT_EQ(m_keys->starts, starts + 1) << "a new hotkey restarts a running listener";
    EXPECT_TRUE(m_keys->is_running());
}

TEST_F(MurmoAppTest, LaunchAtSignInFollowsTheSetting) {
    {
        auto app = make();
        // The setting is off in a fresh data folder, and the controller still applies it, so a
        // start brings the system in line with the setting.
        EXPECT_EQ(m_startup->calls, std::vector<std::string>{"disable"}) << "applied at every start";

        app->settings().set(storage::key::launch_login, true);
        ASSERT_EQ(m_startup->calls.size(), 2u);
        // The fake writes its arguments separated by spaces: first the application folder, then
        // the executable. The space inside "murmo dir" shows that the path arrives whole and
        // unquoted.
        EXPECT_EQ(m_startup->calls[1], "enable " + (m_tmp / "app").string() + " /opt/murmo dir/murmo");
        EXPECT_TRUE(m_startup->enabled);

        // From here on the fake refuses. A refusal costs one warning for each attempt and does not
        // disturb the controller.
        m_startup->fail = true;
        app->settings().set(storage::key::launch_login, false);
        EXPECT_EQ(count_in_log("| WARNING | core.app | Failed to disable startup"), 1u);
        app->settings().set(storage::key::launch_login, true);
        EXPECT_EQ(count_in_log("| WARNING | core.app | Failed to enable startup"), 1u);
    }
}

TEST_F(MurmoAppTest, DuckedVolumesComeBackWhenDuckingIsSwitchedOffAndOnQuit) {
    // The two channels differ, so a restore that used one level for both would be noticed.
    m_volume->sessions = {{"music", 777, {0.7, 0.5}}};
    auto app = make();
    app->settings().set(storage::key::mute_music, true);
    app->audio_ducker().duck();
    EXPECT_EQ(m_volume->volume_of("music"), (platform::ChannelVolumes{0.0, 0.0}));

    // Switching the setting off has to bring the volumes back by itself, without a separate call
    // to the ducker.
    app->settings().set(storage::key::mute_music, false);
    EXPECT_EQ(m_volume->volume_of("music"), (platform::ChannelVolumes{0.7, 0.5}));

    app->audio_ducker().duck();
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_quit->deliver(15);
    });
    app->run();
    signaller.join();
    EXPECT_EQ(m_volume->volume_of("music"), (platform::ChannelVolumes{0.7, 0.5})) << "quit restores";
    EXPECT_FALSE(m_keys->is_running()) << "quit stops the hotkey listener";
}

TEST_F(MurmoAppTest, MissingAudioLayerDegradesAndAReloadRetries) {
    // The factory reads this flag when the controller asks for a recorder, so it makes the first
    // attempt throw.
    m_recorder_fails = true;
    auto app = make();
    // A recorder that cannot be made leaves a null pointer and one error line, and the controller
    // is still built. Code that uses recorder() has to expect null.
    EXPECT_EQ(app->recorder(), nullptr);
    EXPECT_EQ(count_in_log("| ERROR | core.app | Error initializing audio recorder"), 1u);

    m_recorder_fails = false;
    // The reload asks the factory again, which now succeeds; no new controller is needed.
    app->reload_settings();
    ASSERT_NE(app->recorder(), nullptr);
    EXPECT_EQ(app->recorder()->sample_rate(), 16000);
    EXPECT_EQ(app->recorder()->channels(), 1);

    // No input device: the application still runs.
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_quit->deliver(15);
    });
    EXPECT_EQ(app->run(), 0);
    signaller.join();
    EXPECT_EQ(count_in_log("| ERROR | core.app | No microphone detected"), 1u);
}

TEST(QtMessageFilterTest, FontSizeNoiseNeverReachesStandardError) {
    TempDir tmp;
    const fs::path captured = tmp / "stderr.txt";
    // Keeps a second descriptor for the real error output, so that it can be put back after the
    // test.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so a failure here leaves the error output as it was.
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    // Installing a handler returns the one in place before, which is put back below. Both messages
    // then go through the filter.
    auto* previous = qInstallMessageHandler(qt_message_filter);
    qWarning("QFont::setPointSize: Point size <= 0 (-1), must be greater than 0");
    qWarning("a warning worth seeing");
    // The handler and the descriptor are both put back before the check, so a failure is reported
    // in the usual way.
    qInstallMessageHandler(previous);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    // Compares the whole file: the font message is gone, and the other arrives with a line break
    // and no prefix.
    EXPECT_EQ(test::read_file(captured), "a warning worth seeing\n");
}

} // namespace
} // namespace murmo::core

namespace murmo::core {
namespace {

// Turns the fake views on in its constructor, before a test body can call make(). The two helpers
// return copies taken under the tray's lock, because tray calls can come from several threads and
// a callback must not run while that lock is held.
class MurmoAppShellTest : public test::AppFixture {
protected:
    MurmoAppShellTest() { m_with_views = true; }

    std::vector<std::string> tray_calls() {
        std::lock_guard lock(m_tray->mutex);
        return m_tray->calls;
    }
    core::TrayCallbacks tray_callbacks() {
        std::lock_guard lock(m_tray->mutex);
        return m_tray->callbacks;
    }
};

// The bar shows its idle look from the start, fades out when the floating
// switch goes off and comes back when it goes on again.
TEST_F(MurmoAppShellTest, TheFloatingBarFollowsItsSwitch) {
    auto app = make();
    EXPECT_EQ(m_bar->calls, std::vector<std::string>{"idle"});
    // Neither another setting nor the same value again is a change of it.
    app->settings().set(storage::key::auto_paste, false);
    // The switch is already on, so this sets the value it has and must not make the bar draw
    // itself again.
    app->settings().set(storage::key::show_floating, true);
    EXPECT_EQ(m_bar->calls, std::vector<std::string>{"idle"});

    app->settings().set(storage::key::show_floating, false);
    EXPECT_EQ(m_bar->calls.back(), "hide");
    EXPECT_FALSE(app->dictation().is_recording());

    app->settings().set(storage::key::show_floating, true);
    EXPECT_EQ(m_bar->calls.back(), "idle");
    // The calls are idle, hide and idle: one for the start and one for each real change.
    EXPECT_EQ(m_bar->calls.size(), 3u);

    // Switched off, a new start leaves the bar hidden.
    app->settings().set(storage::key::show_floating, false);
    // Puts the switch on disk, where the next controller reads it.
    app->settings().save();
    // The first controller has to be gone before the next is made, since Qt allows one application
    // object at a time.
    app.reset();
    // Cleared after the reset, so the list below holds only what the second controller did.
    m_bar->calls.clear();
    app = make();
    EXPECT_EQ(m_bar->calls, std::vector<std::string>{"hide"});
}

// The window is wired on first need; a sign-in and a full reload refresh its
// status, the hotkey it names and its taskbar entry.
TEST_F(MurmoAppShellTest, SignInAndReloadRefreshTheWindow) {
    auto app = make();
    app->settings().set(storage::key::hotkey, "ctrl+alt+g");
    app->settings().set(storage::key::activation_mode, storage::ActivationMode::toggle);
    // Fires once the loop of run() is turning, by which time the window has been wired and shown.
    // The whole check has to happen inside the loop, because run() does not return before the quit
    // at its end.
    QTimer::singleShot(0, [&] {
        // This window exists from the start, so the runtime flags already
        // gave it its taskbar entry once and each change above named the
        // mode; the wiring gives both again.
        EXPECT_EQ(m_window->refreshes,
                  (std::vector<std::string>{"taskbar:1", "mode:push_to_talk|ctrl+alt+g", "mode:toggle|ctrl+alt+g",
                                            "taskbar:1", "mode:toggle|ctrl+alt+g"}));
        // The status is set before the window appears, so it does not open with an outdated one.
        EXPECT_EQ(m_window->calls, (std::vector<std::string>{"error:Configure o serviço de fala", "show"}));
        m_window->calls.clear();
        m_window->refreshes.clear();

        app->account_changed();  // as the window's session_changed does after a sign-in
        // Only the status is renewed. The window is not shown again, so a sign-in does not raise
        // it.
        EXPECT_EQ(m_window->calls, std::vector<std::string>{"error:" + app->router().not_ready_message()});

        m_window->calls.clear();
        // A reload takes what is on disk, so the hotkey and the mode are saved first; the
        // refreshes below expect both to survive it.
        app->settings().save();
        app->reload_settings();
        EXPECT_EQ(m_window->refreshes, (std::vector<std::string>{"taskbar:1", "mode:toggle|ctrl+alt+g"}));
        EXPECT_EQ(m_window->calls, std::vector<std::string>{"error:" + app->router().not_ready_message()});

        m_window->refreshes.clear();
        app->settings().set(storage::key::hotkey, "ctrl+shift");
        // A changed hotkey refreshes the mode line once and leaves the taskbar entry alone.
        EXPECT_EQ(m_window->refreshes, std::vector<std::string>{"mode:toggle|ctrl+shift"});

        m_window->refreshes.clear();
        app->settings().set(storage::key::activation_mode, storage::ActivationMode::push_to_talk);
        EXPECT_EQ(m_window->refreshes, std::vector<std::string>{"mode:push_to_talk|ctrl+shift"});
        // Ends the loop; without it run() below would not return.
        Q_EMIT app->ui_dispatcher().quit_requested();
    });
    EXPECT_EQ(app->run(), 0);
}

// The tray starts with the run and says how to dictate; its entries reach
// the main thread through the dispatcher from threads of their own; quitting
// stops it.
TEST_F(MurmoAppShellTest, TrayStartsWithTheRunAndItsEntriesReachTheMainThread) {
    auto app = make();
    app->settings().set(storage::key::hotkey, "ctrl+alt");
    EXPECT_EQ(tray_calls(), std::vector<std::string>{"callbacks"}) << "built, not started";

    // Works on a copy, so the callbacks can be called from other threads without holding the
    // tray's lock.
    const auto callbacks = tray_callbacks();
    // Checked before use, because calling an empty std::function throws.
    ASSERT_TRUE(callbacks.on_click && callbacks.on_settings && callbacks.on_history && callbacks.on_stats &&
                callbacks.on_update && callbacks.on_quit);
    QTimer::singleShot(50, [&] {
        // The run showed the window once, wired it and said why it cannot
        // transcribe yet.
        EXPECT_EQ(m_window->calls, (std::vector<std::string>{"error:Configure o serviço de fala", "show"}));
        // A thread of its own plays the part of the tray's menu. It is joined inside this handler,
        // while the main loop is held up, so its four requests can only be waiting in the queue
        // when the count is checked.
        std::thread menu([&] {
            callbacks.on_click();
            callbacks.on_settings();
            callbacks.on_history();
            callbacks.on_stats();
        });
        menu.join();
        EXPECT_EQ(m_window->calls.size(), 2u) << "nothing touches the window off the main thread";
        // The second wait lets the loop deliver the queued requests before the quit arrives, which
        // again comes from another thread.
        QTimer::singleShot(50, [&] { std::thread([&] { callbacks.on_quit(); }).join(); });
    });
    EXPECT_EQ(app->run(), 0);

    const auto calls = tray_calls();
    // Guards the indexes below: the callbacks, the start, the notification and the stop make at
    // least four calls.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1], "start");
    EXPECT_EQ(calls[2], "notify:MURMO Ativo|Pressione ctrl+alt para ditar");
    EXPECT_EQ(calls.back(), "stop");
    // The click only shows the window, while each of the other three entries shows it and then
    // turns to its page: two calls at the start, one for the click and three pairs make nine.
    EXPECT_EQ(m_window->calls,
              (std::vector<std::string>{"error:Configure o serviço de fala", "show", "show", "show", "page:settings",
                                        "show", "page:history", "show", "page:stats"}));
    EXPECT_EQ(count_in_log("| INFO | core.app | MURMO closed. Goodbye!"), 1u);

    // Every notification of the controller reaches the tray, "MURMO" when
    // it has no title.
    Q_EMIT app->ui_dispatcher().notify(QString(), QStringLiteral("Texto"));
    // The loop has ended, but an emit on the main thread is delivered at once, so the notification
    // is already the last call.
    EXPECT_EQ(tray_calls().back(), "notify:MURMO|Texto");
}

// Started at sign-in the window is wired but stays hidden while a tray shows
// the icon, whose entry opens it; without a tray to open it from it shows
// anyway, as at a start by the user.
TEST_F(MurmoAppShellTest, AStartAtSignInKeepsTheWindowHiddenWhileATrayShowsTheIcon) {
    struct Case {
        const char* name;
        Invocation invocation;
        bool tray_host;
        bool shown;
        const char* says;  // a line of the log, or none
    };
    // The rows differ in who started the program and whether a tray shows the icon. Only a start
    // at sign-in with a tray keeps the window hidden.
    const Case cases[] = {
        {"by the user", Invocation::start, true, true, nullptr},
        {"at sign-in", Invocation::autostart, true, false,
         "| INFO | core.app | Started at sign-in: the main window stays hidden until it is opened from the tray"},
        {"at sign-in without a tray", Invocation::autostart, false, true,
         "| WARNING | core.app | Started at sign-in, but no system tray shows the icon; showing the main window"},
    };
    const std::string status = "error:Configure o serviço de fala";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_window->calls.clear();
        // Set before make(), so the controller finds the tray's answer in place when it decides
        // about the window.
        m_tray->host = c.tray_host;
        m_customize = [&c](core::MurmoApp::Environment& env) { env.invocation = c.invocation; };
        // The log goes on from row to row, so both counts are taken before the start and compared
        // as differences.
        const std::size_t said = c.says ? count_in_log(c.says) : 0;
        const std::size_t hidden_starts = count_in_log("Started at sign-in");
        auto app = make();
        const auto callbacks = tray_callbacks();
        std::vector<std::string> at_start;
        QTimer::singleShot(50, [&] {
            // Taken before the click, whose own "show" would otherwise hide whether the start had
            // shown the window.
            at_start = m_window->calls;
            // The click is only queued here; the second timer gives the loop time to deliver it
            // before the quit.
            std::thread([&] { callbacks.on_click(); }).join();
            QTimer::singleShot(50, [&] { Q_EMIT app->ui_dispatcher().quit_requested(); });
        });
        EXPECT_EQ(app->run(), 0);
        const std::vector<std::string> expected =
            c.shown ? std::vector<std::string>{status, "show"} : std::vector<std::string>{status};
        EXPECT_EQ(at_start, expected);
        EXPECT_EQ(m_window->calls.back(), "show") << "the tray's entry opens it";
        // Both sign-in lines begin with these words, so a start by the user must add none and a
        // start at sign-in exactly one, which also rules out that both lines are written.
        EXPECT_EQ(count_in_log("Started at sign-in"), hidden_starts + (c.says ? 1 : 0)) << log_text();
        if (c.says) {
            EXPECT_EQ(count_in_log(c.says), said + 1) << log_text();
        }
    }
}

} // namespace
} // namespace murmo::core
