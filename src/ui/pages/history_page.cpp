/*
 * Shows the stored transcriptions as a column of cards, narrowed by a search text, a date range
 * and a corrected-only box. A change of the text, a filter or the store ends in full_load, which
 * reads the controls through current_filter, fetches the first m_page pages in one read and
 * rebuilds chips, cards, count and tab order. load_more instead reads one further window and
 * appends it below the cards already shown. Both fill cards through show_card, which reuses the
 * widgets kept in m_pool, while m_cards lists those in view. m_page has to be set before full_load
 * runs, since it decides how many entries are read.
 */
#include "ui/pages/history_page.h"

#include "ui/components/kit_builders.h"
#include "base/logging.h"
#include "ui/components/accessibility.h"
#include "ui/components/history_watch.h"
#include "ui/components/kit_style.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace murmo::ui {
namespace {

// A pointer to the function, not a logger: log() fetches the logger at the moment of use, so
// nothing is set up when the program starts.
constexpr auto log = &base::component_logger<"ui.history_page">;

// 20 shown of 57 gives "20 de 57 transcrições".
QString count_text(std::size_t shown, std::size_t total) {
    return QStringLiteral("%1 de %2 transcrições").arg(shown).arg(total);
}

// Year first and padded with zeros, so 9 March 2025 becomes "2025-03-09", whatever format the date
// fields display.
QString date_iso(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

void set_up_date_edit(QDateEdit* edit, const QString& name) {
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setCalendarPopup(true);
    edit->setFixedWidth(130);
    edit->setAccessibleName(name);
    // Qt hands out a calendar only while the popup is enabled and the display format has date
    // sections; asked for before the lines above, this could be null.
    QCalendarWidget* calendar = edit->calendarWidget();
    calendar->setGridVisible(true);
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setMinimumSize(320, 240);
}

} // namespace

// ----------------------------------------------------------------- HistoryPage

HistoryPage::HistoryPage(storage::TranscriptionHistory* history, QWidget* parent)
    : QWidget(parent), m_history(history),
      m_choose_file([](QWidget* parent_widget, const QString& title, const QString& proposed, const QString& filters) {
          return QFileDialog::getSaveFileName(parent_widget, title, proposed, filters);
      }),
      m_today([] { return QDate::currentDate(); }), m_now([] { return QDateTime::currentDateTime(); }),
      m_root(new QVBoxLayout(this)), m_count(new QLabel(QStringLiteral("0 transcrições"))), m_search(new QLineEdit),
      m_main_actions(row_layout(8)), m_secondary_actions(row_layout(8)),
      m_copy_selected(keyboard_push_button(QStringLiteral("Copiar selecionadas"), QStringLiteral("ghostButton"))),
      m_clear(keyboard_push_button(QStringLiteral("Limpar"), QStringLiteral("ghostButton"))),
      m_export(keyboard_push_button(QStringLiteral("Exportar"), QStringLiteral("primaryButton"))),
      m_filters_toggle(keyboard_push_button(QStringLiteral("Filtros"), QStringLiteral("historyFilterToggle"))),
      m_chip_row(row_layout(6)), m_filters_panel(new QFrame),
      m_date_filter(keyboard_control(new QCheckBox(QStringLiteral("Filtrar por data")))), m_from_date(new QDateEdit),
      m_to_date(new QDateEdit), m_corrected_only(keyboard_control(new QCheckBox(QStringLiteral("Apenas corrigidos")))),
      m_scroll(new QScrollArea), m_list(new QWidget), m_list_layout(new QVBoxLayout(m_list)),
      m_load_more(keyboard_push_button(QStringLiteral("Carregar mais"), QStringLiteral("primaryButton"))),
      m_message(new QLabel) {
    // Most widgets and rows made in the initialiser list have no parent yet. They get their owner
    // as they are placed in the layouts and the scroll area below.
    setObjectName(QStringLiteral("historyPage"));
    m_root->setContentsMargins(32, 28, 32, 28);
    m_root->setSpacing(14);

    // Header.
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("historyHeader"));
    auto* header_column = new QVBoxLayout(header);
    header_column->setContentsMargins(0, 0, 0, 0);
    header_column->setSpacing(10);

    auto* top = row_layout(12);
    auto* titles = column_layout(2);
    auto* title = new QLabel(QStringLiteral("Histórico"));
    title->setObjectName(QStringLiteral("pageTitle"));
    m_count->setObjectName(QStringLiteral("historyCount"));
    titles->addWidget(title);
    titles->addWidget(m_count);
    top->addLayout(titles);
    top->addStretch(1);
    m_search->setObjectName(QStringLiteral("historySearch"));
    m_search->setPlaceholderText(QStringLiteral("Buscar..."));
    m_search->setAccessibleName(QStringLiteral("Buscar..."));
    m_search->setClearButtonEnabled(false);
    top->addWidget(m_search, 0, Qt::AlignVCenter);
    header_column->addLayout(top);

    m_copy_selected->setMinimumWidth(140);
    m_clear->setMinimumWidth(80);
    m_export->setMinimumWidth(110);
    m_main_actions->addStretch(1);
    m_main_actions->addWidget(m_copy_selected);
    m_main_actions->addWidget(m_clear);
    m_main_actions->addWidget(m_export);
    header_column->addLayout(m_main_actions);
    m_secondary_actions->addStretch(1);
    header_column->addLayout(m_secondary_actions);

    auto* filters_row = row_layout(10);
    m_filters_toggle->setCheckable(true);
    filters_row->addWidget(m_filters_toggle);
    filters_row->addLayout(m_chip_row);
    filters_row->addStretch(1);
    header_column->addLayout(filters_row);

    m_filters_panel->setObjectName(QStringLiteral("historyFilters"));
    auto* panel = new QHBoxLayout(m_filters_panel);
    panel->setContentsMargins(0, 6, 0, 0);
    panel->setSpacing(12);
    auto* from_label = new QLabel(QStringLiteral("De:"));
    auto* to_label = new QLabel(QStringLiteral("Até:"));
    from_label->setBuddy(m_from_date);
    to_label->setBuddy(m_to_date);
    set_up_date_edit(m_from_date, from_label->text());
    set_up_date_edit(m_to_date, to_label->text());
    panel->addWidget(m_date_filter);
    panel->addWidget(from_label);
    panel->addWidget(m_from_date);
    panel->addWidget(to_label);
    panel->addWidget(m_to_date);
    panel->addWidget(m_corrected_only);
    panel->addStretch(1);
    // Matches the toggle's unchecked start: the panel follows its toggled signal, which comes only
    // with a change.
    m_filters_panel->hide();
    header_column->addWidget(m_filters_panel);
    m_root->addWidget(header);

    // The cards.
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list_layout->setContentsMargins(0, 0, 0, 0);
    m_list_layout->setSpacing(12);
    // This stretch stays the last item of the column: show_card inserts in front of it, and it
    // takes up the spare height so that a few cards stay together at the top.
    m_list_layout->addStretch(1);
    m_scroll->setObjectName(QStringLiteral("historyScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of the Tab chain itself: it scrolls to the card control
    // that takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(m_list);
    m_root->addWidget(m_scroll, 1);

    auto* footer = row_layout(10);
    footer->addStretch(1);
    // Fixed, so the button keeps its size when load_more swaps its text for "Carregando...".
    m_load_more->setFixedWidth(180);
    m_load_more->hide();
    footer->addWidget(m_load_more);
    m_root->addLayout(footer);

    m_message->setObjectName(QStringLiteral("mutedLabel"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->hide();
    m_root->addWidget(m_message);

    // The store changed elsewhere: the same search and pages again.
    m_watch = new HistoryWatch(m_history, this);
    connect(m_watch, &HistoryWatch::changed, this, [this] { full_load(m_search->text()); });

    reset_dates();

    m_search_timer.setSingleShot(true);
    m_search_timer.setInterval(kSearchDelayMs);
    m_message_timer.setSingleShot(true);
    m_load_more_rest.setSingleShot(true);
    m_load_more_rest.setInterval(kLoadMoreRestMs);

    // Any change of the text, typed or set by assistive technology (AT-SPI's
    // EditableText sets it whole), waits for the same quiet moment.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        // Set at once rather than when the timer fires: a reload caused by the store in the
        // meantime already reads the new text, and should not fetch the pages opened for the old
        // one.
        m_page = 1;
        // Starting a running timer begins its wait again. Keys at 0, 100 and 200 ms lead to one
        // load at about 450 ms.
        m_search_timer.start();
    });
    connect(&m_search_timer, &QTimer::timeout, this, [this] { full_load(m_search->text()); });
    connect(m_date_filter, &QCheckBox::toggled, this, &HistoryPage::reload_now);
    connect(m_corrected_only, &QCheckBox::toggled, this, &HistoryPage::reload_now);
    connect(m_from_date, &QDateEdit::dateChanged, this, &HistoryPage::reload_now);
    connect(m_to_date, &QDateEdit::dateChanged, this, &HistoryPage::reload_now);
    // Closing the panel only hides the controls. Ticked filters stay in force, and their chips
    // remain visible in the row above.
    connect(m_filters_toggle, &QPushButton::toggled, m_filters_panel, &QWidget::setVisible);
    connect(m_copy_selected, &QPushButton::clicked, this, &HistoryPage::copy_selected);
    connect(m_clear, &QPushButton::clicked, this, &HistoryPage::clear_history);
    connect(m_export, &QPushButton::clicked, this, &HistoryPage::export_history);
    connect(m_load_more, &QPushButton::clicked, this, &HistoryPage::load_more);
    connect(&m_message_timer, &QTimer::timeout, m_message, &QLabel::hide);
    // Ends the pause load_more began, giving the button back the text saved there.
    connect(&m_load_more_rest, &QTimer::timeout, this, [this] {
        m_load_more->setEnabled(true);
        m_load_more->setText(m_load_more_text);
    });

    // Needed once by hand: resizeEvent calls it only when the layout changes between wide and
    // compact, and the search field has no width until then.
    apply_header(width() < kCompactWidth);
    full_load(QString());
}

HistoryPage::~HistoryPage() = default;

// Stored as given: unlike in set_today and set_now, an empty function does not bring the default
// back.
void HistoryPage::set_save_file_chooser(SaveFileChooser chooser) {
    m_choose_file = std::move(chooser);
}

// An empty function restores the system date. reset_dates changes the fields silently, so the
// reload is asked for here, and only when the date filter is on, as the dates do not enter the
// query otherwise.
void HistoryPage::set_today(std::function<QDate()> today) {
    m_today = today ? std::move(today) : std::function<QDate()>([] { return QDate::currentDate(); });
    reset_dates();
    if (m_date_filter->isChecked()) reload_now();
}

void HistoryPage::set_now(std::function<QDateTime()> now) {
    m_now = now ? std::move(now) : std::function<QDateTime()>([] { return QDateTime::currentDateTime(); });
}

// Sets the last seven days up to today: on the 20th the fields read the 13th and the 20th. The
// signals are blocked because each changed field would otherwise run reload_now, the first time
// with only one end of the range moved.
void HistoryPage::reset_dates() {
    const QDate today = m_today();
    const QSignalBlocker from_blocker(m_from_date);
    const QSignalBlocker to_blocker(m_to_date);
    m_from_date->setDate(today.addDays(-7));
    m_to_date->setDate(today);
}

// Builds the query from the present state of the controls, for full_load and load_more alike; only
// the text is passed in. The text goes out as UTF-8, and the two dates keep their defaults while
// the date filter is off.
storage::HistoryFilter HistoryPage::current_filter(const QString& text) const {
    storage::HistoryFilter filter;
    filter.text = text.toStdString();
    filter.corrected_only = m_corrected_only->isChecked();
    if (m_date_filter->isChecked()) {
        filter.from_date = date_iso(m_from_date->date()).toStdString();
        filter.to_date = date_iso(m_to_date->date()).toStdString();
    }
    return filter;
}

void HistoryPage::refresh() {
    m_search_timer.stop();
    m_page = 1;
    full_load(m_search->text().trimmed());
}

// For a changed filter: the pages opened before belonged to other matches, so the list starts over
// at the first one.
void HistoryPage::reload_now() {
    m_page = 1;
    full_load(m_search->text());
}

void HistoryPage::remove_empty_state() {
    if (m_empty_box != nullptr) {
        // Its button may be the one being pressed right now.
        m_list_layout->removeWidget(m_empty_box);
        // Deletion waits for the event loop, so the box is hidden now and does not show beside the
        // new cards.
        m_empty_box->hide();
        m_empty_box->deleteLater();
        // The button and the label are children of the box and go with it. The null pointers tell
        // order_tabs that there is no button to link.
        m_empty_box = nullptr;
        m_empty_button = nullptr;
        m_empty_label = nullptr;
    }
}

// Puts an entry at a place in the column. m_pool[i] is the i-th card widget and m_cards is the
// visible front part of that list, so callers must go up without gaps: an index beyond the pool's
// end would append the card at the wrong place and leave null entries in m_cards.
HistoryEntryCard* HistoryPage::show_card(std::size_t index, const storage::HistoryEntry& entry) {
    HistoryEntryCard* card = nullptr;
    if (index < m_pool.size()) {
        card = m_pool[index];
        card->set_entry(entry);
    } else {
        card = new HistoryEntryCard(entry, [this](const QString& text) { copy_text(text); }, m_list);
        // Before the stretch that ends the column.
        m_list_layout->insertWidget(m_list_layout->count() - 1, card);
        m_pool.push_back(card);
    }
    // Shown now rather than from the event loop, so that Tab and screen
    // readers find it at once.
    card->show();
    if (m_cards.size() <= index) m_cards.resize(index + 1);
    m_cards[index] = card;
    return card;
}

void HistoryPage::hide_cards_from(std::size_t index) {
    for (std::size_t i = index; i < m_pool.size(); ++i) {
        m_pool[i]->hide();
        // Loose ticks would be copied by nobody, but keep spares clean.
        m_pool[i]->select_box()->setChecked(false);
    }
    // m_cards is cut before any widget goes, and the number kept below is at least index, so no
    // pointer left in m_cards refers to a deleted card.
    if (m_cards.size() > index) m_cards.resize(index);
    // Spares beyond one page are not kept.
    const std::size_t keep = std::max(index, kPageSize);
    // With 60 cards in the pool and index 5, keep is 20 and the last 40 go. With index 45, keep is
    // 45 and the spares behind it go.
    while (m_pool.size() > keep) {
        HistoryEntryCard* card = m_pool.back();
        m_pool.pop_back();
        // Hidden above already; gone once the event loop is back.
        m_list_layout->removeWidget(card);
        card->deleteLater();
    }
}

// Rebuilds the view for the given text and the current filters. m_page is left as it is, so a
// reload after a change in the store fetches as many pages as were open: on page 3 it asks for the
// first 60 matches.
void HistoryPage::full_load(const QString& text) {
    ++m_full_loads;
    // This load reads the text as it is now: a pending search has nothing
    // left to do.
    m_search_timer.stop();
    m_watch->mark_read();
    // One repaint for the whole rebuild.
    m_list->setUpdatesEnabled(false);
    remove_empty_state();

    // The count of the whole store, kept apart from slice.total, the count of matches: it tells an
    // empty history from filters that match nothing. It stays 0 without a history.
    std::size_t stored = 0;
    storage::HistorySlice slice;
    if (m_history != nullptr) {
        try {
            stored = m_history->size();
            slice = m_history->find(current_filter(text), 0, kPageSize * m_page);
        } catch (const std::exception& e) {
            log()->error("Could not read the history: {}", e.what());
            // A total of 0 leads to the empty state below, so a failed read does not leave the old
            // cards standing.
            slice = {};
        }
    }
    rebuild_chips(text);

    if (stored == 0 || slice.total == 0) {
        hide_cards_from(0);
        show_empty_state(stored == 0);
        m_count->setText(QStringLiteral("0 transcrições"));
        m_load_more->hide();
    } else {
        // The cards of the last load are reused in order, the rest hidden.
        for (std::size_t i = 0; i < slice.entries.size(); ++i) show_card(i, slice.entries[i]);
        hide_cards_from(slice.entries.size());
        // With 57 matches, page 2 reads "40 de 57 transcrições" and keeps the button; page 3 shows
        // all 57 and hides it.
        set_count(m_cards.size(), slice.total);
        m_load_more->setVisible(m_cards.size() < slice.total);
    }
    order_tabs();
    // Pairs with the switch-off above. A return added in between would leave the list without
    // repaints.
    m_list->setUpdatesEnabled(true);
}

// Expects remove_empty_state to have run, as full_load does: the three pointers are overwritten
// here, and an earlier box would stay in the column. The button offers the way out that fits the
// case, recording a first entry or dropping the filters.
void HistoryPage::show_empty_state(bool store_empty) {
    m_empty_box = new QFrame(m_list);
    m_empty_box->setObjectName(QStringLiteral("historyEmptyState"));
    auto* box = new QVBoxLayout(m_empty_box);
    box->setContentsMargins(0, 40, 0, 40);
    box->setSpacing(10);
    m_empty_label = new QLabel(store_empty ? QStringLiteral("Nenhuma transcrição ainda")
                                           : QStringLiteral("Nenhum resultado para os filtros atuais"));
    m_empty_label->setObjectName(QStringLiteral("mutedLabel"));
    m_empty_label->setAlignment(Qt::AlignCenter);
    box->addWidget(m_empty_label);
    if (store_empty) {
        m_empty_button = keyboard_push_button(QStringLiteral("Gravar agora"), QStringLiteral("primaryButton"));
        connect(m_empty_button, &QPushButton::clicked, this, &HistoryPage::home_requested);
    } else {
        m_empty_button = keyboard_push_button(QStringLiteral("Limpar filtros"), QStringLiteral("ghostButton"));
        connect(m_empty_button, &QPushButton::clicked, this, &HistoryPage::reset_filters);
    }
    m_empty_button->setFixedWidth(160);
    box->addWidget(m_empty_button, 0, Qt::AlignHCenter);
    m_list_layout->insertWidget(0, m_empty_box);
    m_empty_box->show();
}

void HistoryPage::set_count(std::size_t shown, std::size_t total) {
    m_count->setText(count_text(shown, total));
}

// Gives at most three chips, in a fixed order: search, corrected, dates. A search for "nota" with
// the corrected box ticked gives "Busca: nota" and "Corrigidos"; a text of spaces alone gives
// none.
void HistoryPage::rebuild_chips(const QString& text) {
    QStringList texts;
    const QString search = text.trimmed();
    if (!search.isEmpty()) texts << QStringLiteral("Busca: ") + search;
    if (m_corrected_only->isChecked()) texts << QStringLiteral("Corrigidos");
    if (m_date_filter->isChecked()) {
        texts << m_from_date->date().toString(QStringLiteral("dd/MM")) + QStringLiteral(" - ") +
                     m_to_date->date().toString(QStringLiteral("dd/MM"));
    }
    // The labels are kept and given the new texts, the spares hidden.
    m_chips.clear();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index == m_chip_pool.size()) {
            auto* chip = new QLabel;
            chip->setObjectName(QStringLiteral("historyChip"));
            // The chip repeats what the user typed. Without this, QLabel could take a search such
            // as "<b>" for markup instead of showing it.
            chip->setTextFormat(Qt::PlainText);
            chip->setAccessibleDescription(QStringLiteral("Filtro ativo"));
            // Placed before it is shown: the row gives the label its parent, and a label shown
            // without one would open as a window of its own.
            m_chip_row->addWidget(chip);
            m_chip_pool.push_back(chip);
        }
        QLabel* chip = m_chip_pool[index];
        chip->setText(texts[i]);
        chip->setAccessibleName(texts[i]);
        chip->show();
        m_chips.push_back(chip);
    }
    for (std::size_t i = m_chips.size(); i < m_chip_pool.size(); ++i) m_chip_pool[i]->hide();
}

// Tab goes from the header's controls through the cards, in order, to
// "Carregar mais".
void HistoryPage::order_tabs() {
    QWidget* previous = m_corrected_only;
    // Each call links one pair and moves on, so the order of calls is the Tab order. It works from
    // m_cards and m_empty_button, and so has to run after these are up to date.
    const auto next = [&previous](QWidget* widget) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    };
    for (HistoryEntryCard* card : m_cards) {
        next(card->select_box());
        next(card->copy_button());
        next(card->expand_button());
    }
    if (m_empty_button != nullptr) next(m_empty_button);
    next(m_load_more);
}

// Appends the next window and leaves the cards above untouched. The raised m_page makes a later
// full_load bring back the added cards too.
void HistoryPage::load_more() {
    ++m_page;
    const std::size_t shown = m_cards.size();
    storage::HistorySlice slice;
    if (m_history != nullptr) {
        try {
            // The cards in view are the offset: with 20 shown, this reads matches 21 to 40.
            slice = m_history->find(current_filter(m_search->text()), shown, kPageSize);
        } catch (const std::exception& e) {
            log()->error("Could not read the history: {}", e.what());
            slice = {};
        }
    }
    // Nothing to add: the matches have become fewer, or the total is 0 because there is no history
    // or the read failed.
    if (shown >= slice.total) {
        m_load_more->hide();
        return;
    }
    // The method can also be called directly during the pause, when the button reads
    // "Carregando...". Saving that text would make the timer restore it for good.
    if (!m_load_more_rest.isActive()) m_load_more_text = m_load_more->text();
    m_load_more->setEnabled(false);
    m_load_more->setText(QStringLiteral("Carregando..."));

    m_list->setUpdatesEnabled(false);
    std::vector<HistoryEntryCard*> added;
    for (const storage::HistoryEntry& entry : slice.entries) added.push_back(show_card(m_cards.size(), entry));
    const std::size_t end = m_cards.size();
    set_count(end, slice.total);
    m_load_more->setVisible(end < slice.total);
    order_tabs();
    m_list->setUpdatesEnabled(true);

    // Only the first kFadeCards new cards fade in: 8 of a full page of 20, or all of them when 3
    // arrive.
    for (std::size_t i = 0; i < added.size() && i < static_cast<std::size_t>(kFadeCards); ++i) {
        added[i]->fade_in(kFadeMs);
    }
    m_load_more_rest.start();
}

void HistoryPage::show_message(const QString& text, int ms) {
    m_message->setText(text);
    m_message->show();
    // Restarting the timer gives each message its own full time, instead of letting the one before
    // it hide this one early.
    m_message_timer.start(ms);
}


void HistoryPage::reset_filters() {
    m_search_timer.stop();
    {
        // Each unticked box would otherwise run a reload of its own. With the signals held back,
        // the single load at the end covers every change.
        const QSignalBlocker date_blocker(m_date_filter);
        const QSignalBlocker corrected_blocker(m_corrected_only);
        // Not blocked: clearing a text starts the search timer, which full_load stops again below,
        // so no second load follows.
        m_search->clear();
        m_date_filter->setChecked(false);
        m_corrected_only->setChecked(false);
    }
    reset_dates();
    m_page = 1;
    full_load(QString());
}

void HistoryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactWidth;
    // Acts only when the width crosses the limit, not on every resize step. The limit itself
    // counts as wide: 979 is compact, 980 is not.
    if (compact != m_compact) apply_header(compact);
}

void HistoryPage::apply_header(bool compact) {
    m_compact = compact;
    m_search->setFixedWidth(compact ? 180 : 240);
    m_copy_selected->setText(compact ? QStringLiteral("Copiar seleção") : QStringLiteral("Copiar selecionadas"));
    // Only one of the rows holds the button, and removing it from the other does nothing, so this
    // works from either state. Added back last, it stands at the right end, behind the row's
    // stretch.
    m_main_actions->removeWidget(m_export);
    m_secondary_actions->removeWidget(m_export);
    (compact ? m_secondary_actions : m_main_actions)->addWidget(m_export);
}

} // namespace murmo::ui
