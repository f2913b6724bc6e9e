/*
 * Builds and updates the card that shows one history entry. The constructor creates the widgets
 * and connections once and ends in set_entry, which fills them and can be called again to reuse
 * the card for another entry. set_entry derives the full text and its preview; set_expanded
 * switches between the two, while copy hands over the full text in either state. The toast timer
 * and the fade outlast the call that starts them, so set_entry ends both before showing new
 * content.
 */
#include "ui/components/history_entry_card.h"

#include "ui/components/kit_builders.h"
#include "ui/components/accessibility.h"
#include "ui/components/history_dates.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/kit_style.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace murmo::ui {
namespace {

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

HistoryEntryCard::HistoryEntryCard(storage::HistoryEntry entry, CopyFunction copy, QWidget* parent)
    : QFrame(parent), m_copy(std::move(copy)), m_select(keyboard_control(new QCheckBox, QStringLiteral("historySelect"))),
      m_meta(new QLabel), m_status_badge(new QLabel),
      m_copy_button(keyboard_push_button(QStringLiteral("Copiar"), QStringLiteral("historyAction"))),
      m_expand_button(keyboard_push_button(QStringLiteral("Ver mais"), QStringLiteral("historyAction"))), m_text(new QLabel),
      m_toast(new QLabel(QStringLiteral("Copiado"))) {
    setObjectName(QStringLiteral("historyEntry"));

    // The widgets are created without a parent; joining this layout, directly or through a nested
    // one, makes them children of the card, which then deletes them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(8);

    // Header: selection, when and what, then the actions.
    auto* header = row_layout(10);
    header->addWidget(m_select);
    auto* meta = column_layout(4);
    m_meta->setObjectName(QStringLiteral("historyMeta"));
    meta->addWidget(m_meta);
    m_badges = row_layout(6);
    m_status_badge->setObjectName(QStringLiteral("historyBadge"));
    m_badges->addWidget(m_status_badge);
    m_badges->addStretch(1);
    meta->addLayout(m_badges);
    header->addLayout(meta);
    header->addStretch(1);
    header->addWidget(m_copy_button, 0, Qt::AlignVCenter);
    header->addWidget(m_expand_button, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_text->setObjectName(QStringLiteral("historyText"));
    m_text->setWordWrap(true);
    // Without this QLabel would guess the format, and a transcription containing tags could be
    // rendered as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_text);

    m_toast->setObjectName(QStringLiteral("historyToast"));
    m_toast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_toast->hide();
    column->addWidget(m_toast);

    m_toast_timer.setSingleShot(true);
    m_toast_timer.setInterval(kToastMs);
    connect(&m_toast_timer, &QTimer::timeout, m_toast, &QLabel::hide);
    connect(m_copy_button, &QPushButton::clicked, this, &HistoryEntryCard::copy);
    connect(m_expand_button, &QPushButton::clicked, this, [this] { set_expanded(!m_expanded); });

    // Has to come last: it writes to the labels and inserts into m_badges, which must exist by
    // now.
    set_entry(std::move(entry));
}

HistoryEntryCard::~HistoryEntryCard() {
    // Ends a running fade while the card's own members still exist, since its finished handler
    // uses the card.
    stop_fade();
}

void HistoryEntryCard::set_entry(storage::HistoryEntry entry) {
    m_entry = std::move(entry);
    stop_fade();
    m_toast_timer.stop();
    m_toast->hide();
    m_select->setChecked(false);

    const QString date = card_date(m_entry.timestamp);
    m_meta->setText(date);

    // The badge is created by the first entry with a non-zero duration and then reused; index 0
    // puts it before the status badge.
    if (m_entry.duration_seconds != 0.0) {
        if (m_duration_badge == nullptr) {
            m_duration_badge = new QLabel;
            m_duration_badge->setObjectName(QStringLiteral("historyBadge"));
            m_duration_badge->setProperty("variant", QStringLiteral("duration"));
            m_badges->insertWidget(0, m_duration_badge);
        }
        m_duration_badge->setText(HistoryPreviewItem::duration_text(m_entry.duration_seconds));
        m_duration_badge->show();
    } else if (m_duration_badge != nullptr) {
        // No badge shows for a duration of zero; it waits hidden for the
        // next entry that has one.
        m_duration_badge->hide();
    }

    // A correction that is present but empty counts as none, so the badge reads "Original".
    const bool corrected = m_entry.corrected && !m_entry.corrected->empty();
    m_status_badge->setText(corrected ? QStringLiteral("Corrigido") : QStringLiteral("Original"));
    const QString variant = corrected ? QStringLiteral("corrected") : QStringLiteral("original");
    // Style rules that depend on a property are not re-evaluated when it changes, hence the
    // repolish; an unchanged variant skips that work. On the first call the property is unset and
    // differs from both variants.
    if (m_status_badge->property("variant").toString() != variant) {
        m_status_badge->setProperty("variant", variant);
        repolish(m_status_badge);
    }

    m_full_text = from_utf8(storage::TranscriptionHistory::get_text(m_entry));
    m_preview_text = preview_of(m_full_text);
    m_expanded = false;
    m_text->setText(m_preview_text);
    m_expand_button->setText(QStringLiteral("Ver mais"));
    // preview_of returns a short text unchanged, so equality means nothing was cut and there is
    // nothing to expand.
    m_expand_button->setVisible(m_preview_text != m_full_text);

    // To assistive technology the card reads its date and status, and the
    // whole text however much of it is shown.
    QString summary = date + QStringLiteral(", ") + m_status_badge->text();
    // Asks the accessor, not the pointer: a badge left hidden from an earlier entry still holds
    // that entry's text.
    if (duration_badge() != nullptr) summary += QStringLiteral(", ") + m_duration_badge->text();
    setAccessibleName(summary);
    setAccessibleDescription(m_full_text);
    m_select->setAccessibleName(QStringLiteral("Selecionar transcrição de ") + date);
    m_select->setAccessibleDescription(m_full_text);
    m_text->setAccessibleName(m_full_text);
    m_copy_button->setAccessibleDescription(QStringLiteral("Copiar transcrição de ") + date);
}

QLabel* HistoryEntryCard::duration_badge() const {
    // isHidden() is true only for a badge hidden itself; isVisible() would also be false while the
    // card's window is not shown.
    return m_duration_badge != nullptr && !m_duration_badge->isHidden() ? m_duration_badge : nullptr;
}

void HistoryEntryCard::set_expanded(bool expanded) {
    m_expanded = expanded;
    m_text->setText(m_expanded ? m_full_text : m_preview_text);
    m_expand_button->setText(m_expanded ? QStringLiteral("Ver menos") : QStringLiteral("Ver mais"));
}

void HistoryEntryCard::copy() {
    // Calling an empty std::function would throw, so it is skipped.
    if (m_copy) m_copy(m_full_text);
    m_toast->show();
    // Starting a running timer restarts it, so a second click keeps the toast for a full kToastMs
    // from that click.
    m_toast_timer.start();
}

void HistoryEntryCard::fade_in(int ms) {
    stop_fade();
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    // The card takes ownership of the effect; setting another one or null deletes it.
    setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(ms);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool HistoryEntryCard::is_fading() const {
    // DeleteWhenStopped deletes the animation once it ends, and the QPointer then becomes null by
    // itself.
    return !m_fade.isNull();
}

void HistoryEntryCard::stop_fade() {
    if (m_fade) {
        // Stopping deletes it (and runs no finished handler).
        QPropertyAnimation* fade = m_fade;
        // Cleared by hand so that is_fading() is false at once; Qt deletes the stopped animation
        // later, from the event loop.
        m_fade = nullptr;
        fade->disconnect(this);
        fade->stop();
    }
    if (graphicsEffect() != nullptr) setGraphicsEffect(nullptr);
}

QString HistoryEntryCard::preview_of(const QString& text) {
    // Counted in characters (code points), not UTF-16 units.
    const QList<uint> characters = text.toUcs4();
    if (characters.size() <= kPreviewLength) return text;
    // Cutting by code point never splits a surrogate pair. With 221 characters the first 220 are
    // kept; if the last of those is a space it is dropped too, leaving 219 and "...".
    QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), kPreviewLength);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    return cut + QStringLiteral("...");
}

} // namespace murmo::ui
