#pragma once

#include <QColor>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <random>
#include <vector>

namespace murmo::ui {

// A row of rounded bars that move with an audio level: "random" bars, or a
// "sine" wave running along them. Paints itself.
class WaveformWidget : public QWidget {
    Q_OBJECT
public:
    enum class Style { random, sine };

    struct Options {
        int num_bars = 7;
        QSize minimum_size{50, 20};
        QSize maximum_size{60, 24};
        // Takes all the horizontal space, at a fixed height.
        bool expand_width = false;
        std::optional<int> fixed_height;
        Style style = Style::random;
        // Accepted for the callers' sake; the painting does not use them.
        int bar_width = 2;
        int bar_spacing = 1;
        int min_bar_height = 2;
        bool fill_width = false;
        int corner_radius = 1;
    };

    explicit WaveformWidget(QWidget* parent = nullptr);
    explicit WaveformWidget(const Options& options, QWidget* parent = nullptr);

    // A tick every 33 ms moves the bars towards their targets.
    void start_animation();
    // The bars settle at a fifth of their height.
    void stop_animation();
    bool is_animating() const { return m_timer.isActive(); }
    void set_color(const QColor& color);
    QColor color() const { return m_color; }
    // Held within 0..1; a value that is not a number gives 0.
    void set_level(double level);
    double level() const { return m_level; }
    Style style() const { return m_style; }
    const std::vector<double>& bar_heights() const { return m_heights; }

    // One animation step, as the timer runs it.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style = Style::random;
    std::vector<double> m_heights;
    double m_level = 0.0;
    double m_phase = 0.0;
    QColor m_color{0x10, 0xB9, 0x81};
    QTimer m_timer;
    std::mt19937 m_random{std::random_device{}()};
};

} // namespace murmo::ui
