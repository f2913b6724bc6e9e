/*
 * Makes Qt's own texts and default locale Brazilian Portuguese. The installer walks the candidate
 * folders in order, keeps the first catalogue that loads, and remembers its path for later calls.
 */
#include "ui/app/translations.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.translations">;

const QString& catalogue_name() {
    static const QString name = QStringLiteral("qtbase_pt_BR.qm");
    return name;
}

} // namespace

QStringList qt_translation_dirs() {
    // Beside the executable where Qt is deployed with it (Windows), then
    // Qt's own folder, then Debian's.
    QStringList dirs{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    const QString debian = QStringLiteral("/usr/share/qt6/translations");
    // Qt's own folder can already be this one; the check avoids searching it twice.
    if (!dirs.contains(debian)) dirs << debian;
    return dirs;
}

QString install_qt_translations() {
    static QString installed;
    static bool done = false;
    // A call made before the application object exists leaves `done` unset, so a later one can
    // still do the work. Once an attempt has run, even a failed one, it is not repeated.
    if (done || QCoreApplication::instance() == nullptr) return installed;
    done = true;

    // Set before the search, so dates follow pt_BR even when no catalogue is found.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    for (const QString& dir : qt_translation_dirs()) {
        const QString file = QDir(dir).filePath(catalogue_name());
        if (!QFileInfo(file).isFile()) continue;
        // Owned by the application, which reads it for as long as it runs.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
            log()->warn("Failed to load Qt translation file: {}", file.toStdString());
            // Without this the rejected translator would stay alive as a child of the application;
            // the search then goes on to the next folder.
            delete translator;
            continue;
        }
        installed = file;
        log()->debug("Qt translation loaded: {}", file.toStdString());
        return installed;
    }
    log()->warn("No Qt translation file {} found in: {}", catalogue_name().toStdString(),
                qt_translation_dirs().join(QStringLiteral(", ")).toStdString());
    return installed;
}

} // namespace murmo::ui
