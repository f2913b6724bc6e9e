#pragma once

#include "ui/components/bar_chart.h"
#include "ui/pages/stats_figures.h"
#include "ui/theme/theme.h"

#include <QDate>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>

class QLabel;

namespace murmo::storage {
class TranscriptionHistory;
} // namespace murmo::storage

namespace murmo::ui {

class KPIBand;

// The statistics page: totals of the local history (words, transcriptions,
// time saved against typing, speaking speed) and the words of the last
// seven days against the seven before. A frameless scroll area.
//
// The figures are computed when the page is built and again whenever it is
// shown after the history gained or lost entries or the day changed, so a
// window kept open for days still counts today's dictations and calls the
// right day "Hoje".
class StatsPage : public QScrollArea {
    Q_OBJECT
public:
    // The key figures' columns are recomputed this long after the last resize.
    static constexpr int kArrangeDelayMs = 120;

    // A null history is an empty one. `today` gives the current date
    // (QDate::currentDate() when not given).
    StatsPage(storage::TranscriptionHistory* history, Theme theme, QWidget* parent = nullptr,
              std::function<QDate()> today = {});

    // Takes the palette for the chart's bars; the key figures and the week's
    // change keep their colours until the page is next rebuilt.
    void set_theme(Theme theme);
    Theme theme() const { return m_theme; }

    // Recomputes the figures and rebuilds the content when the history
    // changed (an entry added, a correction arriving later, a clear) or the
    // date is another than at the last computation.
    // Returns whether it did. Runs whenever the page is shown.
    bool reload_if_changed();

    const StatsFigures& figures() const { return m_figures; }
    // How many times the content was built (1 after construction).
    int build_count() const { return m_build_count; }

    // 4 columns from 900 px of band width, 2 from 500, else 1.
    static int kpi_columns_for_width(int band_width);

    // What the page shows now; these belong to the current content and are
    // replaced when it is rebuilt. The figures' widgets are null while the
    // history is empty, the empty label null while it is not.
    QWidget* content() const { return widget(); }
    QLabel* title_label() const { return m_title; }
    QLabel* subtitle_label() const { return m_subtitle; }
    QLabel* empty_label() const { return m_empty; }
    KPIBand* kpi_band() const { return m_band; }
    QWidget* chart_card() const { return m_chart_card; }
    QLabel* chart_title_label() const { return m_chart_title; }
    BarChartWidget* chart() const { return m_chart; }
    QLabel* week_total_label() const { return m_week_total; }
    QLabel* week_change_label() const { return m_week_change; }
    QLabel* footer_label() const { return m_footer; }
    bool arrange_pending() const { return m_arrange_timer.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void compute();
    void build();
    void arrange_now();

    storage::TranscriptionHistory* m_history;
    Theme m_theme;
    Palette m_palette;
    std::function<QDate()> m_today;

    StatsFigures m_figures;
    std::size_t m_computed_count = 0;
    std::uint64_t m_computed_revision = 0;
    QDate m_computed_today;
    int m_build_count = 0;
    QTimer m_arrange_timer;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_empty = nullptr;
    KPIBand* m_band = nullptr;
    QWidget* m_chart_card = nullptr;
    QLabel* m_chart_title = nullptr;
    BarChartWidget* m_chart = nullptr;
    QLabel* m_week_total = nullptr;
    QLabel* m_week_change = nullptr;
    QLabel* m_footer = nullptr;
};

} // namespace murmo::ui
