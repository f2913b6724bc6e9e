/*
 * Builds two windows of sample widgets, one with the kit's components and one with standard Qt
 * controls, and brings the first to rest for a picture. Each builder hands back a parentless
 * window in a unique_ptr; the widgets inside are made with plain new and pass to Qt's parent tree
 * through layouts and containers, so they are freed with the window. In the kit window, user
 * actions travel from signals and callbacks through lambdas that hold their own copy of `report`
 * and turn each action into a prefixed line. Settling comes last, once the window is shown,
 * because it clears the focus and stops the waveforms.
 */
#include "gallery.h"

#include "ui/components/card.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/segmented_control.h"
#include "ui/components/setting_row.h"
#include "ui/components/stat_cards.h"
#include "ui/components/status_pill.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/waveform_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmo::ui_gallery {
namespace {

using ui::Card;
using ui::ColorRole;
using ui::SectionHeader;

// A container that paints nothing itself (plain QWidgets get the window
// colour from the style sheet).
class Box final : public QWidget {
public:
    using QWidget::QWidget;
};

// Makes a sample entry. The id is 1 for each of them, so entries made here cannot be told apart by
// id. The timestamp is parsed from text, with or without a fraction of a second; nullopt for
// `corrected` gives an entry that has only its original text.
storage::HistoryEntry entry(std::string timestamp, std::string original, std::optional<std::string> corrected,
                            double duration) {
    storage::HistoryEntry item;
    item.id = 1;
    item.timestamp = storage::HistoryTime::from_text(timestamp);
    item.original = std::move(original);
    item.corrected = std::move(corrected);
    item.duration_seconds = duration;
    return item;
}

// The label has no parent yet: the caller must put it in a layout, which then passes it to the
// window.
QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("mutedLabel"));
    return label;
}

// The header goes in first, so whatever callers add to the card's layout comes after it. The card
// itself has no parent until the caller adds it to a layout.
Card* section(const QString& title) {
    auto* card = new Card;
    card->layout()->addWidget(new SectionHeader(title));
    return card;
}

} // namespace

// `report` must hold a callable: the handlers call it unchecked, and an empty std::function throws
// std::bad_function_call. They keep copies for as long as the widgets live, so anything it
// captures by reference must outlive the window.
std::unique_ptr<QWidget> build_gallery(ui::Theme theme, std::function<void(const QString&)> report) {
    const ui::Palette colors = ui::get_colors(theme);
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("kitGallery"));
    // Only a pointer reaches fromLatin1, which reads up to the terminating NUL, so theme_name must
    // return text that ends in one.
    window->setWindowTitle(QStringLiteral("MURMO - kit (%1)").arg(QString::fromLatin1(ui::theme_name(theme).data())));

    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(24, 22, 24, 22);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);

    auto* title = new QLabel(QStringLiteral("Componentes"));
    title->setObjectName(QStringLiteral("pageTitle"));
    // Grid rows: 0 is the title across both columns, 1 the left and right columns, 2 the band of
    // figures across both.
    grid->addWidget(title, 0, 0, 1, 2);

    // Left column.
    auto* left = new QVBoxLayout;
    // This layout has no parent until addLayout puts it in the grid near the end. Only then do the
    // widgets collected in it become children of the window, so that call must stay.
    left->setSpacing(16);

    // Navigation and buttons.
    auto* nav = section(QStringLiteral("NAVEGAÇÃO"));
    auto* nav_column = new QVBoxLayout;
    nav_column->setSpacing(6);
    bool first = true;
    for (const QString& label : {QStringLiteral("Início"), QStringLiteral("Histórico"), QStringLiteral("Configurações")}) {
        auto* button = new ui::IconNavButton(label);
        // Exclusivity works among checkable buttons with the same parent. All three end up in the
        // navigation card, so checking one unchecks the others.
        button->setAutoExclusive(true);
        button->setChecked(first);
        button->setProperty("fullText", label);
        first = false;
        // Captures by value, because `label` refers to an element of the loop's temporary list.
        // The signal is clicked, not toggled, so pressing the entry that is already checked
        // reports again.
        QObject::connect(button, &QPushButton::clicked, button, [report, label] { report(QStringLiteral("nav:") + label); });
        nav_column->addWidget(button, 0, Qt::AlignLeft);
    }
    nav->layout()->addLayout(nav_column);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* primary = new QPushButton(QStringLiteral("Salvar"));
    primary->setObjectName(QStringLiteral("primaryButton"));
    auto* secondary = new QPushButton(QStringLiteral("Alterar"));
    secondary->setObjectName(QStringLiteral("secondaryButton"));
    auto* danger = new QPushButton(QStringLiteral("Excluir"));
    // Set before the button is first styled: Qt does not re-evaluate property selectors when a
    // dynamic property changes later.
    danger->setProperty("class", QStringLiteral("danger"));
    buttons->addWidget(primary);
    buttons->addWidget(secondary);
    buttons->addWidget(danger);
    buttons->addStretch(1);
    nav->layout()->addLayout(buttons);
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Buscar no histórico"));
    nav->layout()->addWidget(field);
    left->addWidget(nav);

    // Status.
    auto* status = section(QStringLiteral("STATUS"));
    // Gets no set_status call, so it shows the state a new pill starts with, next to one that is
    // recording.
    auto* idle_pill = new ui::StatusPill;
    status->layout()->addWidget(idle_pill);
    auto* recording_pill = new ui::StatusPill;
    recording_pill->set_status(QStringLiteral("Gravando"), QStringLiteral("Capturando áudio"),
                               colors[ColorRole::recording].name());
    status->layout()->addWidget(recording_pill);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(10);
    auto* idle_badge = new ui::StatusBadgeMini;
    // A literal colour, the same in both themes, while the recording colour below comes from the
    // palette.
    idle_badge->set_status(QStringLiteral("Pronto"), QStringLiteral("#10B981"), false);
    auto* busy_badge = new ui::StatusBadgeMini;
    busy_badge->setObjectName(QStringLiteral("statusBadgeMini"));
    busy_badge->set_status(QStringLiteral("Gravando"), colors[ColorRole::recording].name(), true);
    busy_badge->set_level(0.7);
    badges->addWidget(idle_badge);
    badges->addWidget(busy_badge);
    ui::WaveformWidget::Options wave_options;
    wave_options.num_bars = 16;
    wave_options.style = ui::WaveformWidget::Style::sine;
    // Minimum and maximum share the height 24, which fixes it; only the width may vary, from 120
    // to 160.
    wave_options.minimum_size = QSize(120, 24);
    wave_options.maximum_size = QSize(160, 24);
    auto* wave = new ui::WaveformWidget(wave_options);
    wave->setObjectName(QStringLiteral("galleryWave"));
    wave->set_color(colors[ColorRole::accent]);
    wave->set_level(0.6);
    // Must be running when settle_for_screenshot looks at it: that function advances only
    // waveforms that are animating.
    wave->start_animation();
    badges->addWidget(wave);
    badges->addStretch(1);
    status->layout()->addLayout(badges);
    left->addWidget(status);

    // Settings: a section as the settings page builds it.
    auto* settings = new Card;
    settings->setObjectName(QStringLiteral("settingsSection"));
    // No side margins, so the rows reach the card's left and right edges.
    settings->layout()->setContentsMargins(0, 4, 0, 6);
    settings->layout()->setSpacing(4);
    settings->layout()->addWidget(new SectionHeader(QStringLiteral("SOM")));
    auto* effects = new ui::SettingRow(QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar"), true,
                                       false, colors);
    auto* music = new ui::SettingRow(QStringLiteral("Silenciar música"), QStringLiteral("Pausa músicas ao falar"),
                                     false, true, colors);
    for (ui::SettingRow* row : {effects, music}) {
        const QString row_title = row->title();
        // Connected after the row has its initial state, so building the window reports nothing.
        // toggled also fires when code changes the switch, not just on a click. The two-argument
        // arg() fills both places in one pass, so a title containing "%2" would stay intact.
        QObject::connect(row->toggle(), &QCheckBox::toggled, row, [report, row_title](bool on) {
            report(QStringLiteral("toggled:%1:%2").arg(row_title, on ? QStringLiteral("on") : QStringLiteral("off")));
        });
        settings->layout()->addWidget(row);
    }
    auto* style_row = new QHBoxLayout;
    style_row->setContentsMargins(0, 4, 0, 4);
    auto* style_texts = new QVBoxLayout;
    style_texts->setSpacing(3);
    auto* style_title = new QLabel(QStringLiteral("Estilo de correção"));
    style_title->setObjectName(QStringLiteral("settingTitle"));
    style_texts->addWidget(style_title);
    style_texts->addWidget(note(QStringLiteral("Pontual, Casual ou Formal")));
    style_row->addLayout(style_texts, 1);
    // Each pair is the visible text and the value sent out: choosing Formal reports
    // "segment:formal". The last argument is the value selected at the start and has to be one of
    // those in the pairs.
    auto* segments = new ui::SegmentedControl(
        {{QStringLiteral("Pontual"), QStringLiteral("neutro")},
         {QStringLiteral("Casual"), QStringLiteral("casual")},
         {QStringLiteral("Formal"), QStringLiteral("formal")}},
        QStringLiteral("neutro"));
    // The visible title is a separate label with no link to the control, so assistive technology
    // needs the same words here.
    segments->setAccessibleName(QStringLiteral("Estilo de correção"));
    QObject::connect(segments, &ui::SegmentedControl::value_changed, segments,
                     [report](const QString& value) { report(QStringLiteral("segment:") + value); });
    style_row->addWidget(segments, 0, Qt::AlignVCenter);
    settings->layout()->addLayout(style_row);
    left->addWidget(settings);
    // Takes up the spare height, so the cards keep their size at the top when the right column is
    // taller.
    left->addStretch(1);

    // Right column: the home page's timeline and statistics cards.
    auto* right = new QVBoxLayout;
    right->setSpacing(16);
    auto* timeline = new Box;
    auto* timeline_column = new QVBoxLayout(timeline);
    timeline_column->setContentsMargins(0, 0, 0, 0);
    timeline_column->setSpacing(10);
    const QString long_text = QStringLiteral(
        "Bom dia, pessoal! Passando para lembrar que a reunião de planejamento foi movida para quinta-feira às "
        "14h, na sala grande. Tragam os números do trimestre e as propostas para o lançamento da nova versão. "
        "Quem não puder comparecer, por favor me avise até amanhã para combinarmos uma chamada rápida antes.");
    // Cuts the reported text to 24 UTF-16 units to keep the line short. For long_text that gives
    // "copied:Bom dia, pessoal! Passan"; a shorter text such as "Comprar pão e café." comes
    // through whole.
    auto copy = [report](const QString& text) { report(QStringLiteral("copied:") + text.left(24)); };
    // The two items cover both kinds of entry: this one has a corrected text and a timestamp with
    // microseconds, the next has neither.
    auto* first_item = new ui::HistoryPreviewItem(
        entry("2026-11-02T14:03:27.123456", "bom dia pessoal passando para lembrar", long_text.toStdString(), 12.46), copy);
    auto* last_item = new ui::HistoryPreviewItem(entry("2026-11-02T09:41:05", "Comprar pão e café.", std::nullopt, 2.26), copy);
    // Repeats the entry only to pass the flag, which the constructor call above does not; keep the
    // two sets of values the same.
    last_item->set_entry(entry("2026-11-02T09:41:05", "Comprar pão e café.", std::nullopt, 2.26), true);
    for (ui::HistoryPreviewItem* item : {first_item, last_item}) {
        // Finds the buttons by object name, and only those that exist now, so it has to follow
        // set_entry. If the name changes in the component, the loop finds nothing and "expanded:"
        // lines silently stop.
        for (QPushButton* button : item->findChildren<QPushButton*>(QStringLiteral("historyPreviewAction"))) {
            // Qt runs slots in the order of connection, so a handler the item connected itself has
            // already run when is_expanded() is read. The state is reported on every click,
            // changed or not.
            QObject::connect(button, &QPushButton::clicked, item, [report, item] {
                report(QStringLiteral("expanded:") + (item->is_expanded() ? QStringLiteral("true") : QStringLiteral("false")));
            });
        }
        timeline_column->addWidget(item);
    }
    right->addWidget(timeline);

    auto* stats = new QHBoxLayout;
    stats->setSpacing(14);
    stats->addWidget(new ui::StatCard(QStringLiteral("Palavras hoje"), QStringLiteral("1.284"),
                                      QStringLiteral("12% a mais que ontem"),
                                      QStringLiteral("Palavras transcritas desde a meia-noite."), QStringLiteral("✎")));
    stats->addWidget(new ui::StatCard(QStringLiteral("Sessões"), QStringLiteral("37"), QStringLiteral("Nesta semana")));
    right->addLayout(stats);
    right->addStretch(1);

    grid->addLayout(left, 1, 0);
    grid->addLayout(right, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // The figures are fixed samples, not worked out from the entries above. Only the first item's
    // colour follows the theme; the other three are literals.
    auto* band = new ui::KPIBand({
        new ui::KPIItem(QStringLiteral("Total de Palavras"), QStringLiteral("12.000"),
                        QStringLiteral("Soma total das transcrições"),
                        QStringLiteral("Soma de todas as palavras transcritas."), {}, colors[ColorRole::accent].name()),
        new ui::KPIItem(QStringLiteral("Transcrições"), QStringLiteral("248"),
                        QStringLiteral("Quantidade total de registros"),
                        QStringLiteral("Quantidade total de registros."), {}, QStringLiteral("#6366F1")),
        new ui::KPIItem(QStringLiteral("Tempo Economizado"), QStringLiteral("3h 12min"),
                        QStringLiteral("Tempo digitando − tempo falando"),
                        QStringLiteral("Tempo economizado = tempo digitando − tempo falando."), {},
                        QStringLiteral("#F59E0B")),
        new ui::KPIItem(QStringLiteral("Velocidade Média"), QStringLiteral("132 WPM"),
                        QStringLiteral("Palavras por minuto"),
                        QStringLiteral("WPM = palavras ÷ tempo falando (min)."), {}, QStringLiteral("#EC4899")),
    });
    grid->addWidget(band, 2, 0, 1, 2);
    return window;
}

// Here `theme` only goes into the window title. The look comes from the style sheet, which the
// caller must set on the application for the same theme. No signals are connected, so nothing is
// reported.
std::unique_ptr<QWidget> build_controls_gallery(ui::Theme theme) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("controlsGallery"));
    window->setWindowTitle(QStringLiteral("MURMO - controles (%1)").arg(QString::fromLatin1(ui::theme_name(theme).data())));
    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(24, 22, 24, 22);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);

    auto* title = new QLabel(QStringLiteral("Controles"));
    title->setObjectName(QStringLiteral("pageTitle"));
    grid->addWidget(title, 0, 0, 1, 2);

    auto* fields = new QGroupBox(QStringLiteral("Campos"));
    auto* fields_column = new QVBoxLayout(fields);
    fields_column->setSpacing(10);
    // Three states of a line edit follow: filled, empty with a placeholder, and disabled.
    auto* line = new QLineEdit(QStringLiteral("ctrl+shift"));
    fields_column->addWidget(line);
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(QStringLiteral("E-mail"));
    fields_column->addWidget(empty);
    auto* disabled = new QLineEdit(QStringLiteral("desativado"));
    disabled->setEnabled(false);
    fields_column->addWidget(disabled);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Microfone padrão"), QStringLiteral("Headset USB")});
    fields_column->addWidget(combo);
    auto* text = new QTextEdit(QStringLiteral("Descreva o problema que encontrou."));
    text->setFixedHeight(90);
    fields_column->addWidget(text);
    grid->addWidget(fields, 1, 0);

    auto* choices = new QGroupBox(QStringLiteral("Escolhas"));
    auto* choices_column = new QVBoxLayout(choices);
    choices_column->setSpacing(10);
    auto* check = new QCheckBox(QStringLiteral("Lembrar meu e-mail"));
    check->setChecked(true);
    choices_column->addWidget(check);
    choices_column->addWidget(new QCheckBox(QStringLiteral("Enviar diagnóstico")));
    auto* radio = new QRadioButton(QStringLiteral("Segurar para falar"));
    // Radio buttons with the same parent are exclusive by default, so choosing the one below
    // unchecks this one without a button group.
    radio->setChecked(true);
    choices_column->addWidget(radio);
    choices_column->addWidget(new QRadioButton(QStringLiteral("Pressionar para alternar")));
    auto* progress = new QProgressBar;
    // The bar keeps its default range of 0 to 100, so this fills 62 percent.
    progress->setValue(62);
    progress->setTextVisible(false);
    choices_column->addWidget(progress);
    auto* buttons = new QHBoxLayout;
    auto* ghost = new QPushButton(QStringLiteral("Sair da conta"));
    ghost->setObjectName(QStringLiteral("ghostButton"));
    auto* off = new QPushButton(QStringLiteral("Instalar agora"));
    off->setEnabled(false);
    buttons->addWidget(ghost);
    buttons->addWidget(off);
    buttons->addStretch(1);
    choices_column->addLayout(buttons);
    choices_column->addStretch(1);
    grid->addWidget(choices, 1, 1);

    auto* tabs = new QTabWidget;
    auto* table = new QTableWidget(4, 3);
    table->setHorizontalHeaderLabels({QStringLiteral("Data"), QStringLiteral("Palavras"), QStringLiteral("Duração")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // The bound must match the row count given to the constructor. Row 0 reads "01/11", "120",
    // "14s" and row 3 reads "04/11", "231", "17s". The literal zero in the date suits single
    // digits only: row 9 would give "010/11".
    for (int row = 0; row < 4; ++row) {
        table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("0%1/11").arg(row + 1)));
        table->setItem(row, 1, new QTableWidgetItem(QString::number(120 + 37 * row)));
        table->setItem(row, 2, new QTableWidgetItem(QStringLiteral("%1s").arg(14 + row)));
    }
    // Selects the second row, so that the selection colours can be seen beside ordinary rows.
    table->selectRow(1);
    tabs->addTab(table, QStringLiteral("Tabela"));
    tabs->addTab(new QLabel(QStringLiteral("Outra aba")), QStringLiteral("Resumo"));
    // The same height as the scroll area beside it, so that the bottom row lines up.
    tabs->setFixedHeight(230);
    grid->addWidget(tabs, 2, 0);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* long_text = new QLabel(QStringLiteral("Linha de texto para rolar.\n").repeated(30));
    long_text->setContentsMargins(12, 8, 12, 8);
    scroll->setWidget(long_text);
    // Thirty lines do not fit in this height, which is what brings up the vertical scroll bar.
    scroll->setFixedHeight(230);
    grid->addWidget(scroll, 2, 1);
    return window;
}

// Call it after the window is shown and its events are processed, since that is when a widget
// takes the focus. A focus wanted in the picture must be set afterwards, as the screenshot code
// does. The waveforms are not started again.
void settle_for_screenshot(QWidget* gallery) {
    // No focus ring on whatever took the focus when the window came up.
    if (QWidget* focused = gallery->focusWidget()) focused->clearFocus();
    // Waveforms: a few steps of motion at their level, then frozen.
    for (auto* wave : gallery->findChildren<ui::WaveformWidget*>()) {
        // Read before stopping, as the answer decides below whether this waveform is moved on at
        // all.
        const bool running = wave->is_animating();
        wave->stop_animation();
        if (!running) continue;
        // Steps by hand with the animation already stopped, so no timer step comes in between or
        // after. These eight add to any steps made since the window was built.
        for (int i = 0; i < 8; ++i) wave->tick();
    }
}

} // namespace murmo::ui_gallery
