#pragma once

#include "audio/audio_input.h"
#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::core {

// The microphone as the interface uses it apart from dictation: the first
// run names the input the system records from, the microphone test shows
// how loud it hears. Each probe has a recorder of its own, made by the
// controller's recorder factory on first need; the controller's dictation
// recorder is never touched.
//
// Starting the audio system and listing its devices can take a moment:
// prepare() and find_microphone() do that on `tasks` and hand their answer
// to `done` on the thread of a context object, unless the context is gone
// by then. The rest is quick and belongs to the thread that made the probe.
// A probe destroyed while a step still runs leaves that step behind: the
// step drops the recorder it made itself. Otherwise the destructor stops any
// recording and hands the recorder to `tasks` to be closed. `tasks` outlives
// every probe made on it.
class MicrophoneProbe {
public:
    using RecorderFactory = std::function<std::unique_ptr<audio::AudioRecorder>()>;

    // The input the system records from, named as the system names it
    // (empty when it gives no name).
    struct Microphone {
        std::string name;
        bool operator==(const Microphone&) const = default;
    };
    // What a look at the devices found.
    struct Lookup {
        // Nothing when no device has inputs.
        std::optional<Microphone> microphone;
        // Why the audio system could not start or list its devices (empty
        // when it did not say).
        std::optional<std::string> error;
    };

    enum class Readiness { ready, no_microphone, failed };
    struct Preparation {
        Readiness readiness = Readiness::failed;
        // Why the audio system did not start, when it said so.
        std::string error;
    };

    // A block louder than this (twice its RMS, as the recorder's level)
    // counts as sound heard.
    static constexpr float kHeardLevel = 0.05f;

    // An empty factory gives a probe whose audio system never starts.
    MicrophoneProbe(RecorderFactory factory, BackgroundTasks& tasks);
    ~MicrophoneProbe();

    MicrophoneProbe(const MicrophoneProbe&) = delete;
    MicrophoneProbe& operator=(const MicrophoneProbe&) = delete;

    // Starts the audio system and asks whether it has an input device, in
    // the background. One step at a time.
    void prepare(QObject* context, std::function<void(Preparation)> done);
    // The microphone the system records from, in the background: see
    // choose_microphone.
    void find_microphone(QObject* context, std::function<void(Lookup)> done);

    // Once prepare() said ready: records from the default input, keeping
    // nothing of it. Throws when the input does not open.
    void start();
    // Ends the recording and throws away what was heard; nothing when not
    // recording.
    void stop();
    bool is_recording() const;
    // The level of the latest block, 0.0 to 1.0.
    float level() const;
    // Whether a block since the last start() was louder than kHeardLevel.
    bool heard_sound() const;

    // The default input when it is listed with input channels, else the
    // first device that has some; nothing when none has.
    static std::optional<Microphone> choose_microphone(const std::vector<audio::AudioDevice>& devices,
                                                       std::optional<int> default_index);

private:
    struct State;
    class LevelWatch;

    // The recorder a step made, once its answer was delivered; null before.
    audio::AudioRecorder* recorder() const;

    std::shared_ptr<State> m_state;
    BackgroundTasks& m_tasks;
    std::unique_ptr<LevelWatch> m_watch;
};

} // namespace murmo::core
