#include "ui/components/history_preview_item.h"

#include "ui/components/accessibility.h"
#include "ui/components/kit_style.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <chrono>

namespace murmo::ui {
namespace {

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A holder of a layout that never paints a background of its own (the style
// sheet gives plain QWidgets the window's background colour).
class LayoutBox final : public QWidget {
public:
    using QWidget::QWidget;
};

QPushButton* action_button(const QString& text, const QString& object_name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    make_keyboard_button(button);
    return button;
}

} // namespace

HistoryPreviewItem::HistoryPreviewItem(const storage::HistoryEntry& entry, CopyCallback copy_callback,
                                       QWidget* parent)
    : QWidget(parent), m_copy_callback(std::move(copy_callback)),
      m_date(new QLabel(QStringLiteral("--/--"))), m_time(new QLabel(QStringLiteral("--:--"))),
      m_dot(new QFrame), m_guide(new QFrame), m_card(new QFrame), m_duration_badge(new QLabel),
      m_status_badge(new QLabel), m_toast(new QLabel(QStringLiteral("Copiado!"))), m_text(new QLabel),
      m_expand_button(action_button(QStringLiteral("Ver mais"), QStringLiteral("historyPreviewAction"), this)),
      m_copy_button(action_button(QStringLiteral("Copiar"), QStringLiteral("historyPreviewActionPrimary"), this)) {
    setObjectName(QStringLiteral("historyPreviewItem"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    // Left column: when, then the timeline's dot and the line to the next item.
    auto* when = new LayoutBox;
    when->setFixedWidth(84);
    auto* column = new QVBoxLayout(when);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    m_date->setObjectName(QStringLiteral("historyPreviewDate"));
    m_time->setObjectName(QStringLiteral("historyPreviewTime"));
    m_dot->setObjectName(QStringLiteral("historyPreviewDot"));
    m_dot->setFixedSize(8, 8);
    m_guide->setObjectName(QStringLiteral("historyPreviewGuide"));
    m_guide->setFixedWidth(2);
    column->addWidget(m_date);
    column->addWidget(m_time);
    column->addWidget(m_dot, 0, Qt::AlignLeft);
    // The guide runs down from the middle of the dot.
    auto* guide_row = new QHBoxLayout;
    guide_row->setContentsMargins(3, 0, 0, 0);
    guide_row->setSpacing(0);
    guide_row->addWidget(m_guide);
    guide_row->addStretch(1);
    column->addLayout(guide_row, 1);
    row->addWidget(when);

    // The card.
    m_card->setObjectName(QStringLiteral("historyPreviewCard"));
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(16, 14, 16, 14);
    card->setSpacing(8);

    auto* meta = new QHBoxLayout;
    meta->setContentsMargins(0, 0, 0, 0);
    meta->setSpacing(6);
    m_duration_badge->setObjectName(QStringLiteral("historyPreviewBadge"));
    m_duration_badge->setProperty("variant", QStringLiteral("duration"));
    m_duration_badge->hide();
    m_status_badge->setObjectName(QStringLiteral("historyPreviewBadge"));
    m_status_badge->setProperty("variant", QStringLiteral("original"));
    m_status_badge->hide();
    m_toast->setObjectName(QStringLiteral("historyPreviewToast"));
    m_toast->hide();
    meta->addWidget(m_duration_badge);
    meta->addWidget(m_status_badge);
    meta->addStretch(1);
    meta->addWidget(m_toast);
    card->addLayout(meta);

    m_text->setObjectName(QStringLiteral("historyPreviewText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    card->addWidget(m_text);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    m_expand_button->hide();
    actions->addWidget(m_expand_button);
    actions->addWidget(m_copy_button);
    card->addLayout(actions);
    row->addWidget(m_card, 1);

    m_toast_timer.setSingleShot(true);
    m_toast_timer.setInterval(kToastMs);
    connect(&m_toast_timer, &QTimer::timeout, m_toast, &QLabel::hide);
    connect(m_expand_button, &QPushButton::clicked, this, &HistoryPreviewItem::toggle_expand);
    connect(m_copy_button, &QPushButton::clicked, this, &HistoryPreviewItem::copy);

    set_entry(entry, false);
}

QDateTime HistoryPreviewItem::local_date_time(const storage::HistoryTime& timestamp) {
    using namespace std::chrono;
    if (!timestamp.local) return {};
    const auto midnight = floor<days>(*timestamp.local);
    const year_month_day date{midnight};
    const hh_mm_ss time{floor<milliseconds>(*timestamp.local - midnight)};
    return QDateTime(QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                           static_cast<int>(static_cast<unsigned>(date.day()))),
                     QTime(static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                           static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count())));
}

std::pair<QString, QString> HistoryPreviewItem::date_and_time(const storage::HistoryTime& timestamp) {
    if (const QDateTime when = local_date_time(timestamp); when.isValid()) {
        return {when.toString(QStringLiteral("dd/MM")), when.toString(QStringLiteral("HH:mm"))};
    }
    const QString text = from_utf8(timestamp.text());
    QString date = text.left(5);
    QString time = text.mid(11, 5);
    if (date.isEmpty()) date = QStringLiteral("--/--");
    if (time.isEmpty()) time = QStringLiteral("--:--");
    return {date, time};
}

QString HistoryPreviewItem::preview_of(const QString& text) {
    // Counted in characters (code points), not UTF-16 units.
    const QList<uint> characters = text.toUcs4();
    if (characters.size() <= kPreviewLength) return text;
    QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), kPreviewLength);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    return cut + QStringLiteral("...");
}

QString HistoryPreviewItem::duration_text(double seconds) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data()) + QStringLiteral("s");
}

void HistoryPreviewItem::set_entry(const storage::HistoryEntry& entry, bool is_last) {
    // A reused item starts over: no toast of the entry it showed before.
    m_toast_timer.stop();
    m_toast->hide();
    const auto [date, time] = date_and_time(entry.timestamp);
    m_date->setText(date);
    m_time->setText(time);

    if (entry.duration_seconds > 0) {
        m_duration_badge->setText(duration_text(entry.duration_seconds));
        m_duration_badge->show();
    } else {
        m_duration_badge->hide();
    }

    const QString corrected = entry.corrected ? from_utf8(*entry.corrected) : QString();
    if (!corrected.isEmpty()) {
        m_status_badge->setText(QStringLiteral("Corrigido"));
        m_status_badge->setProperty("variant", QStringLiteral("corrected"));
        m_status_badge->show();
    } else {
        m_status_badge->setProperty("variant", QStringLiteral("original"));
        m_status_badge->hide();
    }
    repolish(m_status_badge);

    m_full_text = !corrected.isEmpty() ? corrected : from_utf8(entry.original);
    m_preview_text = preview_of(m_full_text);
    m_expanded = false;
    m_text->setText(m_preview_text);
    m_expand_button->setText(QStringLiteral("Ver mais"));
    m_expand_button->setVisible(m_preview_text != m_full_text);

    m_guide->setVisible(!is_last);
}

void HistoryPreviewItem::toggle_expand() {
    m_expanded = !m_expanded;
    m_text->setText(m_expanded ? m_full_text : m_preview_text);
    m_expand_button->setText(m_expanded ? QStringLiteral("Ver menos") : QStringLiteral("Ver mais"));
}

void HistoryPreviewItem::copy() {
    if (m_copy_callback) m_copy_callback(m_full_text);
    m_toast->show();
    m_toast_timer.start();
}

} // namespace murmo::ui
