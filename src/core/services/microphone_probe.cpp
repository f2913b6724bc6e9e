#include "core/services/microphone_probe.h"

#include "core/core_log.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace murmo::core {

// Shared by the probe and its steps. `recorder` is written by a step, under
// the lock, only while the probe lives; once the step's answer is delivered
// the probe's thread uses it.
struct MicrophoneProbe::State {
    RecorderFactory factory;
    std::mutex mutex;
    std::shared_ptr<audio::AudioRecorder> recorder;
    bool gone = false;
};

// Sees every block of a recording: whether one of them was loud enough.
// Called on the audio thread.
class MicrophoneProbe::LevelWatch final : public audio::AudioBlockSink {
public:
    void feed_audio(const float* samples, std::size_t frames, int channels) override {
        if (m_heard.load(std::memory_order_relaxed)) return;
        const std::size_t count = frames * static_cast<std::size_t>(channels > 0 ? channels : 1);
        if (samples == nullptr || count == 0) return;
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double s = samples[i];
            sum += s * s;
        }
        const double level = 2.0 * std::sqrt(sum / static_cast<double>(count));
        if (std::isfinite(level) && level > static_cast<double>(kHeardLevel)) m_heard.store(true, std::memory_order_relaxed);
    }

    bool heard() const { return m_heard.load(std::memory_order_relaxed); }
    void reset() { m_heard.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_heard{false};
};

namespace {

using Recorder = std::shared_ptr<audio::AudioRecorder>;

// On a step's thread: a new recorder from the factory; null when it gives
// none. Throws what the factory throws.
Recorder make_recorder(const MicrophoneProbe::RecorderFactory& factory) {
    if (!factory) return nullptr;
    return Recorder(factory());
}

} // namespace

MicrophoneProbe::MicrophoneProbe(RecorderFactory factory, BackgroundTasks& tasks)
    : m_state(std::make_shared<State>()), m_tasks(tasks), m_watch(std::make_unique<LevelWatch>()) {
    m_state->factory = std::move(factory);
}

MicrophoneProbe::~MicrophoneProbe() {
    Recorder recorder;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->gone = true;
        recorder = std::move(m_state->recorder);
    }
    if (!recorder) return;
    try {
        if (recorder->is_recording()) (void)recorder->stop_recording();
    } catch (const std::exception& e) {
        // Nothing of it is kept anyway.
        log()->debug("Microphone probe: the recording did not stop cleanly: {}", e.what());
    }
    recorder->set_streaming_uploader(nullptr);
    // Closing the audio system may take a moment: not on this thread.
    m_tasks.run([recorder = std::move(recorder)]() mutable { recorder.reset(); });
}

void MicrophoneProbe::prepare(QObject* context, std::function<void(Preparation)> done) {
    m_tasks.run(
        context,
        [state = m_state] {
            Preparation result;
            try {
                Recorder recorder;
                {
                    std::lock_guard lock(state->mutex);
                    recorder = state->recorder;
                }
                if (!recorder) {
                    recorder = make_recorder(state->factory);
                    std::lock_guard lock(state->mutex);
                    // A probe that went meanwhile never sees it: it is
                    // dropped here, at the end of this step.
                    if (!state->gone && !state->recorder) state->recorder = recorder;
                }
                if (recorder) {
                    result.readiness = recorder->is_microphone_available() ? Readiness::ready : Readiness::no_microphone;
                }
            } catch (const std::exception& e) {
                result.readiness = Readiness::failed;
                result.error = e.what();
            } catch (...) {
                result.readiness = Readiness::failed;
            }
            return result;
        },
        std::move(done));
}

void MicrophoneProbe::find_microphone(QObject* context, std::function<void(Lookup)> done) {
    m_tasks.run(
        context,
        [state = m_state] {
            Lookup lookup;
            try {
                Recorder recorder;
                {
                    std::lock_guard lock(state->mutex);
                    recorder = state->recorder;
                }
                // Made for the look only, and dropped with it.
                if (!recorder) recorder = make_recorder(state->factory);
                if (!recorder) throw std::runtime_error("the audio system gave no recorder");
                lookup.microphone = choose_microphone(recorder->get_available_devices(), recorder->default_input_device());
            } catch (const std::exception& e) {
                lookup.error = e.what();
            } catch (...) {
                lookup.error = std::string();
            }
            return lookup;
        },
        std::move(done));
}

audio::AudioRecorder* MicrophoneProbe::recorder() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->recorder.get();
}

void MicrophoneProbe::start() {
    audio::AudioRecorder* recorder = this->recorder();
    if (recorder == nullptr) throw std::logic_error("the microphone was not prepared");
    m_watch->reset();
    recorder->set_streaming_uploader(m_watch.get());
    try {
        recorder->start_recording();
    } catch (...) {
        recorder->set_streaming_uploader(nullptr);
        throw;
    }
}

void MicrophoneProbe::stop() {
    audio::AudioRecorder* recorder = this->recorder();
    if (recorder == nullptr) return;
    if (recorder->is_recording()) (void)recorder->stop_recording();
    recorder->set_streaming_uploader(nullptr);
}

bool MicrophoneProbe::is_recording() const {
    const audio::AudioRecorder* recorder = this->recorder();
    return recorder != nullptr && recorder->is_recording();
}

float MicrophoneProbe::level() const {
    const audio::AudioRecorder* recorder = this->recorder();
    return recorder != nullptr ? recorder->get_level() : 0.0f;
}

bool MicrophoneProbe::heard_sound() const {
    return m_watch->heard();
}

std::optional<MicrophoneProbe::Microphone>
MicrophoneProbe::choose_microphone(const std::vector<audio::AudioDevice>& devices, std::optional<int> default_index) {
    const audio::AudioDevice* first = nullptr;
    for (const auto& device : devices) {
        if (device.channels < 1) continue;
        if (first == nullptr) first = &device;
        if (default_index && *default_index >= 0 && device.index == *default_index) return Microphone{device.name};
    }
    if (first == nullptr) return std::nullopt;
    return Microphone{first->name};
}

} // namespace murmo::core
