#include "ui/pages/stats_page.h"

#include "ui/components/kit_builders.h"
#include "base/logging.h"
#include "storage/history.h"
#include "ui/components/stat_cards.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.stats_page">;

// The pill of the week's change: its colour, on the same colour at about 9 %.
QString pill_style(const QColor& color) {
    return QStringLiteral("QLabel { color: %1; background-color: rgba(%2, %3, %4, %5); font-size: 12px;"
                          " font-weight: 600; border-radius: 10px; padding: 4px 12px; }")
        .arg(color.name())
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(0x18);
}

} // namespace

// ------------------------------------------------------------------- StatsPage

StatsPage::StatsPage(storage::TranscriptionHistory* history, Theme theme, QWidget* parent, std::function<QDate()> today)
    : QScrollArea(parent), m_history(history), m_theme(theme), m_palette(get_colors(theme)), m_today(std::move(today)) {
    if (!m_today) m_today = [] { return QDate::currentDate(); };

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The page has no controls of its own; it takes the focus from the
    // keyboard only, so that the keyboard can scroll it.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Estatísticas"));

    m_arrange_timer.setSingleShot(true);
    m_arrange_timer.setInterval(kArrangeDelayMs);
    connect(&m_arrange_timer, &QTimer::timeout, this, &StatsPage::arrange_now);

    compute();
    build();
}

int StatsPage::kpi_columns_for_width(int band_width) {
    if (band_width >= 900) return 4;
    if (band_width >= 500) return 2;
    return 1;
}

void StatsPage::set_theme(Theme theme) {
    m_theme = theme;
    m_palette = get_colors(theme);
    if (m_chart != nullptr) m_chart->set_palette(m_palette);
}

void StatsPage::compute() {
    std::vector<storage::HistoryEntry> entries;
    // Read before the entries: a change in between is seen next time.
    m_computed_revision = m_history != nullptr ? m_history->revision() : 0;
    if (m_history != nullptr) entries = m_history->entries();
    m_computed_today = m_today();
    m_computed_count = entries.size();
    m_figures = compute_stats(entries, m_computed_today);
    log()->debug("Statistics computed over {} entries", m_computed_count);
}

bool StatsPage::reload_if_changed() {
    const std::size_t count = m_history != nullptr ? m_history->size() : 0;
    const std::uint64_t revision = m_history != nullptr ? m_history->revision() : 0;
    if (count == m_computed_count && revision == m_computed_revision && m_today() == m_computed_today) return false;
    compute();
    build();
    return true;
}

void StatsPage::build() {
    m_title = m_subtitle = m_empty = m_chart_title = m_week_total = m_week_change = m_footer = nullptr;
    m_band = nullptr;
    m_chart_card = nullptr;
    m_chart = nullptr;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("statsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(16);

    m_title = named_label(QStringLiteral("Estatísticas"), QStringLiteral("pageTitle"));
    column->addWidget(m_title);
    m_subtitle = named_label(QStringLiteral("Visão geral do seu desempenho"), QStringLiteral("statsMeta"));
    column->addWidget(m_subtitle);
    column->addSpacing(8);

    if (m_figures.transcriptions == 0) {
        column->addStretch(1);
        m_empty = named_label(QStringLiteral("Sem estatísticas ainda"), QStringLiteral("mutedLabel"));
        m_empty->setAlignment(Qt::AlignCenter);
        column->addWidget(m_empty);
        column->addStretch(1);
    } else {
        const StatsFigures& f = m_figures;
        m_band = new KPIBand({
            new KPIItem(QStringLiteral("Total de Palavras"), format_thousands(f.total_words),
                        QStringLiteral("Soma total das transcrições"), QStringLiteral("Soma de todas as palavras transcritas."),
                        QStringLiteral("📝"), m_palette.color(ColorRole::accent).name()),
            new KPIItem(QStringLiteral("Transcrições"), QString::number(f.transcriptions),
                        QStringLiteral("Quantidade total de registros"), QStringLiteral("Quantidade total de registros."),
                        QStringLiteral("🎙️"), QStringLiteral("#6366F1")),
            new KPIItem(QStringLiteral("Tempo Economizado"), format_time_saved(f.minutes_saved),
                        QStringLiteral("Tempo digitando − tempo falando"),
                        QStringLiteral("Tempo economizado = tempo digitando − tempo falando."), QStringLiteral("⏱️"),
                        QStringLiteral("#F59E0B")),
            new KPIItem(QStringLiteral("Velocidade Média"), QStringLiteral("%1 WPM").arg(f.average_wpm),
                        QStringLiteral("Palavras por minuto"), QStringLiteral("WPM = palavras ÷ tempo falando (min)."),
                        QStringLiteral("⚡"), QStringLiteral("#EC4899")),
        });
        column->addWidget(m_band);
        column->addSpacing(8);

        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("statCard"));
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(20, 18, 20, 18);
        inside->setSpacing(12);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 0, 0);
        m_chart_title = named_label(QStringLiteral("Últimos 7 dias"), QStringLiteral("statTitle"));
        m_chart_title->setFont(manrope(13, true));
        header->addWidget(m_chart_title);
        header->addStretch(1);
        m_week_total = named_label(QStringLiteral("Esta semana: %1 palavras").arg(format_thousands(f.week_total)),
                             QStringLiteral("statsMeta"));
        header->addWidget(m_week_total);
        inside->addLayout(header);

        m_chart = new BarChartWidget(f.last_7_days, f.words_last_7_days, m_computed_today, m_palette);
        inside->addWidget(m_chart);

        m_week_change = new QLabel(week_change_text(f.week_change_percent));
        m_week_change->setStyleSheet(pill_style(m_palette.color(week_change_role(f.week_change_percent))));
        inside->addWidget(m_week_change, 0, Qt::AlignHCenter);

        m_chart_card = card;
        column->addWidget(card);

        m_footer = named_label(QStringLiteral("WPM = palavras por minuto"), QStringLiteral("statsMeta"));
        m_footer->setAlignment(Qt::AlignCenter);
        column->addWidget(m_footer);
        // Spare height goes below the content rather than between its parts.
        column->addStretch(1);
    }

    // Replaces (and deletes) the content of an earlier build.
    setWidget(content);
    ++m_build_count;
    // Rebuilt while shown: the new band fits the page at once.
    arrange_now();
}

void StatsPage::arrange_now() {
    // A hidden page is arranged by the resize that comes with showing it.
    if (!isVisible()) return;
    QWidget* content = widget();
    setUpdatesEnabled(false);
    if (content != nullptr) content->setMinimumWidth(viewport()->width());
    if (m_band != nullptr && content != nullptr) {
        // The width the band gets in content as wide as the visible area: its
        // present width still reflects the content's earlier minimum.
        const QMargins margins = content->layout()->contentsMargins();
        const int band_width = viewport()->width() - margins.left() - margins.right();
        const int columns = kpi_columns_for_width(band_width);
        if (columns != m_band->columns()) m_band->arrange(columns);
    }
    setUpdatesEnabled(true);
}

void StatsPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!reload_if_changed()) {
        // The resize of a page shown for the first time arrives just before;
        // fitted now, its band does not first show in the columns of before.
        arrange_now();
    }
}

void StatsPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    m_arrange_timer.start();
}

} // namespace murmo::ui
