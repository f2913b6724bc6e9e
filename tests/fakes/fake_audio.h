#pragma once

#include "audio/audio_input.h"
#include "platform/audio_volume.h"
#include "platform/sound_output.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::test {

// An input stream driven by the test: deliver() hands a block to the open
// stream's callback as the audio thread would.
class FakeAudioInput final : public audio::AudioInput {
public:
    struct Log {
        std::mutex mutex;
        BlockCallback callback;
        int opens = 0;
        int closes = 0;
        int sample_rate = 0;
        int channels = 0;
        std::optional<std::string> fail_open;    // open() throws this
        std::optional<std::string> fail_list;    // list_devices() throws this
        std::vector<audio::AudioDevice> devices;

        bool is_open() {
            std::lock_guard lock(mutex);
            return static_cast<bool>(callback);
        }
        // Returns false when no stream is open (the block goes nowhere).
        bool deliver(const std::vector<float>& samples, unsigned long status = 0) {
            std::lock_guard lock(mutex);  // like a stream, close() waits for a running callback
            if (!callback) return false;
            const std::size_t frames = samples.size() / static_cast<std::size_t>(std::max(channels, 1));
            callback(samples.data(), frames, status);
            return true;
        }
    };

    explicit FakeAudioInput(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void open(int sample_rate, int channels, BlockCallback on_block) override {
        std::lock_guard lock(m_log->mutex);
        ++m_log->opens;
        if (m_log->fail_open) throw std::runtime_error(*m_log->fail_open);
        m_log->sample_rate = sample_rate;
        m_log->channels = channels;
        m_log->callback = std::move(on_block);
    }
    void close() override {
        std::lock_guard lock(m_log->mutex);
        if (!m_log->callback) return;
        ++m_log->closes;
        m_log->callback = nullptr;
    }
    std::vector<audio::AudioDevice> list_devices() override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail_list) throw std::runtime_error(*m_log->fail_list);
        return m_log->devices;
    }

private:
    std::shared_ptr<Log> m_log;
};

// Records what would have been played; can be told to refuse.
class FakeSoundOutput final : public platform::SoundOutput {
public:
    struct Tone {
        int frequency_hz;
        int duration_ms;
        bool operator==(const Tone&) const = default;
    };
    struct Log {
        std::mutex mutex;
        std::vector<std::filesystem::path> files;
        std::vector<Tone> tones;
        bool fail_file = false;
        bool fail_tone = false;
    };

    explicit FakeSoundOutput(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void play_file(const std::filesystem::path& path) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail_file) throw std::runtime_error("device busy");
        m_log->files.push_back(path);
    }
    void play_tone(int frequency_hz, int duration_ms) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->fail_tone) throw std::runtime_error("no speaker");
        m_log->tones.push_back({frequency_hz, duration_ms});
    }

private:
    std::shared_ptr<Log> m_log;
};

// A mixer with sessions and a master volume held in memory. Failures can be
// injected per operation; every volume change is recorded.
class FakeAudioVolumeApi final : public platform::AudioVolumeApi {
public:
    struct Log {
        bool session_api_ready = true;
        std::uint32_t own_pid = 4242;
        std::vector<platform::AudioSession> sessions;
        std::optional<platform::MasterVolume> master = platform::MasterVolume{"speaker", {0.8, 0.6}};
        bool fail_list = false;
        std::string fail_set_key;  // set_session_volume on this key throws
        bool fail_get_master = false;
        bool fail_set_master = false;
        std::vector<std::pair<std::string, platform::ChannelVolumes>> session_sets;
        std::vector<platform::ChannelVolumes> master_sets;

        platform::ChannelVolumes volume_of(const std::string& key) const {
            for (const auto& s : sessions) {
                if (s.key == key) return s.volume;
            }
            return {};
        }
    };

    explicit FakeAudioVolumeApi(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    bool session_api_ready() const override { return m_log->session_api_ready; }
    std::uint32_t own_process_id() const override { return m_log->own_pid; }
    std::vector<platform::AudioSession> list_sessions() override {
        if (m_log->fail_list) throw std::runtime_error("session enumeration failed");
        return m_log->sessions;
    }
    void set_session_volume(const platform::AudioSession& session, const platform::ChannelVolumes& volume) override {
        if (session.key == m_log->fail_set_key) throw std::runtime_error("session refused");
        for (auto& s : m_log->sessions) {
            if (s.key == session.key) {
                s.volume = volume.size() == 1 ? platform::ChannelVolumes(s.volume.size(), volume[0]) : volume;
                m_log->session_sets.emplace_back(session.key, volume);
                return;
            }
        }
        throw std::runtime_error("no such session");
    }
    platform::MasterVolume get_master_volume() override {
        if (m_log->fail_get_master || !m_log->master) throw std::runtime_error("no endpoint");
        return *m_log->master;
    }
    void set_master_volume(const platform::MasterVolume& master) override {
        if (m_log->fail_set_master || !m_log->master) throw std::runtime_error("no endpoint");
        m_log->master->volume = master.volume;
        m_log->master_sets.push_back(master.volume);
    }

private:
    std::shared_ptr<Log> m_log;
};

} // namespace murmo::test
