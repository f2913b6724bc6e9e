#pragma once

// An input whose streams go on after close() has been asked for, as a real
// stream does until its audio thread has been stopped: close() can be held
// for up to a second, and meanwhile the stream's callback still runs. The
// open stream can also be ended as the audio system would (is_running).
#include "audio/audio_input.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::test {

class LaggingAudioInput final : public audio::AudioInput {
public:
    static constexpr std::chrono::seconds kLongestClose{1};

    struct Stream {
        std::mutex mutex;  // held while the callback runs and when the close ends
        BlockCallback callback;  // empty once closed
    };

    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<Stream>> streams;  // in the order they opened
        std::vector<std::string> events;  // "open 1", "close 1 begins", "close 1 ends", ...
        bool hold_closes = false;  // closes wait for release(), at most kLongestClose
        bool stream_ended = false;  // the audio system has ended the open stream (is_running)
        std::optional<std::string> fail_open;

        void release() {
            std::lock_guard lock(mutex);
            hold_closes = false;
            changed.notify_all();
        }
        // Hands a mono block to stream `index` (0 for the first opened) as its
        // audio thread would; false once that stream is closed.
        bool deliver(std::size_t index, const std::vector<float>& samples) {
            std::shared_ptr<Stream> stream;
            {
                std::lock_guard lock(mutex);
                if (index >= streams.size()) return false;
                stream = streams[index];
            }
            std::lock_guard lock(stream->mutex);
            if (!stream->callback) return false;
            stream->callback(samples.data(), samples.size(), 0);
            return true;
        }
        bool wait_for_streams(std::size_t count, std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, limit, [&] { return streams.size() >= count; });
        }
        bool wait_for_event(const std::string& event, std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, limit, [&] {
                return std::find(events.begin(), events.end(), event) != events.end();
            });
        }
        std::vector<std::string> events_so_far() {
            std::lock_guard lock(mutex);
            return events;
        }
    };

    explicit LaggingAudioInput(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void open(int, int, BlockCallback on_block) override {
        close();
        std::lock_guard lock(m_log->mutex);
        m_log->events.push_back("open " + std::to_string(m_log->streams.size() + 1));
        if (m_log->fail_open) throw std::runtime_error(*m_log->fail_open);
        auto stream = std::make_shared<Stream>();
        stream->callback = std::move(on_block);
        m_log->streams.push_back(stream);
        m_open = m_log->streams.size();
        m_log->stream_ended = false;
        m_log->changed.notify_all();
    }

    bool is_running() override {
        std::lock_guard lock(m_log->mutex);
        return m_open != 0 && !m_log->stream_ended;
    }

    void close() override {
        if (m_open == 0) return;
        const std::string name = std::to_string(m_open);
        std::shared_ptr<Stream> stream;
        {
            std::unique_lock lock(m_log->mutex);
            stream = m_log->streams[m_open - 1];
            m_open = 0;
            m_log->events.push_back("close " + name + " begins");
            m_log->changed.notify_all();
            m_log->changed.wait_for(lock, kLongestClose, [&] { return !m_log->hold_closes; });
        }
        {
            std::lock_guard lock(stream->mutex);
            stream->callback = nullptr;
        }
        std::lock_guard lock(m_log->mutex);
        m_log->events.push_back("close " + name + " ends");
    }

    std::vector<audio::AudioDevice> list_devices() override { return {}; }

private:
    std::shared_ptr<Log> m_log;
    std::size_t m_open = 0;  // number of the open stream, 0 for none
};

} // namespace murmo::test
