#include "ui/components/history_dates.h"

namespace murmo::ui {
namespace {

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QDateTime read_timestamp(const std::string& timestamp) {
    const QString text = from_utf8(timestamp);
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
    return when;
}

QString card_date(const std::string& timestamp) {
    const QDateTime when = read_timestamp(timestamp);
    return when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : from_utf8(timestamp);
}

} // namespace murmo::ui
