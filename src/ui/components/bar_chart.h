#pragma once

#include "ui/theme/theme.h"

#include <QColor>
#include <QDate>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>

class QLabel;

namespace murmo::ui {

// One day's bar of the chart, painted: a rounded bar resting on the bottom
// edge, as high as the day's share of the chart's maximum (at least 8 %),
// in the accent colour (translucent except for today) or, for a day without
// words, in the border colour. The widget is the bar's whole area.
class BarWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 35;
    static constexpr int kMinimumHeight = 100;
    static constexpr int kMaximumBarWidth = 35;
    static constexpr double kMinimumFraction = 0.08;
    static constexpr double kRadius = 6.0;
    static constexpr int kOtherDayAlpha = 180;

    BarWidget(long long count, long long maximum, bool today, const Palette& palette, QWidget* parent = nullptr);

    void set_palette(const Palette& palette);

    long long count() const { return m_count; }
    bool is_today() const { return m_today; }
    // The colour the bar is painted in.
    QColor bar_color() const;
    // Where the bar is painted, in the widget's coordinates.
    QRect bar_rect() const { return bar_rect(size(), m_count, m_maximum); }
    // Where the bar of `count` out of `maximum` lies in an area of that size.
    static QRect bar_rect(QSize area, long long count, long long maximum);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    long long m_count;
    long long m_maximum;
    bool m_today;
    Palette m_palette;
};

// Words per day over the last seven days, oldest first: per day a column
// ("chartColumn", "chartColumnToday" for today) of the count (empty for 0),
// the bar and the weekday ("Seg" ... "Dom", "Hoje" for today).
class BarChartWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 260;
    static constexpr std::size_t kDays = 7;

    BarChartWidget(const std::array<QDate, kDays>& days, const std::array<long long, kDays>& words, QDate today,
                   const Palette& palette, QWidget* parent = nullptr);

    // Recolours the bars.
    void set_palette(const Palette& palette);

    // The largest daily count, or 1 when every day is 0.
    long long maximum() const { return m_maximum; }
    const std::array<QWidget*, kDays>& columns() const { return m_columns; }
    const std::array<BarWidget*, kDays>& bars() const { return m_bars; }
    const std::array<QLabel*, kDays>& value_labels() const { return m_values; }
    const std::array<QLabel*, kDays>& date_labels() const { return m_dates; }

    // "Hoje" for today, else the short weekday ("Seg" for Monday).
    static QString day_label(QDate day, QDate today);
    // What a screen reader says for a day: "Seg: 120 palavras".
    static QString day_description(const QString& day_label, long long words);

private:
    long long m_maximum = 1;
    std::array<QWidget*, kDays> m_columns{};
    std::array<BarWidget*, kDays> m_bars{};
    std::array<QLabel*, kDays> m_values{};
    std::array<QLabel*, kDays> m_dates{};
};

} // namespace murmo::ui
