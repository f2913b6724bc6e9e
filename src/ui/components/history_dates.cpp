/*
 * Converts a stored history timestamp to local time and to a card's date text, falling back to the
 * stored text, read as UTF-8, when no valid date results.
 */
#include "ui/components/history_dates.h"

#include "ui/components/history_preview_item.h"

namespace murmo::ui {

QDateTime read_timestamp(const storage::HistoryTime& timestamp) {
    return HistoryPreviewItem::local_date_time(timestamp);
}

QString card_date(const storage::HistoryTime& timestamp) {
    const QDateTime when = read_timestamp(timestamp);
    if (when.isValid()) return when.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    const std::string text = timestamp.text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace murmo::ui
