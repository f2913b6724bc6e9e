#pragma once

#include <QDateTime>
#include <QString>

#include <string>

namespace murmo::ui {

// The history's timestamps are local ISO 8601 text; an invalid date-time
// when the text is none.
QDateTime read_timestamp(const std::string& timestamp);
// "dd/MM/yyyy HH:mm", or the text itself when it is no timestamp.
QString card_date(const std::string& timestamp);

} // namespace murmo::ui
