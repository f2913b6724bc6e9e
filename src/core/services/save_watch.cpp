#include "core/services/save_watch.h"

#include "core/core_log.h"

#include <QMetaObject>

#include <utility>

namespace murmo::core {

SaveWatch::SaveWatch(storage::Settings& settings, storage::TranscriptionHistory* history, UiDispatcher& dispatcher,
                     std::chrono::milliseconds retry_interval)
    : m_settings(settings), m_history(history), m_dispatcher(dispatcher), m_retry_interval(retry_interval) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { retry(); });
    if (m_history) m_history->set_save_failure_handler(reporter(Store::history));
    m_settings.set_save_failure_handler(reporter(Store::settings));
    // Saves of the start-up itself (a read-only or full data folder).
    if (m_settings.has_unsaved_changes()) reporter(Store::settings)("the settings file cannot be written");
}

SaveWatch::~SaveWatch() {
    m_timer.stop();
    if (m_history) m_history->set_save_failure_handler({});
    m_settings.set_save_failure_handler({});
}

std::function<void(const std::string&)> SaveWatch::reporter(Store store) {
    return [this, store](const std::string& error) {
        std::atomic<bool>& reported = store == Store::history ? m_history_reported : m_settings_reported;
        if (reported.exchange(true)) return;
        QMetaObject::invokeMethod(&m_results, [this, store, error] { on_failed(store, error); }, Qt::QueuedConnection);
    };
}

void SaveWatch::on_failed(Store store, const std::string& error) {
    const bool history = store == Store::history;
    log()->error("The {} could not be saved; it is kept in memory and saved again later: {}",
                 history ? "history" : "settings", error);
    const char* text = history ? "Não foi possível salvar o histórico. Ele continua na memória e será salvo assim que "
                                 "houver espaço em disco."
                               : "Não foi possível salvar as configurações. Elas continuam valendo e serão salvas "
                                 "assim que possível.";
    Q_EMIT m_dispatcher.notify(QStringLiteral("MURMO"), QString::fromUtf8(text));
    if (!m_timer.isActive()) m_timer.start(static_cast<int>(m_retry_interval.count()));
}

void SaveWatch::retry() {
    if (m_retry_running) return;
    m_retry_running = true;
    // Disk work off the main thread; each store takes its own locks.
    m_tasks.run(
        &m_results,
        [this] {
            bool history_saved = false;
            bool settings_saved = false;
            if (m_history && m_history->has_unsaved_changes()) history_saved = m_history->flush();
            if (m_settings.has_unsaved_changes()) settings_saved = m_settings.save();
            return std::pair{history_saved, settings_saved};
        },
        [this](std::pair<bool, bool> saved) { on_retried(saved.first, saved.second); });
}

void SaveWatch::on_retried(bool history_saved, bool settings_saved) {
    m_retry_running = false;
    if (history_saved) log()->info("The history was saved again");
    if (settings_saved) log()->info("The settings were saved again");
    const bool history_pending = m_history && m_history->has_unsaved_changes();
    const bool settings_pending = m_settings.has_unsaved_changes();
    // A later failure is worth telling again once this one is over.
    if (!history_pending) m_history_reported = false;
    if (!settings_pending) m_settings_reported = false;
    if (history_pending || settings_pending) m_timer.start(static_cast<int>(m_retry_interval.count()));
}

} // namespace murmo::core
