#pragma once

#include "storage/history_time.h"

#include <QDateTime>
#include <QString>

namespace murmo::ui {

// The local date and time of an entry; invalid when it has none.
QDateTime read_timestamp(const storage::HistoryTime& timestamp);
// "dd/MM/yyyy HH:mm", or the text itself when it is no timestamp.
QString card_date(const storage::HistoryTime& timestamp);

} // namespace murmo::ui
