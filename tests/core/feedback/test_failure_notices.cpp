// The notifications of failed dictations: one per kind a minute at most, on
// a clock the test moves.
#include "core/feedback/failure_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmo::core {
namespace {

TEST(FailureNotices, OnePerKindAMinute) {
    struct Step {
        double at;
        FailureReason failure;
        bool told;
    };
    const FailureReason refused{FailureKind::refused, "Sessão expirada: entre novamente."};
    const FailureReason unreachable{FailureKind::unreachable, "Sem conexão com api.groq.com: conexão recusada."};
    FailureReason already_told = unreachable;
    already_told.notified = true;
    const std::vector<Step> steps = {
        {1000.0, refused, true},
        {1030.0, refused, false},        // the same kind within the minute
        {1031.0, unreachable, true},     // another kind at once
        {1059.9, refused, false},
        {1060.0, refused, true},         // a minute after the first
        {1061.0, already_told, false},   // the path said so itself; the kind stays quiet
        {1070.0, unreachable, false},
        {900.0, refused, true},          // the clock was set back: not silenced for an hour
        {905.0, refused, false},
        {1200.0, {FailureKind::other, ""}, false},  // nothing to say
    };
    double now = 0.0;
    std::vector<std::string> sent;
    FailureNotices notices([&](const std::string& title, const std::string& text) { sent.push_back(title + "|" + text); },
                           [&] { return now; });
    std::size_t expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.at) + " " + std::string(failure_kind_name(step.failure.kind)));
        now = step.at;
        notices.tell(step.failure);
        if (step.told) {
            ++expected;
            ASSERT_EQ(sent.size(), expected);
            EXPECT_EQ(sent.back(), std::string(FailureNotices::kTitle) + "|" + step.failure.text);
        }
        EXPECT_EQ(sent.size(), expected);
    }
}

} // namespace
} // namespace murmo::core
