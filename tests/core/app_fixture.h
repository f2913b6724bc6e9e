#pragma once

#include "core/murmo_app.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_startup.h"
#include "fakes/fake_views.h"
#include "storage/logging.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmo::test {

// A controller on the offscreen platform, in a throw-away data folder, with
// fake platform services (and, with _with_views, fake windows). Each test
// runs in a process of its own.
class AppFixture : public ::testing::Test {
protected:
    AppFixture()
        : _xdg("XDG_DATA_HOME", (_tmp / "data").string()),
          _xdg_config("XDG_CONFIG_HOME", (_tmp / "config").string()),
          _platform("QT_QPA_PLATFORM", "offscreen"),
          _url("SUPABASE_URL", std::nullopt),
          _anon("SUPABASE_ANON_KEY", std::nullopt) {
        _log_path = storage::setup_logging();
        std::filesystem::create_directories(_tmp / "app");
    }

    std::unique_ptr<core::MurmoApp> make(std::function<void(storage::Settings&)> migration = {}) {
        core::MurmoApp::Environment env;
        env.app_identity = std::make_unique<test::FakeAppIdentity>(_identity);
        env.quit_watcher = std::make_unique<test::FakeQuitSignalWatcher>(_quit);
        env.settings_options.app_dir = _tmp / "app";
        env.settings_options.public_config = storage::PublicConfig{};
        env.settings_options.security_migration = std::move(migration);
        env.secure_store = &_store;
        env.root_dir = _tmp / "app";
        env.keyboard_listener = test::FakeKeyboardListener::factory(_keys);
        env.window_system = std::make_unique<test::FakeWindowSystem>(_windows);
        env.key_synthesizer = std::make_unique<test::FakeKeySynthesizer>(_synth);
        env.clipboard = std::make_unique<test::FakeClipboard>(_clip);
        env.sound_output = std::make_unique<test::FakeSoundOutput>(_sound);
        env.audio_volume = std::make_unique<test::FakeAudioVolumeApi>(_volume);
        env.recorder_factory = [this]() -> std::unique_ptr<audio::AudioRecorder> {
            if (_recorder_fails) throw std::runtime_error("PortAudio: no host API");
            return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<test::FakeAudioInput>(_audio_in));
        };
        env.startup = std::make_unique<test::FakeStartupManager>(_startup);
        env.executable_path = std::filesystem::path("/opt/murmo dir/murmo");
        env.wall_clock = [this] { return _clock.load(); };
        if (_with_views) {
            env.floating_bar = std::make_unique<test::FakeFloatingBar>(_bar);
            env.main_window = std::make_unique<test::FakeMainWindow>(_window);
        }
        if (_customize) _customize(env);
        return std::make_unique<core::MurmoApp>(_argc, _argv, std::move(env));
    }

    static void mark_ready(storage::Settings& s) {
        s.set("storage_security_version", 1);
        s.save();
    }

    std::string log_text() const { return test::read_file(_log_path); }
    std::size_t count_in_log(const std::string& needle) const {
        const std::string text = log_text();
        std::size_t n = 0;
        for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }

    test::TempDir _tmp;
    test::ScopedEnv _xdg;
    test::ScopedEnv _xdg_config;
    test::ScopedEnv _platform;
    test::ScopedEnv _url;
    test::ScopedEnv _anon;
    std::filesystem::path _log_path;
    std::shared_ptr<test::FakeAppIdentity::Log> _identity = std::make_shared<test::FakeAppIdentity::Log>();
    std::shared_ptr<test::FakeQuitSignalWatcher::Log> _quit = std::make_shared<test::FakeQuitSignalWatcher::Log>();
    std::shared_ptr<test::FakeCredentialStore::State> _records = std::make_shared<test::FakeCredentialStore::State>();
    storage::SecureStore _store{std::make_unique<test::FakeCredentialStore>(_records)};
    std::shared_ptr<test::FakeKeyboardListener::State> _keys = std::make_shared<test::FakeKeyboardListener::State>();
    std::shared_ptr<test::FakeWindowSystem::Log> _windows = std::make_shared<test::FakeWindowSystem::Log>();
    std::shared_ptr<test::FakeKeySynthesizer::Log> _synth = std::make_shared<test::FakeKeySynthesizer::Log>();
    std::shared_ptr<test::FakeClipboard::Log> _clip = std::make_shared<test::FakeClipboard::Log>();
    std::shared_ptr<test::FakeSoundOutput::Log> _sound = std::make_shared<test::FakeSoundOutput::Log>();
    std::shared_ptr<test::FakeAudioVolumeApi::Log> _volume = std::make_shared<test::FakeAudioVolumeApi::Log>();
    std::shared_ptr<test::FakeAudioInput::Log> _audio_in = std::make_shared<test::FakeAudioInput::Log>();
    std::shared_ptr<test::FakeStartupManager::Log> _startup = std::make_shared<test::FakeStartupManager::Log>();
    std::shared_ptr<test::FakeFloatingBar::Log> _bar = std::make_shared<test::FakeFloatingBar::Log>();
    std::shared_ptr<test::FakeMainWindow::Log> _window = std::make_shared<test::FakeMainWindow::Log>();
    bool _with_views = false;
    std::atomic<double> _clock{1000.0};
    bool _recorder_fails = false;
    // Last say over the controller's surroundings (limits, waits).
    std::function<void(core::MurmoApp::Environment&)> _customize;
    int _argc = 1;
    char _arg0[6] = "murmo";
    char* _argv[2] = {_arg0, nullptr};
};

} // namespace murmo::test
