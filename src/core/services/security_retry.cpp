#include "core/services/security_retry.h"

#include "core/core_log.h"

#include <algorithm>

namespace murmo::core {

SecurityRetry::SecurityRetry(storage::Settings& settings, std::function<void(storage::Settings&)> migration,
                             std::vector<std::chrono::milliseconds> delays, std::function<void()> on_ready)
    : m_settings(settings),
      m_migration(std::move(migration)),
      m_delays(std::move(delays)),
      m_on_ready(std::move(on_ready)) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { retry_now(); });
}

SecurityRetry::~SecurityRetry() {
    m_timer.stop();
}

bool SecurityRetry::storage_ready() const {
    return m_settings.is_security_ready();
}

void SecurityRetry::start() {
    if (!storage_ready()) schedule();
}

void SecurityRetry::schedule() {
    if (m_delays.empty()) return;
    const auto delay = m_delays[std::min(m_attempt, m_delays.size() - 1)];
    ++m_attempt;
    m_timer.start(static_cast<int>(delay.count()));
}

void SecurityRetry::retry_now() {
    if (storage_ready() || !m_migration) return;
    if (m_running.exchange(true)) return;
    m_timer.stop();
    log()->info("Protected storage was not ready; trying the security migration again");
    m_tasks.run(
        &m_results,
        [this] {
            try {
                m_migration(m_settings);
            } catch (const std::exception& e) {
                log()->error("Storage security migration failed\n{}", e.what());
            }
        },
        [this] { on_finished(); });
}

void SecurityRetry::on_finished() {
    m_running = false;
    if (!storage_ready()) {
        schedule();
        return;
    }
    m_attempt = 0;
    log()->info("Protected storage is ready; dictation is enabled");
    if (m_on_ready) m_on_ready();
}

} // namespace murmo::core
