#pragma once

#include "core/dictation/failure_reason.h"

#include <functional>
#include <map>
#include <string>

namespace murmo::core {

// The desktop notifications that tell of failed dictations while the main
// window is out of sight: at most one per kind of failure a minute, so a
// run of the same failure does not pile up notifications; another kind is
// told at once. Main thread only.
class FailureNotices {
public:
    using Notify = std::function<void(const std::string& title, const std::string& text)>;
    // Seconds, on any clock that moves forward; tests move it by hand.
    using Clock = std::function<double()>;

    static constexpr double kQuietSeconds = 60.0;
    static constexpr const char* kTitle = "Ditado não concluído";

    FailureNotices() = default;
    FailureNotices(Notify notify, Clock clock);

    // Tells of `failure`, unless the path that failed has told of it already
    // or the same kind was told less than kQuietSeconds ago.
    void tell(const FailureReason& failure);

private:
    Notify m_notify;
    Clock m_clock;
    // When each kind was last told.
    std::map<FailureKind, double> m_told;
};

} // namespace murmo::core
