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

#include <optional>
#include <vector>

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

// The body as the server reads it: a server that announces "body-markup"
// takes the body as markup, where "<", ">" and "&" of an outside text (a
// server's message, a release name) would become tags and entities, so they
// are escaped; to any other server the body is plain text already.
QString body_for(const std::string& body, bool markup) {
    return markup ? qs(body).toHtmlEscaped() : qs(body);
}

// Notify on the session bus, asynchronously. The server's capabilities are
// asked once, before the first notification, and kept; the replies are
// watched by children of m_context, so destroying the notifier drops every
// callback still waiting.
class DbusNotifier final : public DesktopNotifier {
public:
    bool available() override { return QDBusConnection::sessionBus().isConnected(); }

    void notify(const DesktopNotification& notification, Done done) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            if (done) done(NotifyOutcome::no_server, "no session bus: " + describe(bus.lastError()));
            return;
        }
        m_waiting.push_back({notification, std::move(done)});
        if (m_markup.has_value()) {
            send_waiting();
            return;
        }
        if (m_asking) return;
        m_asking = true;
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), &m_context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                         [this](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<QStringList> reply = *finished;
                             m_asking = false;
                             if (reply.isError()) {
                                 // Nobody to ask: the notifications fail alike
                                 // and are asked again next time.
                                 fail_waiting(reply.error());
                                 return;
                             }
                             m_markup = reply.value().contains(QStringLiteral("body-markup"));
                             send_waiting();
                         });
    }

private:
    struct Waiting {
        DesktopNotification notification;
        Done done;
    };

    void fail_waiting(const QDBusError& error) {
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (auto& item : waiting) {
            if (item.done) {
                item.done(means_no_server(error) ? NotifyOutcome::no_server : NotifyOutcome::failed, describe(error));
            }
        }
    }

    void send_waiting() {
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (auto& item : waiting) send(item.notification, std::move(item.done));
    }

    void send(const DesktopNotification& notification, Done done) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString icon = notification.icon.empty()
                                 ? QString()
                                 : QUrl::fromLocalFile(qs(notification.icon.string())).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, QStringLiteral("Notify"));
        call << qs(notification.app_name) << 0U << icon << qs(notification.title)
             << body_for(notification.body, m_markup.value_or(false)) << QStringList() << QVariantMap()
             << kDefaultExpiry;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), &m_context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                         [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<uint> reply = *finished;
                             // A server that went away may come back another
                             // one: its capabilities are asked again.
                             if (reply.isError() && means_no_server(reply.error())) m_markup.reset();
                             if (!done) return;
                             if (!reply.isError()) {
                                 done(NotifyOutcome::shown, {});
                             } else {
                                 done(means_no_server(reply.error()) ? NotifyOutcome::no_server : NotifyOutcome::failed,
                                      describe(reply.error()));
                             }
                         });
    }

    std::vector<Waiting> m_waiting;
    std::optional<bool> m_markup;  // the server's "body-markup"; unknown until asked
    bool m_asking = false;
    QObject m_context;
};

} // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return std::make_unique<DbusNotifier>();
}

} // namespace murmo::platform
