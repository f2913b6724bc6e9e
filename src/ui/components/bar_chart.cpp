/*
 * Builds and paints a chart of daily word counts, one column per day. The BarChartWidget
 * constructor does all the layout: it takes the largest count as the common scale, then gives each
 * day a count label, a BarWidget and a day label, and keeps pointers to them. Each BarWidget
 * stores its count, that scale and its own copy of the palette, and works out its rectangle and
 * colour again at every paint. After construction only the palette can change, and it travels from
 * the chart to its bars.
 */
#include "ui/components/bar_chart.h"

// format_thousands: counts are written as the statistics write them.
#include "ui/components/kit_builders.h"
#include "ui/pages/stats_figures.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace murmo::ui {
// ------------------------------------------------------------------- BarWidget

BarWidget::BarWidget(long long count, long long maximum, bool today, const Palette& palette, QWidget* parent)
    : QWidget(parent), m_count(count), m_maximum(std::max(1LL, maximum)), m_today(today), m_palette(palette) {
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BarWidget::set_palette(const Palette& palette) {
    // The palette is a copy, so a theme change reaches a painted bar only through this call;
    // update() then schedules the repaint.
    m_palette = palette;
    update();
}

QColor BarWidget::bar_color() const {
    if (m_count <= 0) return m_palette.color(ColorRole::border);
    QColor color = m_palette.color(ColorRole::accent);
    color.setAlpha(m_today ? 255 : kOtherDayAlpha);
    return color;
}

QRect BarWidget::bar_rect(QSize area, long long count, long long maximum) {
    // Both ends are clamped: a negative count is treated as 0 and the divisor is at least 1, so a
    // direct call with a maximum of 0 cannot divide by zero.
    const double share = static_cast<double>(std::max(0LL, count)) / static_cast<double>(std::max(1LL, maximum));
    // The cast rounds down. In an area 210 high, 30 of 120 gives 0.25 * 210 = 52.5, so 52 pixels;
    // a count of 0 gets the minimum share, 0.08 * 210 = 16.8, so 16.
    const auto height = static_cast<int>(area.height() * std::max(share, kMinimumFraction));
    // A widget 35 wide gets a bar of 29; from 41 upwards the bar stays at 35 and is centred. At a
    // width of 6 or less nothing is left and the rectangle is empty.
    const int width = std::min(kMaximumBarWidth, area.width() - 6);
    if (width <= 0 || height <= 0) return {};
    return {(area.width() - width) / 2, area.height() - height, width, height};
}

void BarWidget::paintEvent(QPaintEvent*) {
    const QRect bar = bar_rect();
    if (bar.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar_color());
    painter.drawRoundedRect(QRectF(bar), kRadius, kRadius);
}

// -------------------------------------------------------------- BarChartWidget

QString BarChartWidget::day_label(QDate day, QDate today) {
    if (day == today) return QStringLiteral("Hoje");
    static const std::array<QString, 7> kWeekdays{QStringLiteral("Seg"), QStringLiteral("Ter"), QStringLiteral("Qua"),
                                                  QStringLiteral("Qui"), QStringLiteral("Sex"), QStringLiteral("Sáb"),
                                                  QStringLiteral("Dom")};
    const int weekday = day.dayOfWeek();  // 1 = Monday
    // An invalid QDate has weekday 0 and would index before the array, so it gets an empty label.
    if (weekday < 1 || weekday > 7) return {};
    return kWeekdays[static_cast<std::size_t>(weekday - 1)];
}

QString BarChartWidget::day_description(const QString& day_label, long long words) {
    // Only exactly 1 takes the singular; 0 reads "0 palavras".
    return QStringLiteral("%1: %2 %3")
        .arg(day_label, format_thousands(words), words == 1 ? QStringLiteral("palavra") : QStringLiteral("palavras"));
}

BarChartWidget::BarChartWidget(const std::array<QDate, kDays>& days, const std::array<long long, kDays>& words,
                               QDate today, const Palette& palette, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
    // The columns draw their own background only for today's underline; the
    // card shows through them.
    setStyleSheet(QStringLiteral("QWidget#chartColumn, QWidget#chartColumnToday { background-color: transparent; }"));
    // The array has a fixed, non-zero size, so max_element can be dereferenced. This must be known
    // before the loop, as every bar is scaled by it.
    m_maximum = std::max(1LL, *std::max_element(words.begin(), words.end()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);

    QStringList spoken;
    for (std::size_t i = 0; i < kDays; ++i) {
        const bool is_today = days[i] == today;
        const long long count = words[i];

        // Created without a parent: adding it to the row makes it a child of the chart, just as
        // the labels and the bar become children of the column.
        auto* column = new QWidget;
        column->setObjectName(is_today ? QStringLiteral("chartColumnToday") : QStringLiteral("chartColumn"));
        // Today's underline is the column's own bottom border.
        column->setAttribute(Qt::WA_StyledBackground);
        auto* cells = new QVBoxLayout(column);
        cells->setContentsMargins(0, 4, 0, 6);
        cells->setSpacing(6);

        auto* value = named_label(count == 0 ? QString() : QString::number(count), QStringLiteral("chartValueLabel"));
        value->setFont(manrope(10, is_today));
        value->setAlignment(Qt::AlignCenter);
        cells->addWidget(value);

        auto* bar = new BarWidget(count, m_maximum, is_today, palette);
        // The stretch of 1 hands the bar the height the two labels leave over.
        cells->addWidget(bar, 1);

        const QString day = day_label(days[i], today);
        auto* date = named_label(day, QStringLiteral("chartDateLabel"));
        date->setFont(manrope(10, is_today));
        date->setAlignment(Qt::AlignCenter);
        cells->addWidget(date);

        // The value label says nothing on a day without words; the column
        // and its bar say the day and its count.
        const QString description = day_description(day, count);
        column->setAccessibleName(description);
        bar->setAccessibleName(description);
        spoken << description;

        row->addWidget(column, 1);
        m_columns[i] = column;
        m_bars[i] = bar;
        m_values[i] = value;
        m_dates[i] = date;
    }
    setAccessibleName(QStringLiteral("Palavras por dia nos últimos 7 dias"));
    setAccessibleDescription(spoken.join(QStringLiteral("; ")));
}

void BarChartWidget::set_palette(const Palette& palette) {
    // The bars are the only parts that keep a palette of their own.
    for (BarWidget* bar : m_bars) bar->set_palette(palette);
}

} // namespace murmo::ui
