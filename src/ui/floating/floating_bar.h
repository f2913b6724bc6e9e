#pragma once

#include "core/feedback/dictation_views.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <string>
#include <string_view>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace murmo::ui {

class WaveformWidget;

// The pill shape of the floating bar: a dark gradient with a thin outline in
// the colour of the bar's state. Paints itself.
class FloatingPill final : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPill(QWidget* parent = nullptr);

    void set_border_color(const QColor& color);
    QColor border_color() const { return m_border; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_border;
    QColor m_background_start{15, 15, 20, 245};
    QColor m_background_end{22, 22, 30, 238};
};

// The small overlay near the bottom of the screen that shows what the
// dictation is doing while the main window is closed: a short muted line when
// idle, wider with a live waveform while recording or processing, tinted on
// success and error, wider under the mouse. Never takes the keyboard focus:
// the window the user dictates into keeps it. Main thread only.
class FloatingBar final : public QWidget, public core::FloatingBarView {
    Q_OBJECT
public:
    static constexpr QSize kCollapsedSize{44, 6};
    static constexpr QSize kExpandedSize{72, 16};
    static constexpr int kBottomMargin = 18;
    static constexpr int kSizeAnimationMs = 120;
    static constexpr int kFadeMs = 140;

    explicit FloatingBar(QWidget* parent = nullptr);
    ~FloatingBar() override;

    void show_recording() override;
    void show_processing() override;
    void show_success(int auto_hide_ms = 900) override;
    // The pill takes the reason as its tooltip and its accessible
    // description, for as long as the error shows.
    void show_error(const core::FailureReason& failure, int auto_hide_ms = 2000) override;
    void show_idle() override;
    // Fades the bar out; the window is hidden when the fade ends (closed).
    void hide() override;
    void set_audio_level(float level) override;
    State state() const override { return m_state; }

    // "hidden", "idle", "recording", "processing", "success", "error".
    static std::string_view state_text(State state);
    // Where a bar of `size` sits in the available area of a screen: centred,
    // its bottom edge kBottomMargin above the area's bottom.
    static QRect geometry_in(const QRect& available, QSize size);

    bool is_expanded() const { return m_expanded; }
    bool is_hovered() const { return m_hovered; }
    bool is_hiding() const { return m_hiding; }
    double opacity() const;
    QColor current_color() const { return m_current_color; }
    FloatingPill* pill() const { return m_pill; }
    WaveformWidget* waveform() const { return m_waveform; }
    // The size the bar has or is animating to.
    QSize target_size() const { return m_expanded ? kExpandedSize : kCollapsedSize; }
    // Runs the pointer's arrival or departure as the window's own events do.
    void set_hovered(bool hovered);

Q_SIGNALS:
    // A fade-out has finished and the window is really hidden.
    void closed();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // `reason`: what the pill says of an error; empty for the other states.
    void set_state(State state, const QColor& border, const QString& reason = {});
    void apply_expansion();
    void animate_to(QSize size);
    void fade_in();
    void fade_out();
    void schedule_auto_hide(int auto_hide_ms);
    QRect available_area() const;

    State m_state = State::hidden;
    bool m_hiding = false;
    bool m_hovered = false;
    bool m_expanded = false;
    QColor m_current_color;
    FloatingPill* m_pill = nullptr;
    WaveformWidget* m_waveform = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QPropertyAnimation* m_size_animation = nullptr;
    QPropertyAnimation* m_fade_animation = nullptr;
    QMetaObject::Connection m_fade_done;
    QTimer m_auto_hide;
};

} // namespace murmo::ui
