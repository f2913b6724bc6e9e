// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus and reports every Notify call on standard output, one line
// each:
//   READY                the name is ours; calls are taken from now on
//   TAKEN                another server has the name; the program ends (1)
//   NOTIFY <json>        a call: app_name, replaces_id, app_icon, summary,
//                        body, actions, hint names, expire_timeout and the
//                        process id of its sender
// With --refuse every Notify is answered with an error instead of an id; with
// --markup the server announces "body-markup", as most desktop servers do.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class NotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationServer(bool refuse, bool markup) : m_refuse(refuse), m_markup(markup) {}

    // The slots are the interface's methods, named as D-Bus names them.
    // NOLINTBEGIN(readability-identifier-naming)
public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout) {
        QJsonObject call;
        call[QStringLiteral("app_name")] = app_name;
        call[QStringLiteral("replaces_id")] = static_cast<qint64>(replaces_id);
        call[QStringLiteral("app_icon")] = app_icon;
        call[QStringLiteral("summary")] = summary;
        call[QStringLiteral("body")] = body;
        call[QStringLiteral("actions")] = QJsonArray::fromStringList(actions);
        call[QStringLiteral("hints")] = QJsonArray::fromStringList(hints.keys());
        call[QStringLiteral("expire_timeout")] = expire_timeout;
        call[QStringLiteral("sender_pid")] =
            static_cast<qint64>(connection().interface()->servicePid(message().service()).value());
        report("NOTIFY " + QJsonDocument(call).toJson(QJsonDocument::Compact));
        if (m_refuse) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                           QStringLiteral("refused by the test server"));
            return 0;
        }
        return ++m_last_id;
    }

    QStringList GetCapabilities() {
        if (m_markup) return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-hyperlinks")};
        return {QStringLiteral("body")};
    }

    void CloseNotification(uint /*id*/) {}

    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("murmo tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("notification_server");
    }
    // NOLINTEND(readability-identifier-naming)

private:
    bool m_refuse = false;
    bool m_markup = false;
    uint m_last_id = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool refuse = app.arguments().contains(QStringLiteral("--refuse"));
    const bool markup = app.arguments().contains(QStringLiteral("--markup"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification_server: no session bus\n");
        return 2;
    }
    NotificationServer server(refuse, markup);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "notification_server: could not register the object\n");
        return 2;
    }
    const auto owned = bus.interface()->registerService(QStringLiteral("org.freedesktop.Notifications"),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        report("TAKEN");
        return 1;
    }
    report("READY");
    return app.exec();
}

#include "notification_server.moc"
