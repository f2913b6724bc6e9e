/*
 * Prepares the surroundings for tests of the application controller and builds controllers on
 * demand. The constructor redirects the environment into a temporary folder and sets up logging;
 * make() then fills an Environment with fakes and moves it into a new MurmoApp. The fakes share
 * their logs and states with the fixture through shared pointers, so a test can steer them and
 * read what they recorded while the controller lives and after it is gone. What make() itself
 * reads, such as m_with_views and m_customize, must be set before the call.
 */
#pragma once

#include "core/app/murmo_app.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_startup.h"
#include "fakes/fake_views.h"
#include "base/logging.h"
#include "storage/log_setup.h"
#include "storage/secure_store.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmo::test {

// A controller on the offscreen platform, in a throw-away data folder, with
// fake platform services (and, with m_with_views, fake windows). Each test
// runs in a process of its own.
class AppFixture : public ::testing::Test {
protected:
    AppFixture()
        : m_xdg("XDG_DATA_HOME", (m_tmp / "data").string()),
          m_xdg_config("XDG_CONFIG_HOME", (m_tmp / "config").string()),
          m_platform("QT_QPA_PLATFORM", "offscreen"),
          m_url("SUPABASE_URL", std::nullopt),
          m_anon("SUPABASE_ANON_KEY", std::nullopt) {
        // Comes after the member initializers, so the redirected data folder is already in the
        // environment when logging is set up.
        m_log_path = storage::setup_logging();
        std::filesystem::create_directories(m_tmp / "app");
    }

    // May be called again within a test. The fakes are then new but write to the same logs, and
    // the data folder keeps its files, so a test that compares whole call lists clears them in
    // between.
    std::unique_ptr<core::MurmoApp> make(std::function<void(storage::Settings&)> migration = {}) {
        core::MurmoApp::Environment env;
        env.app_identity = std::make_unique<test::FakeAppIdentity>(m_identity);
        env.quit_watcher = std::make_unique<test::FakeQuitSignalWatcher>(m_quit);
        env.app_dir = m_tmp / "app";
        env.public_config = storage::PublicConfig{};
        env.settings_options.security_migration = std::move(migration);
        // A plain pointer to the fixture's member, so the controller must be destroyed before the
        // fixture, as one held in a local variable of the test body is.
        env.secure_store = &m_store;
        env.root_dir = m_tmp / "app";
        env.keyboard_listener = test::FakeKeyboardListener::factory(m_keys);
        env.window_system = std::make_unique<test::FakeWindowSystem>(m_windows);
        env.key_synthesizer = std::make_unique<test::FakeKeySynthesizer>(m_synth);
        env.clipboard = std::make_unique<test::FakeClipboard>(m_clip);
        env.sound_output = std::make_unique<test::FakeSoundOutput>(m_sound);
        env.audio_volume = std::make_unique<test::FakeAudioVolumeApi>(m_volume);
        // The flag is read at each call of the factory and not in make(), so a test can let the
        // first attempt fail and a later one succeed with the same controller.
        env.recorder_factory = [this]() -> std::unique_ptr<audio::AudioRecorder> {
            if (m_recorder_fails) throw std::runtime_error("PortAudio: no host API");
            return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<test::FakeAudioInput>(m_audio_in));
        };
        env.startup = std::make_unique<test::FakeStartupManager>(m_startup);
        env.executable_path = std::filesystem::path("/opt/murmo dir/murmo");
        // Time stands still at the value of m_clock until a test stores another.
        env.wall_clock = [this] { return m_clock.load(); };
        if (m_with_views) {
            env.floating_bar = std::make_unique<test::FakeFloatingBar>(m_bar);
            env.main_window = std::make_unique<test::FakeMainWindow>(m_window);
            env.tray = std::make_unique<test::FakeTray>(m_tray);
        }
        // Runs after all the assignments above, so it can replace any of them.
        if (m_customize) m_customize(env);
        return std::make_unique<core::MurmoApp>(m_argc, m_argv, std::move(env));
    }

    // Can be passed to make() as the migration: it records version 1 and saves, which leaves the
    // settings ready. Being static, it converts to a plain function without an object.
    static void mark_ready(storage::Settings& s) {
        s.set(storage::key::storage_security_version, 1);
        s.save();
    }

    // What this test logged (the log file is shared by every test of the process).
    std::string log_text() const { return m_log.text(); }
    std::size_t count_in_log(const std::string& needle) const {
        const std::string text = log_text();
        std::size_t n = 0;
        // The search goes on one character after each hit, so overlapping matches count
        // separately: "aa" occurs twice in "aaa".
        for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }

    // Declared first because the overrides below build their paths from it. Members are destroyed
    // in reverse order, so the folder also outlives them.
    test::TempDir m_tmp;
    test::ScopedEnv m_xdg;
    test::ScopedEnv m_xdg_config;
    test::ScopedEnv m_platform;
    test::ScopedEnv m_url;
    test::ScopedEnv m_anon;
    std::filesystem::path m_log_path;
    test::ProcessLogCapture m_log;
    std::shared_ptr<test::FakeAppIdentity::Log> m_identity = std::make_shared<test::FakeAppIdentity::Log>();
    std::shared_ptr<test::FakeQuitSignalWatcher::Log> m_quit = std::make_shared<test::FakeQuitSignalWatcher::Log>();
    std::shared_ptr<test::FakeCredentialStore::State> m_records = std::make_shared<test::FakeCredentialStore::State>();
    // Has to follow m_records, which its initializer uses.
    storage::SecureStore m_store{std::make_unique<test::FakeCredentialStore>(m_records)};
    std::shared_ptr<test::FakeKeyboardListener::State> m_keys = std::make_shared<test::FakeKeyboardListener::State>();
    std::shared_ptr<test::FakeWindowSystem::Log> m_windows = std::make_shared<test::FakeWindowSystem::Log>();
    std::shared_ptr<test::FakeKeySynthesizer::Log> m_synth = std::make_shared<test::FakeKeySynthesizer::Log>();
    std::shared_ptr<test::FakeClipboard::Log> m_clip = std::make_shared<test::FakeClipboard::Log>();
    std::shared_ptr<test::FakeSoundOutput::Log> m_sound = std::make_shared<test::FakeSoundOutput::Log>();
    std::shared_ptr<test::FakeAudioVolumeApi::Log> m_volume = std::make_shared<test::FakeAudioVolumeApi::Log>();
    std::shared_ptr<test::FakeAudioInput::Log> m_audio_in = std::make_shared<test::FakeAudioInput::Log>();
    std::shared_ptr<test::FakeStartupManager::Log> m_startup = std::make_shared<test::FakeStartupManager::Log>();
    std::shared_ptr<test::FakeFloatingBar::Log> m_bar = std::make_shared<test::FakeFloatingBar::Log>();
    std::shared_ptr<test::FakeMainWindow::Log> m_window = std::make_shared<test::FakeMainWindow::Log>();
    std::shared_ptr<test::FakeTray::Log> m_tray = std::make_shared<test::FakeTray::Log>();
    bool m_with_views = false;
    std::atomic<double> m_clock{1000.0};
    bool m_recorder_fails = false;
    // Last say over the controller's surroundings (limits, waits).
    std::function<void(core::MurmoApp::Environment&)> m_customize;
    // A Qt application object needs argc and argv to stay valid for its whole life, so they are
    // members and not locals of make(). The name is a writable array of five letters and the
    // closing zero, and the list ends in a null pointer as main's does.
    int m_argc = 1;
    char m_arg0[6] = "murmo";
    char* m_argv[2] = {m_arg0, nullptr};
};

} // namespace murmo::test
