#pragma once

// A controller with fake devices and views, ready to dictate against the
// stand-in servers: the hotkey, a voice into the microphone, and waits on
// the event loop.
#include "core/app/app_fixture.h"
#include "support/standin.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace murmo::test {

using std::chrono::milliseconds;

constexpr float kVoice = 0.3f;

class DictationFixture : public AppFixture {
protected:
    DictationFixture() {
        m_with_views = true;
        m_windows->windows = {42, 77};
        m_windows->active = 42;
    }

    std::unique_ptr<core::MurmoApp> ready_app(const std::function<void(storage::Settings&)>& setup = {}) {
        auto app = make([setup](storage::Settings& s) {
            mark_ready(s);
            if (setup) {
                setup(s);
                s.save();
            }
        });
        return app;
    }

    // Sound of `seconds` at `amplitude` into the open microphone stream.
    void speak(double seconds, float amplitude = kVoice) {
        const auto total = static_cast<std::size_t>(seconds * 16000);
        std::vector<float> block;
        for (std::size_t done = 0; done < total; done += block.size()) {
            block.assign(std::min<std::size_t>(1600, total - done), 0.0f);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = amplitude * static_cast<float>(std::sin(static_cast<double>(done + i) * 0.13));
            }
            ASSERT_TRUE(m_audio_in->deliver(block)) << "the microphone is not open";
        }
    }

    // Hold the hotkey, speak, release, and wait for the transcription.
    void dictate(core::MurmoApp& app, double seconds = 1.2, float amplitude = kVoice) {
        app.dictation().handle_hotkey(true);
        speak(seconds, amplitude);
        app.dictation().handle_hotkey(false);
        finish(app);
    }

    // Until the recording has been transcribed, kept and delivered.
    static void finish(core::MurmoApp& app) {
        ASSERT_TRUE(wait_until([&] { return !app.dictation().busy(); }, milliseconds(20000)));
    }

    // Runs the event loop until `done` holds or the time is up.
    static bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return true;
    }

    bool error_cue_played() {
        return wait_until([this] {
            std::lock_guard lock(m_sound->mutex);
            for (const auto& tone : m_sound->tones) {
                if (tone.frequency_hz == 330) return true;
            }
            return false;
        });
    }

    std::vector<std::string> pasted_texts() {
        std::lock_guard lock(m_clip->mutex);
        return m_clip->texts;
    }

    bool ctrl_v_sent() {
        const auto strokes = m_synth->sent();
        return std::find(strokes.begin(), strokes.end(), platform::KeyStroke{platform::SynthKey::v, true}) !=
               strokes.end();
    }

    std::size_t requests_to(const std::string& endpoint) {
        std::size_t n = 0;
        for (const auto& r : m_standin.requests()) n += r["endpoint"] == endpoint ? 1 : 0;
        return n;
    }

    Standin m_standin;
};

// The same with the backend stand-in configured and one account on it, the
// direct provider path switched off.
class BackendDictationFixture : public DictationFixture {
protected:
    static constexpr const char* kEmail = "ana@example.com";
    static constexpr const char* kPassword = "pw-1";
    static constexpr const char* kUserId = "u-1";

    BackendDictationFixture()
        : m_allow("MURMO_ALLOW_LOCAL_STT", "0"),
          m_url_env("SUPABASE_URL", m_standin.backend_url()),
          m_anon_env("SUPABASE_ANON_KEY", m_standin.anon_key()) {
        add_user();
    }

    void add_user() {
        m_standin.set_backend_users(
            nlohmann::json::array({{{"email", kEmail}, {"password", kPassword}, {"id", kUserId}}}));
    }

    // A queue item's payload as plain JSON, for comparisons.
    static nlohmann::json plain(const nlohmann::ordered_json& value) { return nlohmann::json::parse(value.dump()); }

    ScopedEnv m_allow;
    ScopedEnv m_url_env;
    ScopedEnv m_anon_env;
};

} // namespace murmo::test
