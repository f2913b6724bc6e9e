#include "ui/components/waveform_widget.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace murmo::ui {
namespace {

constexpr int kTickMs = 33;
constexpr double kStartHeight = 0.3;
constexpr double kRestHeight = 0.2;
constexpr double kPhaseStep = 0.35;
constexpr double kBarPhaseOffset = 0.4;
constexpr double kFollow = 0.6;
constexpr double kBarWidth = 2.0;

} // namespace

WaveformWidget::WaveformWidget(QWidget* parent) : WaveformWidget(Options{}, parent) {}

WaveformWidget::WaveformWidget(const Options& options, QWidget* parent)
    : QWidget(parent), m_style(options.style),
      m_heights(static_cast<std::size_t>(std::max(1, options.num_bars)), kStartHeight) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (options.expand_width) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(options.fixed_height.value_or(options.minimum_size.height()));
    } else if (options.fixed_height) {
        setFixedHeight(*options.fixed_height);
        setMinimumWidth(options.minimum_size.width());
        setMaximumWidth(options.maximum_size.width());
    } else {
        setMinimumSize(options.minimum_size);
        setMaximumSize(options.maximum_size);
    }
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &WaveformWidget::tick);
}

void WaveformWidget::start_animation() {
    if (!m_timer.isActive()) m_timer.start();
}

void WaveformWidget::stop_animation() {
    m_timer.stop();
    std::fill(m_heights.begin(), m_heights.end(), kRestHeight);
    update();
}

void WaveformWidget::set_color(const QColor& color) {
    m_color = color;
    update();
}

void WaveformWidget::set_level(double level) {
    m_level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
}

void WaveformWidget::tick() {
    const double amplitude = 0.08 + 0.92 * m_level;
    if (m_style == Style::sine) {
        m_phase += kPhaseStep;
        std::uniform_real_distribution<double> jitter(-0.03, 0.03);
        for (std::size_t i = 0; i < m_heights.size(); ++i) {
            const double wave = 0.5 + 0.5 * std::sin(m_phase + kBarPhaseOffset * static_cast<double>(i));
            const double target = std::clamp(0.05 + amplitude * wave + jitter(m_random), 0.08, 1.0);
            m_heights[i] += kFollow * (target - m_heights[i]);
        }
    } else {
        for (double& height : m_heights) {
            std::uniform_real_distribution<double> pick(std::min(0.15, amplitude), std::max(0.15, amplitude));
            height += kFollow * (pick(m_random) - height);
        }
    }
    update();
}

void WaveformWidget::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    if (w < 4 || h < 4) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto bars = static_cast<double>(m_heights.size());
    const double middle = h / 2.0;
    const double margin = std::max(2.0, 0.04 * w);
    const double gap = std::max(1.0, (w - 2.0 * margin - kBarWidth * bars) / std::max(1.0, bars - 1.0));
    const double row = kBarWidth * bars + gap * (bars - 1.0);
    const double left = (w - row) / 2.0;

    for (std::size_t i = 0; i < m_heights.size(); ++i) {
        const double height = m_heights[i];
        const double half = 1.0 + height * (0.45 * h - 1.0);
        const double x = left + static_cast<double>(i) * (kBarWidth + gap) + kBarWidth / 2.0;
        QColor color = m_color;
        color.setAlphaF(static_cast<float>(std::min(1.0, 0.55 + 0.45 * height)));
        QPen pen(color, kBarWidth, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, middle - half), QPointF(x, middle + half));
    }
}

} // namespace murmo::ui
