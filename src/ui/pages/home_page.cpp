#include "ui/pages/home_page.h"

#include "base/logging.h"
#include "storage/history.h"
#include "storage/settings.h"
#include "ui/components/accessibility.h"
#include "ui/components/kit_style.h"
#include "ui/components/card.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/history_watch.h"
#include "ui/components/status_pill.h"
#include "ui/dialogs/mic_test_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.home_page">;

constexpr const char* kIdleColor = "#10B981";
constexpr const char* kRecordingColor = "#EF4444";
constexpr const char* kProcessingColor = "#F59E0B";

QString action_style(const QString& color) {
    return QStringLiteral(
               "font-family: \"Manrope\", \"Inter\", \"Segoe UI\", sans-serif; font-size: 15px;"
               " font-weight: 700; letter-spacing: 0.4px; color: %1; background-color: transparent;")
        .arg(color);
}

QPushButton* text_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    make_keyboard_button(button);
    return button;
}

} // namespace

HomePage::HomePage(storage::Settings* settings, storage::TranscriptionHistory* history, QWidget* parent)
    : QScrollArea(parent), m_settings(settings), m_history(history), m_palette(get_colors(Theme::dark)),
      m_column(new QVBoxLayout), m_hero(new QVBoxLayout), m_status_badge(new StatusBadgeMini),
      m_reason_label(new QLabel),
      m_record_button(new RecordButton), m_action_label(new QLabel), m_hotkey_pill(new QLabel),
      m_mic_button(nullptr), m_count_label(new QLabel), m_clear_button(text_button(QStringLiteral("LIMPAR"), nullptr)),
      m_history_button(text_button(QStringLiteral("HISTÓRICO"), nullptr)), m_empty_state(new QFrame),
      m_list(new QFrame), m_list_layout(new QVBoxLayout(m_list)),
      m_mic_test_factory([this](QWidget* parent_widget) -> std::unique_ptr<QDialog> {
          return std::make_unique<MicTestDialog>(parent_widget, m_microphone_probe);
      }) {
    if (m_settings != nullptr) {
        // Coloured for the stored theme from the start; the main window
        // passes every later change through set_theme.
        m_palette = get_colors(storage::to_text(m_settings->get(storage::key::theme)));
    }

    setObjectName(QStringLiteral("homeScroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The page itself is no stop of the Tab chain (it would show no focus);
    // it scrolls to the control that takes the focus.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("homeContent"));
    content->setLayout(m_column);

    // Hero: status, the record button, what a click does and the hotkey.
    m_status_badge->set_status(QStringLiteral("Pronto"), QString::fromLatin1(kIdleColor), false);
    m_hero->addWidget(m_status_badge, 0, Qt::AlignHCenter);
    // Why the last dictation failed, while the error look lasts.
    m_reason_label->setObjectName(QStringLiteral("homeStatusReason"));
    m_reason_label->setTextFormat(Qt::PlainText);
    m_reason_label->setWordWrap(true);
    m_reason_label->setAlignment(Qt::AlignCenter);
    m_reason_label->hide();
    // Across the page's width, so a longer reason wraps onto lines of its own
    // (a centred item would keep its one-line size and cut them).
    m_hero->addWidget(m_reason_label);
    m_hero->addWidget(m_record_button, 0, Qt::AlignHCenter);

    auto* hint = new QVBoxLayout;
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    m_action_label->setObjectName(QStringLiteral("homeActionLabel"));
    m_action_label->setAlignment(Qt::AlignCenter);
    set_action(QStringLiteral("Clique para gravar"), QString::fromLatin1(kIdleColor));
    hint->addWidget(m_action_label, 0, Qt::AlignHCenter);

    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->setContentsMargins(0, 0, 0, 0);
    hotkey_row->setSpacing(10);
    auto* hotkey_title = new QLabel(QStringLiteral("ATALHO"));
    hotkey_title->setObjectName(QStringLiteral("homeHotkeyTitle"));
    hotkey_title->setStyleSheet(QStringLiteral(
        "color: #6B7280; font-size: 11px; font-weight: 700; letter-spacing: 1.5px; background-color: transparent;"));
    m_hotkey_pill->setTextFormat(Qt::PlainText);
    m_hotkey_pill->setObjectName(QStringLiteral("homeHotkeyPill"));
    m_hotkey_pill->setText(QStringLiteral("CTRL + SHIFT"));
    m_hotkey_pill->setStyleSheet(QStringLiteral(
        "padding: 4px 10px; border-radius: 10px; background-color: rgba(16, 185, 129, 0.12);"
        " border: 1px solid rgba(16, 185, 129, 0.35); color: #10B981; font-size: 12px; font-weight: 700;"
        " letter-spacing: 0.8px;"));
    hotkey_row->addStretch(1);
    hotkey_row->addWidget(hotkey_title, 0, Qt::AlignVCenter);
    hotkey_row->addWidget(m_hotkey_pill, 0, Qt::AlignVCenter);
    hotkey_row->addStretch(1);
    hint->addLayout(hotkey_row);
    m_hero->addLayout(hint);
    m_column->addLayout(m_hero);

    // The microphone test.
    m_mic_button = new PremiumActionButton(Glyph::microphone_alt, QStringLiteral("Testar microfone"),
                                           QStringLiteral("Verificar entrada de áudio"), m_palette);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(16);
    actions->addStretch(1);
    actions->addWidget(m_mic_button);
    actions->addStretch(1);
    m_column->addLayout(actions);
    connect(m_mic_button, &QPushButton::clicked, this, [this] {
        if (m_mic_callback) m_mic_callback();
    });

    // The latest transcriptions.
    auto* card = new Card;
    card->setStyleSheet(QStringLiteral("QFrame#card { background-color: transparent; border: none; }"));
    QVBoxLayout* recent = card->layout();
    recent->setContentsMargins(24, 0, 24, 0);
    recent->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Histórico recente"));
    title->setObjectName(QStringLiteral("homeHistoryTitle"));
    m_count_label->setObjectName(QStringLiteral("homeHistoryCount"));
    m_clear_button->setObjectName(QStringLiteral("homeHistoryClear"));
    m_history_button->setObjectName(QStringLiteral("homeHistoryOpen"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(m_count_label, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_clear_button, 0, Qt::AlignVCenter);
    header->addWidget(m_history_button, 0, Qt::AlignVCenter);
    recent->addLayout(header);

    m_empty_state->setObjectName(QStringLiteral("homeHistoryEmpty"));
    auto* empty = new QVBoxLayout(m_empty_state);
    empty->setContentsMargins(0, 14, 0, 14);
    empty->setSpacing(6);
    empty->setAlignment(Qt::AlignCenter);
    auto* empty_title = new QLabel(QStringLiteral("Nenhuma transcrição ainda"));
    empty_title->setObjectName(QStringLiteral("homeHistoryEmptyTitle"));
    auto* empty_subtitle = new QLabel(QStringLiteral("Grave uma frase para aparecer aqui."));
    empty_subtitle->setObjectName(QStringLiteral("homeHistoryEmptySubtitle"));
    empty->addWidget(empty_title, 0, Qt::AlignHCenter);
    empty->addWidget(empty_subtitle, 0, Qt::AlignHCenter);
    recent->addWidget(m_empty_state);

    m_list->setObjectName(QStringLiteral("homeHistoryList"));
    m_list_layout->setContentsMargins(0, 6, 0, 6);
    m_list_layout->setSpacing(12);
    recent->addWidget(m_list);
    recent->addStretch(1);
    m_column->addWidget(card, 1);

    connect(m_clear_button, &QPushButton::clicked, this, &HomePage::clear_history);
    connect(m_history_button, &QPushButton::clicked, this, &HomePage::history_page_requested);

    setWidget(content);
    style_text_buttons();
    style_reason();
    apply_layout(width() < kCompactWidth);
    m_watch = new HistoryWatch(m_history, this);
    connect(m_watch, &HistoryWatch::changed, this, &HomePage::refresh_recent);
    refresh_recent();
}

HomePage::~HomePage() = default;

void HomePage::set_action(const QString& text, const QString& color) {
    m_action_label->setText(text);
    if (color != m_action_color) {
        m_action_color = color;
        m_action_label->setStyleSheet(action_style(color));
    }
}

QString HomePage::action_text() const {
    return m_action_label->text();
}

QString HomePage::hotkey_text() const {
    return m_hotkey_pill->text();
}

QString HomePage::count_text() const {
    return m_count_label->text();
}

QString HomePage::reason_text() const {
    return m_reason_label->text();
}

bool HomePage::reason_shown() const {
    return !m_reason_label->isHidden();
}

void HomePage::set_reason(const QString& reason) {
    m_reason_label->setText(reason);
    m_reason_label->setVisible(!reason.isEmpty());
    m_status_badge->setToolTip(reason);
    m_status_badge->setAccessibleDescription(reason);
}

bool HomePage::empty_state_shown() const {
    return !m_empty_state->isHidden();
}

void HomePage::set_status(const QString& primary, const QString& secondary, const QString& /*color*/) {
    const QString idle = QString::fromLatin1(kIdleColor);
    if (primary.contains(QStringLiteral("Gravando"))) {
        m_record_button->set_state(RecordButton::State::recording);
        m_status_badge->set_status(primary, QString::fromLatin1(kRecordingColor), true);
        set_action(QStringLiteral("Solte para parar"), QString::fromLatin1(kRecordingColor));
        set_reason({});
    } else if (primary.contains(QStringLiteral("Processando")) || primary.contains(QStringLiteral("Transcrevendo"))) {
        m_record_button->set_state(RecordButton::State::processing);
        m_status_badge->set_status(primary, QString::fromLatin1(kProcessingColor), false);
        set_action(QStringLiteral("Transcrevendo..."), QString::fromLatin1(kProcessingColor));
        set_reason({});
    } else if (primary.contains(QStringLiteral("Erro"))) {
        m_record_button->set_state(RecordButton::State::idle);
        m_status_badge->set_status(primary, QString::fromLatin1(kRecordingColor), false);
        set_action(QStringLiteral("Clique para gravar"), idle);
        set_reason(secondary.trimmed());
    } else {
        m_record_button->set_state(RecordButton::State::idle);
        m_status_badge->set_status(primary, idle, false);
        set_action(QStringLiteral("Clique para gravar"), idle);
        set_reason({});
    }
}

void HomePage::set_transcription(const QString& /*text*/) {
    refresh_recent();
}

void HomePage::append_transcription(const QString& /*text*/) {
    refresh_recent();
}

void HomePage::update_mode_info(const QString& /*mode*/, const QString& hotkey) {
    m_hotkey_pill->setText(hotkey_label(hotkey));
}

void HomePage::connect_actions(std::function<void()> mic_callback) {
    m_mic_callback = std::move(mic_callback);
}

void HomePage::set_recording_query(std::function<bool()> is_recording) {
    m_is_recording = std::move(is_recording);
}

void HomePage::set_microphone_probe(std::function<std::unique_ptr<core::MicrophoneProbe>()> factory) {
    m_microphone_probe = std::move(factory);
}

void HomePage::set_mic_test_factory(MicTestFactory factory) {
    m_mic_test_factory = std::move(factory);
}

void HomePage::open_mic_test() {
    if (m_is_recording && m_is_recording()) {
        QString window_class = QString::fromLatin1(window()->metaObject()->className());
        window_class = window_class.mid(window_class.lastIndexOf(QStringLiteral("::")) + 1);
        if (window_class.startsWith(QLatin1Char(':'))) window_class.remove(0, 1);
        log()->info("Mic test blocked: app is_recording=True (window={})", window_class.toStdString());
        QMessageBox::information(this, QStringLiteral("Microfone"),
                                 QStringLiteral("Pare a gravação antes de testar o microfone."));
        return;
    }
    if (!m_mic_test_factory) return;
    std::unique_ptr<QDialog> dialog = m_mic_test_factory(this);
    if (!dialog) return;
    const QPointer<QDialog> alive(dialog.get());
    dialog->exec();
    // Someone else (its parent going away) may have deleted it meanwhile.
    if (!alive) (void)dialog.release();
}

void HomePage::set_theme(Theme theme) {
    m_palette = get_colors(theme);
    m_mic_button->set_palette(m_palette);
    style_text_buttons();
    style_reason();
}

void HomePage::style_reason() {
    // A red that keeps its contrast for small text on either background.
    const bool dark = m_palette[ColorRole::background].lightness() < 128;
    const QString red = dark ? QString::fromLatin1(kRecordingColor) : m_palette[ColorRole::danger_hover].name();
    m_reason_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background-color: transparent;").arg(red));
}

void HomePage::style_text_buttons() {
    const QString dim = m_palette[ColorRole::foreground_dim].name();
    const QString foreground = m_palette[ColorRole::foreground].name();
    const QString accent = m_palette[ColorRole::accent].name();
    // Every state is spelled out, so the application's filled push button
    // never shows through; the keyboard focus draws a thin accent outline.
    const QString sheet = QStringLiteral(
                              "QPushButton { background-color: transparent; border: none; color: %1;"
                              " font-size: 11px; font-weight: 700; letter-spacing: 0.5px; padding: 4px 8px;"
                              " border-radius: 6px; }"
                              "QPushButton:hover, QPushButton:pressed { background-color: transparent; color: %2; }"
                              "QPushButton:focus { background-color: transparent; border: 1px solid %3;"
                              " padding: 3px 7px; }"
                              "QPushButton:disabled { background-color: transparent; color: %1; }")
                              .arg(dim, foreground, accent);
    m_clear_button->setStyleSheet(sheet);
    m_history_button->setStyleSheet(sheet);
}

void HomePage::refresh_recent() {
    m_watch->mark_read();
    std::vector<storage::HistoryEntry> entries;
    std::size_t total = 0;
    if (m_history != nullptr) {
        try {
            entries = m_history->get_all(kRecentCount);
            total = m_history->size();
        } catch (const std::exception& e) {
            log()->warn("Could not read the recent history: {}", e.what());
            entries.clear();
            total = 0;
        }
    }

    m_count_label->setText(total > 0 ? QStringLiteral("%1 de %2").arg(entries.size()).arg(total) : QString());

    const auto copy = [](const QString& text) {
        if (text.isEmpty()) return;
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    // The items are kept and given the new entries; the spares are hidden.
    m_items.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        if (i == m_item_pool.size()) {
            auto* item = new HistoryPreviewItem(entries[i], copy, m_list);
            m_list_layout->addWidget(item);
            m_item_pool.push_back(item);
        }
        HistoryPreviewItem* item = m_item_pool[i];
        item->set_entry(entries[i], last);
        item->show();
        m_items.push_back(item);
    }
    for (std::size_t i = m_items.size(); i < m_item_pool.size(); ++i) m_item_pool[i]->hide();

    m_empty_state->setVisible(m_items.empty());
    m_list->setVisible(!m_items.empty());
}

bool HomePage::confirms_clear(const QString& answer) {
    return answer.trimmed().toUpper() == QStringLiteral("LIMPAR");
}

void HomePage::clear_history() {
    if (m_history == nullptr) return;
    bool ok = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Confirmar"),
                                                 QStringLiteral("Digite 'LIMPAR' para apagar o histórico:"),
                                                 QLineEdit::Normal, QString(), &ok);
    if (!ok || !confirms_clear(answer)) return;
    try {
        m_history->clear();
        log()->info("History cleared from the home page");
    } catch (const std::exception& e) {
        log()->error("Could not clear the history: {}", e.what());
    }
    refresh_recent();
    HistoryWatch::announce(m_history);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const bool compact = width() < kCompactWidth;
    if (compact != m_compact) apply_layout(compact);
}

void HomePage::apply_layout(bool compact) {
    m_compact = compact;
    if (compact) {
        m_column->setContentsMargins(24, 20, 24, 20);
        m_column->setSpacing(20);
        m_hero->setContentsMargins(0, 12, 0, 12);
        m_hero->setSpacing(20);
        m_record_button->setFixedSize(kCompactButtonSize, kCompactButtonSize);
    } else {
        m_column->setContentsMargins(40, 40, 40, 40);
        m_column->setSpacing(32);
        m_hero->setContentsMargins(0, 20, 0, 20);
        m_hero->setSpacing(28);
        m_record_button->setFixedSize(RecordButton::kSize, RecordButton::kSize);
    }
}

} // namespace murmo::ui
