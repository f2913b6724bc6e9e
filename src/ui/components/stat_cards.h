#pragma once

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <vector>

namespace murmo::ui {

// A statistics card ("statCard"): title, optional icon and info badge, the
// value and a hint.
class StatCard : public QFrame {
    Q_OBJECT
public:
    StatCard(const QString& title, const QString& value, const QString& hint, const QString& info_text = {},
             const QString& icon = {}, QWidget* parent = nullptr);

    QLabel* value_label() const { return m_value; }
    // Absent without an info text.
    QPushButton* info_badge() const { return m_info; }

private:
    QLabel* m_value;
    QPushButton* m_info = nullptr;
};

// One key figure of a KPIBand ("kpiItem" around a "statsKpiCard"): icon,
// title and info badge, the value, a sub-text, and with an accent colour a
// 3 px left border in it. The property "divider" draws a line on its left.
class KPIItem : public QWidget {
    Q_OBJECT
public:
    // How long the info text stays up.
    static constexpr int kInfoTipMs = 4000;

    KPIItem(const QString& title, const QString& value, const QString& subtext, const QString& info_text = {},
            const QString& icon = {}, const QString& accent_color = {}, QWidget* parent = nullptr);

    QLabel* value_label() const { return m_value; }
    // Absent without an info text.
    QPushButton* info_badge() const { return m_info; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_info(bool at_pointer);

    QString m_info_text;
    QLabel* m_value;
    QPushButton* m_info = nullptr;
};

// The responsive band of key figures ("kpiBand"): a grid of KPIItems.
class KPIBand : public QWidget {
    Q_OBJECT
public:
    // Takes the items as its children and arranges them in 4 columns.
    explicit KPIBand(const std::vector<KPIItem*>& items, QWidget* parent = nullptr);

    // Lays the items out row by row in `columns` columns (at least 1); every
    // item but those of the first column gets the left divider line.
    void arrange(int columns);

    int columns() const { return m_columns; }
    const std::vector<KPIItem*>& items() const { return m_items; }
    QGridLayout* grid() const { return m_grid; }

private:
    std::vector<KPIItem*> m_items;
    QGridLayout* m_grid;
    int m_columns = 0;
};

} // namespace murmo::ui
