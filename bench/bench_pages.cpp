// The main window's history and statistics pages on a history of 10,000
// entries (written straight into an encrypted store once):
//   - the history page built, shown and painted;
//   - a keystroke in its search field to the reloaded list painted (the
//     250 ms pause after typing is left out: the timer is set to fire at
//     once);
//   - the statistics of the whole history, entries read from the store;
//   - the statistics page built with them and painted.
#include "qt_app.h"
#include "storage/crypto_fixture.h"

#include "storage/history.h"
#include "ui/pages/history_page.h"
#include "ui/pages/stats_figures.h"
#include "ui/pages/stats_page.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QTest>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using murmo::storage::TranscriptionHistory;

constexpr int kEntries = 10000;

// One store for every benchmark: texts of a dozen words, a minute apart,
// every third one corrected, the newest ones in the last two weeks.
TranscriptionHistory& big_history() {
    static murmo::test::CryptoWorld world;
    static std::unique_ptr<TranscriptionHistory> history = [] {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60LL * kEntries);
        for (int i = 1; i <= kEntries; ++i) {
            const std::string n = std::to_string(i);
            list.push_back({{"id", i},
                            {"timestamp", start.addSecs(60LL * i).toString(Qt::ISODateWithMs).toStdString()},
                            {"original", "entrada " + n + " sobre a reunião de amanhã às dez com o time de produto"},
                            {"corrected", i % 3 == 0 ? nlohmann::ordered_json("Entrada " + n + " corrigida.")
                                                     : nlohmann::ordered_json(nullptr)},
                            {"duration_seconds", 4.2}});
        }
        const auto file = world.dir.path() / "history.enc";
        world.crypto().write_json(file, list);
        murmo::storage::HistoryOptions options;
        options.file = file;
        options.crypto = world.options();
        options.app_dir = world.dir.path();
        return std::make_unique<TranscriptionHistory>(std::move(options));
    }();
    return *history;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_HistoryPageFirstShow(benchmark::State& state) {
    murmo::bench::ensure_qt_application();
    qApp->setStyleSheet(murmo::ui::get_stylesheet(murmo::ui::Theme::dark));
    TranscriptionHistory& history = big_history();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = std::make_unique<murmo::ui::HistoryPage>(&history);
        page->resize(980, 640);
        page->show();
        page->repaint();
        state.SetIterationTime(seconds_since(start));
        if (page->cards().size() != 20) state.SkipWithError("the page did not show twenty cards");
    }
}
BENCHMARK(BM_HistoryPageFirstShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HistorySearchKeystroke(benchmark::State& state) {
    murmo::bench::ensure_qt_application();
    qApp->setStyleSheet(murmo::ui::get_stylesheet(murmo::ui::Theme::dark));
    murmo::ui::HistoryPage page(&big_history());
    page.resize(980, 640);
    page.show();
    page.repaint();
    page.search_timer().setInterval(0);
    QLineEdit* field = page.search_field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("entrada 1"));
    QApplication::processEvents();
    bool longer = false;
    for (auto _ : state) {
        const int loads = page.full_loads();
        const auto start = Clock::now();
        // "entrada 12" and back to "entrada 1": each key matches another set.
        if (longer) {
            QTest::keyClick(field, Qt::Key_Backspace);
        } else {
            QTest::keyClick(field, Qt::Key_2);
        }
        longer = !longer;
        while (page.full_loads() == loads) QApplication::processEvents();
        page.repaint();
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_HistorySearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_StatisticsOf10000(benchmark::State& state) {
    TranscriptionHistory& history = big_history();
    const QDate today = QDate::currentDate();
    for (auto _ : state) {
        const auto figures = murmo::ui::compute_stats(history.entries(), today);
        benchmark::DoNotOptimize(figures.total_words);
    }
}
BENCHMARK(BM_StatisticsOf10000)->Unit(benchmark::kMillisecond);

void BM_StatsPageBuild(benchmark::State& state) {
    murmo::bench::ensure_qt_application();
    qApp->setStyleSheet(murmo::ui::get_stylesheet(murmo::ui::Theme::dark));
    TranscriptionHistory& history = big_history();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = std::make_unique<murmo::ui::StatsPage>(&history, murmo::ui::Theme::dark);
        page->resize(980, 640);
        page->show();
        page->repaint();
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_StatsPageBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
