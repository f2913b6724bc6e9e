#pragma once

// Helpers of the widget tests: a styled window to put widgets in, pixels
// of what it shows, and every widget of the kit built once.
#include "ui/components/card.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/kit_style.h"
#include "ui/components/segmented_control.h"
#include "ui/components/setting_row.h"
#include "ui/components/stat_cards.h"
#include "ui/components/status_pill.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/waveform_widget.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace murmo::test {

// A top-level window with a theme's style sheet, shown on the offscreen
// screen; widgets added to it are laid out top to bottom.
class StyledWindow {
public:
    explicit StyledWindow(ui::Theme theme) : m_layout(new QVBoxLayout(&m_window)) {
        m_window.setStyleSheet(ui::get_stylesheet(theme));
        m_layout->setContentsMargins(10, 10, 10, 10);
        m_layout->setSpacing(10);
    }

    template <typename W>
    W* add(W* widget) {
        m_layout->addWidget(widget);
        return widget;
    }

    // Shows the window, makes it the active one and lets it lay out.
    void show() {
        m_window.resize(480, m_window.sizeHint().height());
        m_window.show();
        m_window.activateWindow();
        QApplication::setActiveWindow(&m_window);
        QApplication::processEvents();
    }

    QWidget& window() { return m_window; }

    // The colour the window shows at a point of a widget in it.
    QColor pixel(const QWidget* widget, QPoint at) {
        QApplication::processEvents();
        const QImage image = m_window.grab().toImage();
        return QColor(image.pixel(widget->mapTo(&m_window, at)));
    }

private:
    QWidget m_window;
    QVBoxLayout* m_layout;
};

inline storage::HistoryEntry history_entry(std::string original, std::optional<std::string> corrected = std::nullopt,
                                           double duration = 0.0, std::string timestamp = "2026-11-02T14:03:27.123456") {
    storage::HistoryEntry entry;
    entry.id = 1;
    entry.timestamp = storage::HistoryTime::from_text(timestamp);
    entry.original = std::move(original);
    entry.corrected = std::move(corrected);
    entry.duration_seconds = duration;
    return entry;
}

// One of each widget of the kit, with every optional part present.
inline std::vector<std::unique_ptr<QWidget>> every_kit_widget() {
    std::vector<std::unique_ptr<QWidget>> widgets;
    auto card = std::make_unique<ui::Card>();
    widgets.push_back(std::move(card));
    widgets.push_back(std::make_unique<ui::SectionHeader>(QStringLiteral("SOM")));
    widgets.push_back(std::make_unique<ui::StatusPill>());
    widgets.push_back(std::make_unique<ui::StatusBadgeMini>());
    widgets.push_back(std::make_unique<ui::WaveformWidget>());
    widgets.push_back(std::make_unique<ui::HistoryPreviewItem>(
        history_entry("original", std::string(300, 'a'), 2.26), [](const QString&) {}));
    widgets.push_back(std::make_unique<ui::StatCard>(QStringLiteral("Título"), QStringLiteral("10"),
                                                     QStringLiteral("dica"), QStringLiteral("info"), QStringLiteral("✎")));
    widgets.push_back(std::make_unique<ui::KPIItem>(QStringLiteral("Título"), QStringLiteral("10"),
                                                    QStringLiteral("sub"), QStringLiteral("info"), QStringLiteral("✎"),
                                                    QStringLiteral("#6366F1")));
    widgets.push_back(std::make_unique<ui::KPIBand>(std::vector<ui::KPIItem*>{
        new ui::KPIItem(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a")),
        new ui::KPIItem(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("b"))}));
    widgets.push_back(std::make_unique<ui::IconNavButton>(QStringLiteral("Início")));
    widgets.push_back(std::make_unique<ui::ToggleSwitch>(true));
    widgets.push_back(std::make_unique<ui::SettingRow>(QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar")));
    widgets.push_back(std::make_unique<ui::SegmentedControl>(
        std::vector<std::pair<QString, QString>>{{QStringLiteral("Padrão"), QStringLiteral("balanced")},
                                                 {QStringLiteral("Mensagem"), QStringLiteral("message")}},
        QStringLiteral("balanced")));
    return widgets;
}

} // namespace murmo::test
