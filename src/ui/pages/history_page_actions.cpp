#include "ui/pages/history_page.h"

#include "base/logging.h"
#include "core/app/host_system.h"
#include "ui/components/history_dates.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/history_watch.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QStringList>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.history_page">;

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The page's actions on the entries: copy, clearing, export.

void HistoryPage::copy_text(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void HistoryPage::copy_selected() {
    QStringList texts;
    for (const HistoryEntryCard* card : m_cards) {
        if (card->select_box()->isChecked()) texts << card->full_text();
    }
    if (texts.isEmpty()) {
        show_message(QStringLiteral("Selecione pelo menos uma transcrição."), 1200);
        return;
    }
    copy_text(texts.join(QStringLiteral("\n\n")));
    show_message(QStringLiteral("Copiadas!"), 1200);
}

void HistoryPage::clear_history() {
    if (m_history == nullptr) return;
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("Confirmar Exclusão"), QStringLiteral("Digite 'LIMPAR' para confirmar:"),
                              QLineEdit::Normal, QString(), &ok);
    if (!ok || answer.toUpper() != QStringLiteral("LIMPAR")) return;
    try {
        m_history->clear();
    } catch (const std::exception& e) {
        log()->error("Could not clear the history: {}", e.what());
    }
    m_page = 1;
    full_load(m_search->text());
    HistoryWatch::announce(m_history);
    show_message(QStringLiteral("Histórico limpo!"), 1500);
}

QString HistoryPage::export_text(const std::vector<storage::HistoryEntry>& entries, const QDateTime& now,
                                 const QString& newline) {
    const QString double_rule(60, QLatin1Char('='));
    const QString single_rule(60, QLatin1Char('-'));
    QStringList lines;
    lines << double_rule << QStringLiteral("  MURMO - Histórico de Transcrições")
          << QStringLiteral("  Exportado em: ") + now.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
          << QStringLiteral("  Total: %1 transcrições").arg(entries.size()) << double_rule << QString();
    for (const storage::HistoryEntry& entry : entries) {
        QString when;
        const std::string stored = entry.timestamp.text();
        if (stored.empty()) {
            when = QStringLiteral("Data desconhecida");
        } else if (const QDateTime at = read_timestamp(entry.timestamp); at.isValid()) {
            // "às" is no format: its "a" would read as the AM/PM marker.
            when = at.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" às ") +
                   at.toString(QStringLiteral("HH:mm"));
        } else {
            when = from_utf8(stored);
        }
        lines << single_rule << when + QStringLiteral("  |  ") + HistoryPreviewItem::duration_text(entry.duration_seconds)
              << single_rule << from_utf8(storage::TranscriptionHistory::get_text(entry)) << QString();
    }
    return lines.join(newline);
}

void HistoryPage::export_history() {
    std::vector<storage::HistoryEntry> entries;
    if (m_history != nullptr) {
        try {
            entries = m_history->get_all(kExportLimit);
        } catch (const std::exception& e) {
            log()->error("Could not read the history: {}", e.what());
            entries.clear();
        }
    }
    if (entries.empty()) {
        QMessageBox::information(this, QStringLiteral("Exportar"), QStringLiteral("Nenhuma transcrição para exportar."));
        return;
    }
    const QDateTime now = m_now();
    const QString proposed =
        QStringLiteral("transcricoes_") + now.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral(".txt");
    const QString filters = QStringLiteral("Arquivos de texto (*.txt);;Todos os arquivos (*.*)");
    const QString path =
        m_choose_file ? m_choose_file(this, QStringLiteral("Salvar Histórico"), proposed, filters) : QString();
    if (path.isEmpty()) return;

    const QString newline = core::runs_on_windows() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QByteArray bytes = export_text(entries, now, newline).toUtf8();
    // Written beside the target and renamed over it: a failed export leaves
    // any file that was there as it was.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        file.cancelWriting();
    }
    if (!error.isEmpty()) {
        log()->error("Could not export the history: {}", error.toStdString());
        // The system's message may name the chosen file: shown as written.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"), QStringLiteral("Erro ao exportar: ") + error,
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    log()->info("History exported: {} entries", entries.size());
    show_message(QStringLiteral("Exportado com sucesso!"), 1500);
}

} // namespace murmo::ui
