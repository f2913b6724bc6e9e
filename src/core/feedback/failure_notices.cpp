#include "core/feedback/failure_notices.h"

#include <utility>

namespace murmo::core {

FailureNotices::FailureNotices(Notify notify, Clock clock) : m_notify(std::move(notify)), m_clock(std::move(clock)) {}

void FailureNotices::tell(const FailureReason& failure) {
    if (!m_notify || !m_clock || failure.notified || failure.text.empty()) return;
    const double now = m_clock();
    const auto last = m_told.find(failure.kind);
    // A clock set back (a wall clock corrected) does not silence a kind.
    if (last != m_told.end() && now >= last->second && now - last->second < kQuietSeconds) return;
    m_told[failure.kind] = now;
    m_notify(kTitle, failure.text);
}

} // namespace murmo::core
