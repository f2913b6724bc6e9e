/*
 * Shows whether a newer version can be downloaded or installed and passes the user's clicks on to
 * callbacks supplied from outside. refresh_updates derives the status text and the visible buttons
 * from the stored settings, while the on_update_download_* methods take over the display during a
 * download. Two flags link these parts: m_downloading holds refreshes back while a download runs,
 * and m_download_opens_page tells download_update what the button currently means.
 * build_updates_section has to run before the click handlers and download methods, which use its
 * widgets without testing them for null.
 */
#include "ui/pages/settings_page.h"

#include "base/logging.h"
#include "core/services/update_offer_view.h"
#include "storage/settings.h"
#include "ui/components/card.h"

#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

namespace murmo::ui {
namespace {

namespace key = storage::key;

// Holds a pointer to the logger function, not a logger, which is why it is used as log()->.
constexpr auto log = &base::component_logger<"ui.settings_page">;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A string view need not end in a NUL, so its length is passed along.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString kDownloadText = QStringLiteral("Baixar");
const QString kDownloadAgainText = QStringLiteral("Baixar novamente");
const QString kOpenPageText = QStringLiteral("Abrir página da versão");

} // namespace


// --- Updates -----------------------------------------------------------------------

void SettingsPage::build_updates_section() {
    // ATUALIZAÇÕES
    Card* updates = add_section(QStringLiteral("ATUALIZAÇÕES"));
    // The last section draws no divider under it.
    updates->setProperty("last", true);
    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("mutedLabel"));
    m_version->setTextFormat(Qt::PlainText);
    updates->layout()->addWidget(m_version);
    // Shows a version that was set before the label existed. The refresh at the end of
    // set_app_version needs m_update_status, which is created last, so while that is null it
    // returns before touching buttons that do not exist yet.
    set_app_version(m_app_version);
    m_check = make_button(QStringLiteral("Verificar"), "secondaryButton");
    m_download = make_button(kDownloadText, "primaryButton");
    m_install = make_button(QStringLiteral("Instalar agora"), "primaryButton");
    // Both start hidden; refresh_updates shows them when there is something to download or
    // install.
    m_download->hide();
    m_install->hide();
    add_row(updates, QStringLiteral("Verificar atualizações"), nullptr, true, {m_check, m_download, m_install});
    connect(m_check, &QPushButton::clicked, this, &SettingsPage::check_for_updates);
    connect(m_download, &QPushButton::clicked, this, &SettingsPage::download_update);
    connect(m_install, &QPushButton::clicked, this, &SettingsPage::install_update);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFixedHeight(10);
    m_progress->setAccessibleName(QStringLiteral("Download da atualização"));
    m_progress->hide();
    updates->layout()->addWidget(m_progress);

    m_update_status = new QLabel;
    m_update_status->setObjectName(QStringLiteral("mutedLabel"));
    // Tags, release texts and server messages are shown as they are.
    m_update_status->setTextFormat(Qt::PlainText);
    m_update_status->setWordWrap(true);
    updates->layout()->addWidget(m_update_status);
}

// May be called before the section is built: the version is kept and build_updates_section applies
// it later. The refresh is needed because the offer depends on comparing the available version
// with this one.
void SettingsPage::set_app_version(QString version) {
    m_app_version = version.trimmed();
    if (m_version == nullptr) return;
    m_version->setText(QStringLiteral("Versão instalada: ") +
                       (m_app_version.isEmpty() ? QStringLiteral("?") : m_app_version));
    refresh_updates();
}

// Functions may be empty. The click handlers test for that and answer with a status text, or, for
// the download, fall back to opening the page.
void SettingsPage::set_update_callbacks(UpdateFunction check, UpdateFunction open, UpdateFunction download,
                                        UpdateFunction install) {
    m_check_function = std::move(check);
    m_open_function = std::move(open);
    m_download_function = std::move(download);
    m_install_function = std::move(install);
    refresh_updates();
}

// Redraws status and buttons from what is stored, with the first matching case deciding: an offer
// refused over its signature, an offer refused for another reason, an ordinary offer, and finally
// no newer version. It does nothing during a download, so the progress text and disabled buttons
// stay as they are.
void SettingsPage::refresh_updates() {
    if (m_settings == nullptr || m_downloading || m_update_status == nullptr) return;

    const QString available = qs(m_settings->get(key::update_available_version)).trimmed();
    const double checked_at = m_settings->get(key::update_last_checked_at);
    const QString last_error = qs(m_settings->get(key::update_last_error)).trimmed();
    const QString downloaded_version = qs(m_settings->get(key::update_downloaded_version)).trimmed();
    const QString downloaded_path = qs(m_settings->get(key::update_downloaded_path)).trimmed();
    const bool downloaded_valid = m_settings->get(key::update_downloaded_valid);

    bool file_present = false;
    if (!downloaded_version.isEmpty() && !downloaded_path.isEmpty()) {
        std::error_code error;
        // The path is built from UTF-16 so that accented folder names survive on Windows. With the
        // error code overload, a path that cannot be examined counts as absent instead of
        // throwing.
        file_present = std::filesystem::exists(std::filesystem::path(downloaded_path.toStdU16String()), error);
    }

    QString suffix;
    // Zero stands for no check so far. NaN and infinity are kept out because converting them to an
    // integer is undefined.
    if (checked_at != 0.0 && std::isfinite(checked_at)) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(checked_at));
        suffix = QStringLiteral(" (última verificação: ") + when.toString(QStringLiteral("dd/MM HH:mm")) +
                 QStringLiteral(")");
    }

    // Without a known installed version there is nothing to compare with, so no update is offered.
    const bool update_available = !available.isEmpty() && !m_app_version.isEmpty() &&
                                  core::is_newer_version(available.toStdString(), m_app_version.toStdString());
    // Reset on each refresh, so that a page-only offer seen earlier does not leave the button
    // opening the page for a later, ordinary one.
    m_download_opens_page = false;
    if (update_available) {
        const bool has_installer = !m_settings->get(key::update_available_url).empty();
        const core::StoredOffer offer = core::read_stored_offer(*m_settings);
        const bool has_signature = offer.has_signature;
        const auto& refusal = offer.refusal;
        const std::string reason = refusal ? refusal->reason : std::string();
        // Both refusal cases apply only when an installer address is stored. A missing signature
        // is enough on its own, whatever the refusal says.
        if (has_installer && (!has_signature || reason == core::kRefusedForSignature)) {
            // Offered only as its page (when that is known), never installed.
            m_update_status->setText(qs(core::kUnsignedText) + suffix);
            m_download_opens_page = true;
            m_download->setText(kOpenPageText);
            m_download->setVisible(!m_settings->get(key::update_release_url).empty());
            m_install->hide();
            return;
        }
        // A non-empty reason can come only from a refusal that is present, so reading its message
        // is valid. Neither button is offered in this case.
        if (has_installer && !reason.empty()) {
            m_update_status->setText(qs(refusal->message) + suffix);
            m_download->hide();
            m_install->hide();
            return;
        }
        m_download->setText(kDownloadText);
        // A file on disk counts only if it is the offered version. With "1.4.0" available and
        // "1.3.0" downloaded, matches is false: the text announces 1.4.0 and the download button
        // is shown instead of the install button.
        const bool matches = file_present && downloaded_version == available;
        if (matches && !downloaded_valid) {
            m_update_status->setText(QStringLiteral("Arquivo de atualização inválido. Baixe novamente.") + suffix);
            m_download->setText(kDownloadAgainText);
        } else {
            m_update_status->setText(QStringLiteral("Nova versão %1 disponível.").arg(available) + suffix);
        }
        // The two conditions are opposites, so exactly one of the buttons is visible for an
        // ordinary offer.
        m_install->setVisible(matches && downloaded_valid);
        m_download->setVisible(!(matches && downloaded_valid));
        return;
    }

    m_download->hide();
    m_install->hide();
    m_download->setText(kDownloadText);
    QString status;
    // A stored version that is not newer is taken to mean the program is current. The stored error
    // matters only when no version is stored, and its own wording is not shown.
    if (!available.isEmpty()) {
        status = QStringLiteral("Você está na última versão.");
    } else if (!last_error.isEmpty()) {
        status = QStringLiteral("Não consegui verificar atualizações.");
    } else {
        status = QStringLiteral("Clique em Verificar para checar atualizações.");
    }
    m_update_status->setText(status + suffix);
}

// Runs a callback and turns any exception into a log line and a false result, so that it does not
// escape from a click handler into Qt's event loop. Callers test for an empty function first, to
// give that case its own message.
bool SettingsPage::run_update_function(const UpdateFunction& function, const char* what) {
    try {
        function();
        return true;
    } catch (const std::exception& e) {
        log()->warn("Update {} failed: {}", what, e.what());
    } catch (...) {
        log()->warn("Update {} failed", what);
    }
    return false;
}

void SettingsPage::check_for_updates() {
    if (m_settings == nullptr) return;
    if (!m_check_function) {
        m_update_status->setText(QStringLiteral("Atualizações não configuradas."));
        return;
    }
    m_update_status->setText(QStringLiteral("Verificando..."));
    // True means only that the callback returned without throwing, not that an update was found.
    if (!run_update_function(m_check_function, "check")) {
        m_update_status->setText(QStringLiteral("Não consegui verificar agora."));
        return;
    }
    // The check answers in the background and stores what it found.
    m_check_refresh.start();
}

// Decides what the button does: open the release page when refresh_updates marked the offer that
// way, otherwise download, otherwise open the page as a fallback. Without a usable callback it
// reports that there is no link.
void SettingsPage::download_update() {
    if (m_download_opens_page && m_open_function) {
        if (!run_update_function(m_open_function, "open")) {
            m_update_status->setText(QStringLiteral("Não consegui abrir o link."));
        }
        return;
    }
    if (m_download_function) {
        // Set before the call, so that a text written while the callback runs, such as the one
        // from on_update_download_started, is not overwritten afterwards.
        m_update_status->setText(QStringLiteral("Baixando..."));
        if (!run_update_function(m_download_function, "download")) {
            m_update_status->setText(QStringLiteral("Não consegui baixar agora."));
        }
        return;
    }
    if (m_open_function) {
        if (!run_update_function(m_open_function, "open")) {
            m_update_status->setText(QStringLiteral("Não consegui abrir o link."));
        }
        return;
    }
    m_update_status->setText(QStringLiteral("Link de atualização indisponível."));
}

void SettingsPage::install_update() {
    if (!m_install_function) {
        m_update_status->setText(QStringLiteral("Instalação indisponível."));
        return;
    }
    // Written first for the same reason as in download_update: whatever the callback reports must
    // come after it.
    m_update_status->setText(QStringLiteral("Abrindo instalador..."));
    if (!run_update_function(m_install_function, "install")) {
        m_update_status->setText(QStringLiteral("Não consegui iniciar a instalação."));
    }
}

// Changes only whether the buttons can be clicked; which of them are visible is decided elsewhere.
void SettingsPage::set_update_buttons_enabled(bool enabled) {
    for (QPushButton* button : {m_check, m_download, m_install}) button->setEnabled(enabled);
}

// A range of 0 to 0 makes QProgressBar show a moving busy indicator. A maximum of 0 therefore
// identifies that state, and the normal range is restored only when leaving it.
void SettingsPage::set_progress_busy(bool busy) {
    if (busy) {
        m_progress->setRange(0, 0);
    } else if (m_progress->maximum() == 0) {
        m_progress->setRange(0, 100);
    }
}

// The flag is set first so that any refresh from now on leaves this display alone. The bar starts
// as busy because no percentage is known until the first progress report.
void SettingsPage::on_update_download_started(const QString& version) {
    m_downloading = true;
    set_update_buttons_enabled(false);
    m_install->hide();
    set_progress_busy(true);
    m_progress->show();
    const QString shown = version.trimmed();
    m_update_status->setText(shown.isEmpty() ? QStringLiteral("Baixando atualização...")
                                             : QStringLiteral("Baixando atualização %1...").arg(shown));
}

// A negative percentage means the progress is unknown and shows the busy bar; others are limited
// to 0 to 100, so 130 is shown as 100.
void SettingsPage::on_update_download_progress(int percent) {
    if (percent < 0) {
        set_progress_busy(true);
        return;
    }
    set_progress_busy(false);
    m_progress->setValue(std::clamp(percent, 0, 100));
}

void SettingsPage::on_update_download_completed(const QString& /*path*/) {
    // Must be cleared before refresh_updates below, which returns early while a download is marked
    // as running.
    m_downloading = false;
    set_update_buttons_enabled(true);
    set_progress_busy(false);
    m_progress->setValue(100);
    m_progress->hide();
    refresh_updates();
    // Comes after refresh_updates, which writes a status text of its own; in the other order this
    // message would be lost.
    m_update_status->setText(QStringLiteral("Atualização baixada. Clique em Instalar agora."));
}

// Ends the download as the completed case does, but empties the bar. The refresh brings back the
// buttons that fit the stored state, and the failure text is written last so that it stays; a
// blank message gets a general one.
void SettingsPage::on_update_download_failed(const QString& message) {
    m_downloading = false;
    set_update_buttons_enabled(true);
    m_progress->hide();
    set_progress_busy(false);
    m_progress->setValue(0);
    refresh_updates();
    const QString text = message.trimmed();
    m_update_status->setText(text.isEmpty() ? QStringLiteral("Falha ao baixar. Verifique sua internet e tente novamente.")
                                            : text);
}

} // namespace murmo::ui
