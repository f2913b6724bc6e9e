#pragma once

#include "storage/history.h"
#include "ui/components/history_entry_card.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace murmo::ui {

class HistoryWatch;

// The main window's history page: every transcription of the local history,
// newest first and twenty at a time, with a search as one types, a date and
// a corrected-only filter shown as chips, copying of one or of the ticked
// entries, an export of the newest 1000 to a text file and clearing after a
// confirmation word. It reads the store directly, one window of matches at
// a time, and reloads whenever the store changed, here or elsewhere (see
// HistoryWatch). Rows, chips and badges that go are hidden first and widgets
// are reused where they can be, so assistive technology reading the page
// sees them leave before they are gone.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    // Cards added per page.
    static constexpr std::size_t kPageSize = 20;
    static constexpr int kSearchDelayMs = 250;
    // Narrower than this the header packs its actions on two rows.
    static constexpr int kCompactWidth = 980;
    // How many of the newest entries an export writes.
    static constexpr std::size_t kExportLimit = 1000;
    // "Carregar mais": how many new cards fade in, for how long, and when
    // the button can be pressed again.
    static constexpr int kFadeCards = 8;
    static constexpr int kFadeMs = 220;
    static constexpr int kLoadMoreRestMs = 450;

    // Asks where to save a file: returns the chosen path, empty when
    // cancelled. The default is QFileDialog::getSaveFileName.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title,
                                                  const QString& proposed_name, const QString& filters)>;

    // A null history shows the empty page and does nothing.
    explicit HistoryPage(storage::TranscriptionHistory* history, QWidget* parent = nullptr);
    ~HistoryPage() override;

    // Back to page 1 and a full load with the trimmed search text (the main
    // window calls it when it switches here).
    void refresh();
    void set_save_file_chooser(SaveFileChooser chooser);
    // Today, for the date fields' defaults (today minus 7 days and today);
    // sets the fields to them. QDate::currentDate by default.
    void set_today(std::function<QDate()> today);
    // Now, for the export's file name and header line.
    // QDateTime::currentDateTime by default.
    void set_now(std::function<QDateTime()> now);

    // What the buttons run.
    void load_more();
    void copy_selected();
    void clear_history();
    void export_history();
    void reset_filters();

    QLineEdit* search_field() const { return m_search; }
    QPushButton* filters_toggle() const { return m_filters_toggle; }
    QWidget* filters_panel() const { return m_filters_panel; }
    QCheckBox* date_filter_box() const { return m_date_filter; }
    QDateEdit* from_date_edit() const { return m_from_date; }
    QDateEdit* to_date_edit() const { return m_to_date; }
    QCheckBox* corrected_only_box() const { return m_corrected_only; }
    QLabel* count_label() const { return m_count; }
    QLabel* message_label() const { return m_message; }
    QPushButton* load_more_button() const { return m_load_more; }
    QPushButton* copy_selected_button() const { return m_copy_selected; }
    QPushButton* clear_button() const { return m_clear; }
    QPushButton* export_button() const { return m_export; }
    QScrollArea* scroll_area() const { return m_scroll; }
    const std::vector<HistoryEntryCard*>& cards() const { return m_cards; }
    const std::vector<QLabel*>& chips() const { return m_chips; }
    // "Gravar agora" or "Limpar filtros" while the empty box is shown, else null.
    QPushButton* empty_state_button() const { return m_empty_button; }
    // The empty box's line, or null.
    QLabel* empty_state_label() const { return m_empty_label; }
    bool compact_header() const { return m_compact; }
    QTimer& search_timer() { return m_search_timer; }
    std::size_t current_page() const { return m_page; }
    // How many full loads have run: they rebuild the cards.
    int full_loads() const { return m_full_loads; }

    // The export's text of entries, newest first; lines end in `newline`.
    static QString export_text(const std::vector<storage::HistoryEntry>& entries, const QDateTime& now,
                               const QString& newline);

Q_SIGNALS:
    // "Gravar agora": the main window switches to its home page.
    void home_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    storage::HistoryFilter current_filter(const QString& text) const;
    void full_load(const QString& text);
    void reload_now();
    void remove_empty_state();
    // Shows an entry in the card at `index` of the column, making one when
    // there are not so many; the cards from `index` on are hidden.
    HistoryEntryCard* show_card(std::size_t index, const storage::HistoryEntry& entry);
    void hide_cards_from(std::size_t index);
    void rebuild_chips(const QString& text);
    void show_empty_state(bool store_empty);
    void set_count(std::size_t shown, std::size_t total);
    void order_tabs();
    void show_message(const QString& text, int ms);
    void apply_header(bool compact);
    void reset_dates();
    void copy_text(const QString& text);

    storage::TranscriptionHistory* m_history;
    SaveFileChooser m_choose_file;
    std::function<QDate()> m_today;
    std::function<QDateTime()> m_now;

    std::size_t m_page = 1;
    bool m_compact = false;
    int m_full_loads = 0;

    QVBoxLayout* m_root;
    QLabel* m_count;
    QLineEdit* m_search;
    QHBoxLayout* m_main_actions;
    QHBoxLayout* m_secondary_actions;
    QPushButton* m_copy_selected;
    QPushButton* m_clear;
    QPushButton* m_export;
    QPushButton* m_filters_toggle;
    QHBoxLayout* m_chip_row;
    QWidget* m_filters_panel;
    QCheckBox* m_date_filter;
    QDateEdit* m_from_date;
    QDateEdit* m_to_date;
    QCheckBox* m_corrected_only;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_list_layout;
    QPushButton* m_load_more;
    QLabel* m_message;

    // Every card widget in the column, in order: the first m_cards.size()
    // show the loaded entries, the others are hidden and reused by later
    // loads, so that a keystroke's load changes texts rather than building
    // widgets.
    std::vector<HistoryEntryCard*> m_pool;
    std::vector<HistoryEntryCard*> m_cards;
    // Chip labels: the first m_chips.size() show, the others wait hidden.
    std::vector<QLabel*> m_chip_pool;
    std::vector<QLabel*> m_chips;
    QFrame* m_empty_box = nullptr;
    QPushButton* m_empty_button = nullptr;
    QLabel* m_empty_label = nullptr;

    HistoryWatch* m_watch = nullptr;
    QTimer m_search_timer;
    QTimer m_message_timer;
    QTimer m_load_more_rest;
    QString m_load_more_text;
};

} // namespace murmo::ui
