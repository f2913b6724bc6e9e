#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QLatin1String>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace murmo::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server that takes longer than this is not coming; the caller falls back.
constexpr int kReplyTimeoutMs = 5000;
// The server's own choice of how long the notification stays.
constexpr int kDefaultExpiry = -1;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string describe(const QDBusError& error) {
    return error.name().toStdString() + ": " + error.message().toStdString();
}

// Errors that mean nobody serves the name on this bus (and none can be
// started for it), as opposed to a server that answered badly.
bool means_no_server(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// Notify on the session bus, asynchronously. The replies are watched by
// children of m_context, so destroying the notifier drops every callback
// still waiting.
class DbusNotifier final : public DesktopNotifier {
public:
    bool available() override { return QDBusConnection::sessionBus().isConnected(); }

    void notify(const DesktopNotification& notification, Done done) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            if (done) done(NotifyOutcome::no_server, "no session bus: " + describe(bus.lastError()));
            return;
        }
        const QString icon = notification.icon.empty()
                                 ? QString()
                                 : QUrl::fromLocalFile(qs(notification.icon.string())).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, QStringLiteral("Notify"));
        call << qs(notification.app_name) << 0U << icon << qs(notification.title) << qs(notification.body)
             << QStringList() << QVariantMap() << kDefaultExpiry;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), &m_context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                         [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<uint> reply = *finished;
                             if (!done) return;
                             if (!reply.isError()) {
                                 done(NotifyOutcome::shown, {});
                             } else {
                                 done(means_no_server(reply.error()) ? NotifyOutcome::no_server : NotifyOutcome::failed,
                                      describe(reply.error()));
                             }
                         });
    }

private:
    QObject m_context;
};

} // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return std::make_unique<DbusNotifier>();
}

} // namespace murmo::platform
