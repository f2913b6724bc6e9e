#pragma once

#include "core/services/microphone_probe.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;

namespace murmo::ui {

// "Testar microfone": records from the default input through a microphone
// probe of its own and shows the input level on a bar, so the user sees
// that the microphone hears them. Nothing is kept: however the dialog ends,
// the recording stops and the audio is thrown away.
//
// The audio system can take a moment to start and to list its devices, so
// the probe prepares it in the background when the dialog is first shown;
// the recording and the level timer then start on the main thread. A dialog
// that goes away before that is done leaves the preparation behind: it
// never touches the dialog again and drops what it made itself.
class MicTestDialog : public QDialog {
    Q_OBJECT
public:
    using ProbeFactory = std::function<std::unique_ptr<core::MicrophoneProbe>()>;

    static constexpr int kLevelIntervalMs = 50;

    // Without a factory the test says the microphone failed to start.
    explicit MicTestDialog(QWidget* parent = nullptr, ProbeFactory probe_factory = {});
    ~MicTestDialog() override;

    // The bar's value, 0 to 100.
    int level_percent() const;
    // The probe has prepared the audio system (or failed to).
    bool is_ready() const { return m_ready; }
    bool is_recording() const;
    bool level_timer_active() const { return m_level_timer.isActive(); }
    QPushButton* close_button() const { return m_close_button; }

    void done(int result) override;

Q_SIGNALS:
    // The microphone is ready (or failed to be) and any warning was shown.
    void ready();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start_setup();
    void setup_finished(const core::MicrophoneProbe::Preparation& preparation);
    void update_level();
    // Stops the timer and the recording and lets go of the probe, which
    // closes the audio system off the main thread.
    void release_microphone();

    ProbeFactory m_probe_factory;
    std::unique_ptr<core::MicrophoneProbe> m_probe;
    bool m_started_setup = false;
    bool m_ready = false;
    bool m_finished = false;
    QTimer m_level_timer;
    QProgressBar* m_bar;
    QPushButton* m_close_button;
};

} // namespace murmo::ui
