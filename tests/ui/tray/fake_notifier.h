#pragma once

#include "platform/notifications.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace murmo::test {

// What a FakeNotifier was asked, and how it answers. Owned by the test, so
// it outlives the notifier the tray manager owns.
struct FakeNotifierState {
    bool available = true;
    platform::NotifyOutcome outcome = platform::NotifyOutcome::shown;
    std::string details = "org.freedesktop.DBus.Error.Failed: the fake refused";
    std::vector<platform::DesktopNotification> sent;
};

// A notification service that answers from the event loop, as the real one
// does, and never once it is destroyed.
class FakeNotifier final : public platform::DesktopNotifier {
public:
    explicit FakeNotifier(FakeNotifierState& state) : m_state(state) {}

    bool available() override { return m_state.available; }

    void notify(const platform::DesktopNotification& notification, Done done) override {
        m_state.sent.push_back(notification);
        QTimer::singleShot(0, &m_context, [this, done = std::move(done)] {
            if (done) done(m_state.outcome, m_state.outcome == platform::NotifyOutcome::shown ? "" : m_state.details);
        });
    }

private:
    FakeNotifierState& m_state;
    QObject m_context;
};

} // namespace murmo::test
