#pragma once

#include <QString>
#include <QStringList>

namespace murmo::ui {

// The folders searched for Qt's own catalogues, in order: the Qt install's
// translations folder (on Windows the one deployed next to the program),
// then Debian's, where qt6-translations-l10n puts them.
QStringList qt_translation_dirs();

// Makes what Qt itself draws Brazilian Portuguese whatever the system's
// language: the default locale becomes pt_BR (month and weekday names of
// calendars and date fields made after the call) and Qt's catalogue for it
// (qtbase_pt_BR.qm: standard buttons, the file dialog) is installed on the
// application, once per process. Needs the QApplication. Returns the
// catalogue's path; empty when none was found, and Qt's texts stay English.
QString install_qt_translations();

} // namespace murmo::ui
