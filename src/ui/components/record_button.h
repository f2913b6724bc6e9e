#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace murmo::ui {

// The large round button of the home page, drawn entirely in code: a green
// disc with a microphone that breathes while idle, a red disc with a stop
// square that pulses while recording, and a green disc with a turning arc
// while the recording is processed. A left press (or Space, Enter and
// Return while it has the keyboard focus) runs the click callback.
class RecordButton : public QWidget {
    Q_OBJECT
public:
    enum class State { idle, recording, processing };

    static constexpr int kSize = 150;
    static constexpr int kPulseIntervalMs = 30;
    static constexpr int kSpinnerIntervalMs = 20;
    static constexpr int kIdleIntervalMs = 40;

    explicit RecordButton(QWidget* parent = nullptr);

    // Stores the state, stops every animation and starts the one of the new
    // state (the breathing only while the button is visible).
    void set_state(State state);
    State state() const { return m_state; }
    void set_click_callback(std::function<void()> callback);
    // Runs the click callback, as a left press does.
    void click();

    // What assistive technology calls the button in its current state
    // ("Gravar", "Parar gravação", "Processando").
    QString accessible_name() const;
    // "idle", "recording", "processing".
    static QString state_name(State state);

    // The animation, read-only.
    double pulse_value() const { return m_pulse; }
    int pulse_direction() const { return m_pulse_direction; }
    int spinner_angle() const { return m_spinner_angle; }
    double idle_phase() const { return m_idle_phase; }
    QColor glow_color() const { return m_glow; }
    bool pulse_timer_active() const { return m_pulse_timer.isActive(); }
    bool spinner_timer_active() const { return m_spinner_timer.isActive(); }
    bool idle_timer_active() const { return m_idle_timer.isActive(); }

    // The fixed colours of the button; they do not follow the theme.
    static QColor idle_color() { return {0x10, 0xB9, 0x81}; }
    static QColor recording_color() { return {0xEF, 0x44, 0x44}; }
    static QColor processing_color() { return {0x10, 0xB9, 0x81}; }
    static QColor icon_color() { return {0xFF, 0xFF, 0xFF}; }
    static QColor focus_color() { return {0x10, 0xB9, 0x81}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void step_pulse();
    void step_spinner();
    void step_idle();
    void run_click();

    State m_state = State::idle;
    double m_pulse = 0.0;
    int m_pulse_direction = 1;
    int m_spinner_angle = 0;
    double m_idle_phase = 0.0;
    QColor m_glow = idle_color();
    QTimer m_pulse_timer;
    QTimer m_spinner_timer;
    QTimer m_idle_timer;
    std::function<void()> m_click_callback;
};

} // namespace murmo::ui
