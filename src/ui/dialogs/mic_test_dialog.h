#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;

namespace murmo::audio {
class AudioRecorder;
} // namespace murmo::audio

namespace murmo::ui {

// "Testar microfone": records from the default input with a recorder of its
// own and shows the input level on a bar, so the user sees that the
// microphone hears them. Nothing is kept: however the dialog ends, the
// recording stops and the audio is thrown away.
//
// The audio system can take a moment to start and to list its devices, so
// the recorder is made on a thread of the dialog's own when the dialog is
// first shown; the recording and the level timer then start on the main
// thread. A dialog that goes away before that thread is done leaves it
// behind: the thread never touches the dialog again and drops the recorder
// itself; the application joins it when it ends.
class MicTestDialog : public QDialog {
    Q_OBJECT
public:
    using RecorderFactory = std::function<std::unique_ptr<audio::AudioRecorder>()>;

    static constexpr int kLevelIntervalMs = 50;

    // Without a factory: a recorder at 16 kHz, mono, on the real input.
    explicit MicTestDialog(QWidget* parent = nullptr, RecorderFactory recorder_factory = {});
    ~MicTestDialog() override;

    // The bar's value, 0 to 100.
    int level_percent() const;
    // The recorder has been made and the audio system looked at.
    bool is_ready() const { return m_ready; }
    bool is_recording() const;
    bool level_timer_active() const { return m_level_timer.isActive(); }
    QPushButton* close_button() const { return m_close_button; }

    void done(int result) override;

Q_SIGNALS:
    // The recorder has been made (or failed to be) and any warning was shown.
    void ready();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Setup;

    void start_setup();
    void setup_finished();
    void update_level();
    // Stops the timer and the recording; the recorder is released off the
    // main thread.
    void release_microphone();

    RecorderFactory m_recorder_factory;
    std::shared_ptr<Setup> m_setup;
    std::unique_ptr<audio::AudioRecorder> m_recorder;
    bool m_started_setup = false;
    bool m_ready = false;
    bool m_finished = false;
    QTimer m_level_timer;
    QProgressBar* m_bar;
    QPushButton* m_close_button;
};

} // namespace murmo::ui
