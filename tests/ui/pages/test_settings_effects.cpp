// The settings page inside the whole application: the controller with the
// real widget interface (offscreen), fake desktop services and the real
// launch-at-sign-in entry in a throw-away configuration folder. Each change
// made on the page is checked by what it does, not by the signal it sends.
#include "core/app/app_fixture.h"

#include "ui/app/widget_shell.h"
#include "ui/components/segmented_control.h"
#include "ui/components/setting_row.h"
#include "ui/dialogs/hotkey_dialog.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/settings_page.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using platform::Key;
using platform::KeyName;

// Runs the settings page against a live controller. start() seeds the settings file and makes the
// application; run_with() opens the page inside the application's own loop and ends that loop
// after the test's body. The helper listener_reacts() checks a hotkey from the listener's side by
// sending key presses from a second thread. Outcomes are read from the fakes, the runtime flags,
// the autostart file, or the settings file read again after the loop has ended.
class SettingsEffectsTest : public test::AppFixture {
protected:
    // The body stores the customizing function without running it. It captures this, so it may be
    // called only while the fixture exists. The widget shell is the real one, while the floating
    // bar and the tray are fakes built on m_bar and m_tray, and the tests read the bar's recorded
    // calls from there.
    SettingsEffectsTest() : m_local_auth("MURMO_ALLOW_LOCAL_AUTH", "1") {
        m_customize = [this](core::MurmoApp::Environment& env) {
            env.ui = std::make_unique<ui::WidgetShell>();
            env.floating_bar = std::make_unique<test::FakeFloatingBar>(m_bar);
            env.tray = std::make_unique<test::FakeTray>(m_tray);
            env.startup.reset();  // the desktop's own entry, under XDG_CONFIG_HOME
            env.executable_path = program();
        };
        // Puts a small script where executable_path points, so the path that goes into the
        // autostart entry names a real file.
        test::write_file(program(), "#!/bin/sh\n");
    }

    // A controller signed in locally, first run done, its window made.
    std::unique_ptr<core::MurmoApp> start() {
        // The first-run and sign-in values have to be in the settings before the application
        // starts. The closing save() puts them in the file as well as in the object passed in.
        auto app = make([](storage::Settings& s) {
            s.set(storage::key::storage_security_version, 1);
            s.set(storage::key::onboarding_completed, true);
            s.set(storage::key::onboarding_version, 2);
            s.set(storage::key::auth_token, "local:ana@example.com");
            s.save();
        });
        return app;
    }

    // Runs the controller's event loop with `body` on its first turn.
    static void run_with(core::MurmoApp& app, const std::function<void(ui::MainWindow&, ui::SettingsPage&)>& body) {
        // The timer is set before run() and fires once the loop turns. The lambda may hold
        // references to the parameters because run(), further down, does not return until the quit
        // request sent from this same lambda.
        QTimer::singleShot(0, [&] {
            // The cast gives null if the interface made another kind of window. EXPECT_NE records
            // that but does not return, so the if below is what prevents a null dereference.
            auto* window = dynamic_cast<ui::MainWindow*>(app.main_window());
            EXPECT_NE(window, nullptr);
            if (window != nullptr) {
                window->switch_to(ui::MainPage::settings);
                body(*window, *window->settings_page());
            }
            // Reached even after a failed ASSERT in the body, since ASSERT returns from the body's
            // lambda alone. Without this request run() would not come back and the test would
            // hang.
            Q_EMIT app.ui_dispatcher().quit_requested();
        });
        // Blocks until the quit request; an exit code other than 0 fails the test that called.
        EXPECT_EQ(app.run(), 0);
    }

    // Both the environment's executable_path and the check of the autostart entry's text use this
    // path, so the two cannot drift apart.
    fs::path program() const { return m_tmp / "app" / "murmo"; }
    // Follows the desktop convention of an autostart folder under the configuration home, here the
    // config folder inside the fixture's temporary directory.
    fs::path autostart_entry() const { return m_tmp / "config" / "autostart" / "murmo.desktop"; }

    // Whether the listener reacts to this combination (pressed, then released).
    bool listener_reacts(core::MurmoApp& app, const std::vector<Key>& combination) {
        // Counts presses alone: the signal also carries false for the release, which adds 0.
        int pressed = 0;
        // The slot writes to a local variable, so the connection must be cut before this function
        // returns; a later press would otherwise write to a dead stack frame.
        const auto connection = QObject::connect(&app.hotkey_signals(), &core::HotkeySignals::hotkey_pressed,
                                                 &app.hotkey_signals(), [&](bool down) { pressed += down ? 1 : 0; });
        // Presses at least 0.3 s apart count (key bounce).
        m_clock = m_clock.load() + 1.0;
        // Keys go down in the given order and come up in reverse, as a hand would do it: Ctrl,
        // Shift, then Shift, Ctrl. A separate thread stands for the listener's own.
        std::thread listener([&] {
            for (const Key& key : combination) m_keys->press(key);
            for (auto it = combination.rbegin(); it != combination.rend(); ++it) m_keys->release(*it);
        });
        // Join first, then process events. A signal sent from the other thread is queued for the
        // receiver's thread, so the count stays 0 until this thread handles its events, and the
        // join makes sure that the whole combination has been sent by then.
        listener.join();
        QCoreApplication::processEvents();
        QObject::disconnect(connection);
        return pressed > 0;
    }

    // A member rather than a local of the constructor, so the variable stays set for the whole
    // life of the fixture.
    test::ScopedEnv m_local_auth;
};

// Two clicks on one switch: the file must appear during the first and be gone after the second,
// with no turn of the event loop in between. The entry must also contain the program's full path.
TEST_F(SettingsEffectsTest, LaunchAtSignInWritesAndRemovesTheAutostartEntry) {
    auto app = start();
    EXPECT_FALSE(fs::exists(autostart_entry()));
    run_with(*app, [&](ui::MainWindow&, ui::SettingsPage& page) {
        ui::SettingRow* row = page.toggle_row(storage::key::launch_login.key);
        ASSERT_NE(row, nullptr);
        row->toggle()->click();
        EXPECT_TRUE(fs::exists(autostart_entry()));
        EXPECT_NE(test::read_file(autostart_entry()).find(program().string()), std::string::npos);
        row->toggle()->click();
        EXPECT_FALSE(fs::exists(autostart_entry()));
    });
    // Two clicks cancel out, so the stored flag ends where it began.
    EXPECT_FALSE(app->settings().get(storage::key::launch_login));
}

// The floating bar starts switched on, so the first click must hide it and the second bring it
// back as idle. The fake bar's last recorded call shows what the controller told it.
TEST_F(SettingsEffectsTest, TheFloatingBarAndTheSoundSwitchesTakeEffectAtOnce) {
    auto app = start();
    run_with(*app, [&](ui::MainWindow&, ui::SettingsPage& page) {
        page.toggle_row(storage::key::show_floating.key)->toggle()->click();
        EXPECT_EQ(m_bar->calls.back(), "hide");
        EXPECT_FALSE(app->runtime_flags().floating);
        page.toggle_row(storage::key::show_floating.key)->toggle()->click();
        EXPECT_EQ(m_bar->calls.back(), "idle");

        page.toggle_row(storage::key::dictation_fx.key)->toggle()->click();
        EXPECT_FALSE(app->runtime_flags().sound_fx);
        // This switch starts off, so one click turns it on; the controller keeps the choice in its
        // flags as duck_music.
        page.toggle_row(storage::key::mute_music.key)->toggle()->click();
        EXPECT_TRUE(app->runtime_flags().duck_music);
    });
}

// The editor pauses the listener while it is open; the combination pressed
// in it is the only one the listener answers afterwards.
TEST_F(SettingsEffectsTest, AHotkeyPressedInTheEditorIsTheOneTheListenerAnswers) {
    auto app = start();
    run_with(*app, [&](ui::MainWindow& window, ui::SettingsPage& page) {
        window.show_window();
        // The default combination is proved to work first. Without this, the closing check that it
        // no longer works could pass with a listener that never reacts.
        EXPECT_TRUE(listener_reacts(*app, {KeyName::ctrl_l, KeyName::shift_l}));
        page.change_hotkey_button()->click();
        ui::HotkeyDialog* dialog = page.hotkey_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(m_keys->is_running()) << "paused while the editor is open";
        EXPECT_FALSE(app->hotkey_enabled());

        QWidget* field = dialog->field();
        // Each event carries the modifiers as they stand after it: pressing Alt reports Ctrl and
        // Alt, releasing Alt leaves Ctrl, and releasing Ctrl leaves none.
        QTest::keyPress(field, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(field, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyPress(field, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(field, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(field, Qt::Key_Alt, Qt::ControlModifier);
        QTest::keyRelease(field, Qt::Key_Control, Qt::NoModifier);
        dialog->save_button()->click();
        QCoreApplication::processEvents();

        EXPECT_EQ(page.hotkey_dialog(), nullptr);
        EXPECT_TRUE(m_keys->is_running());
        EXPECT_EQ(app->hotkey_manager().hotkey(), "ctrl+alt+g");
        EXPECT_TRUE(listener_reacts(*app, {KeyName::ctrl_l, KeyName::alt_l, Key::of_char(U'g')}));
        // The old combination has to be dropped, not kept beside the new one.
        EXPECT_FALSE(listener_reacts(*app, {KeyName::ctrl_l, KeyName::shift_l}));
    });
    // A second Settings object reads the file afresh, so a value held only in the application's
    // memory would fail here.
    storage::Settings reread(app->settings().file_path());
    EXPECT_EQ(reread.get(storage::key::hotkey), "ctrl+alt+g") << "saved";
}

// Opens the editor through the page's method instead of the button. The listener must run again
// although nothing was saved, and the hotkey must still be the default ctrl+shift.
TEST_F(SettingsEffectsTest, ACancelledEditorChangesNothingAndResumesTheListener) {
    auto app = start();
    run_with(*app, [&](ui::MainWindow&, ui::SettingsPage& page) {
        page.change_hotkey();
        ASSERT_NE(page.hotkey_dialog(), nullptr);
        page.hotkey_dialog()->cancel_button()->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_keys->is_running());
        EXPECT_EQ(app->hotkey_manager().hotkey(), "ctrl+shift");
    });
}

// The cycle reads these at its next use: what the page stores is what it reads.
TEST_F(SettingsEffectsTest, ChoicesTheNextDictationReadsAreStoredAsItReadsThem) {
    auto app = start();
    run_with(*app, [&](ui::MainWindow&, ui::SettingsPage& page) {
        // Buttons are picked by position, so this depends on the order of the choices: position 1
        // is toggle here, and position 2 of the correction styles is formal.
        page.segmented(storage::key::activation_mode.key)->buttons().at(1)->click();
        EXPECT_EQ(app->settings().get(storage::key::activation_mode), storage::ActivationMode::toggle);
        page.segmented(storage::key::correction_style.key)->buttons().at(2)->click();
        EXPECT_EQ(app->settings().get(storage::key::correction_style), storage::CorrectionStyle::formal);
        // Stored as message on purpose, so that the reset to balanced at the end of the test is a
        // visible change.
        page.segmented(storage::key::message_format_mode.key)->buttons().at(1)->click();
        EXPECT_EQ(app->settings().get(storage::key::message_format_mode), storage::MessageFormatMode::message);
        page.toggle_row(storage::key::auto_paste.key)->toggle()->click();
        EXPECT_FALSE(app->settings().get(storage::key::auto_paste));
        // Correction off takes the message format with it.
        page.toggle_row(storage::key::gpt_correction.key)->toggle()->click();
        EXPECT_FALSE(app->settings().get(storage::key::gpt_correction));
        EXPECT_EQ(app->settings().get(storage::key::message_format_mode), storage::MessageFormatMode::balanced);
    });
}

// The light-theme switch restyles the whole application at once, the side
// bar's theme button included, and the choice is saved.
TEST_F(SettingsEffectsTest, TheLightThemeSwitchRestylesTheApplication) {
    auto app = start();
    run_with(*app, [&](ui::MainWindow& window, ui::SettingsPage& page) {
        // The theme goes light, dark, light, dark through the test. Each step is a toggle, so the
        // expected values below hold only from this starting point.
        ASSERT_EQ(window.theme(), ui::Theme::beige) << "light by default";
        ASSERT_TRUE(page.toggle_row(storage::key::theme.key)->is_checked());
        const QString light = qApp->styleSheet();
        page.toggle_row(storage::key::theme.key)->toggle()->click();
        EXPECT_EQ(window.theme(), ui::Theme::dark);
        EXPECT_NE(qApp->styleSheet(), light);
        QCoreApplication::processEvents();
        // Goes through the window this time, not the page: the style sheet must return to exactly
        // the text noted at the start, and the page's switch must follow.
        window.toggle_theme();
        EXPECT_EQ(qApp->styleSheet(), light);
        EXPECT_TRUE(page.toggle_row(storage::key::theme.key)->is_checked())
            << "the switch follows the side bar's button";
        window.toggle_theme();
        // Gives the page a turn of the loop to write the last theme before the quit request; the
        // file is read again below.
        QCoreApplication::processEvents();
    });
    storage::Settings reread(app->settings().file_path());
    EXPECT_EQ(reread.get(storage::key::theme), storage::Theme::dark);
}

} // namespace
} // namespace murmo
