#include "core/app/single_instance.h"

#include "base/logging.h"
#include "storage/paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <system_error>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;

constexpr auto log = &base::component_logger<"core.instance">;

constexpr const char* kLockFileName = "murmo.lock";
constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kAcknowledge = "ok\n";
// The running one may still be starting when a second start asks.
constexpr int kConnectWindowMs = 3000;
constexpr int kReplyWaitMs = 1000;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(fs::path data_dir, QObject* parent)
    : QObject(parent), m_data_dir(std::move(data_dir)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_server) m_server->close();
    if (m_lock) m_lock->unlock();
}

QString SingleInstanceGuard::server_name_for(const fs::path& data_dir) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(data_dir, ec);
    if (ec) canonical = data_dir;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(storage::path_to_utf8(canonical)), QCryptographicHash::Sha256);
    return QStringLiteral("murmo-") + QString::fromLatin1(digest.toHex().left(24));
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(bool ask_to_show) {
    std::error_code ec;
    fs::create_directories(m_data_dir, ec);
    const fs::path lock_path = m_data_dir / kLockFileName;
    m_lock = std::make_unique<QLockFile>(QString::fromStdString(storage::path_to_utf8(lock_path)));
    // Only a dead owner makes a lock stale, never its age: a MURMO may run
    // for weeks.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // It names this process and its program: nobody else's business.
        QFile::setPermissions(QString::fromStdString(storage::path_to_utf8(lock_path)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        listen();
        return Outcome::acquired;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        if (ask_to_show) ask_running_instance();
        return Outcome::already_running;
    }
    m_problem = m_lock->error() == QLockFile::PermissionError
                    ? "the data folder cannot be written"
                    : "the lock file cannot be created";
    m_lock.reset();
    log()->warn("Cannot take the instance lock {}: {}; a second start will not be noticed",
                storage::path_to_utf8(lock_path), m_problem);
    return Outcome::unguarded;
}

void SingleInstanceGuard::listen() {
    const QString name = server_name_for(m_data_dir);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, any socket of that name was left by a dead process.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        log()->warn("Cannot listen for later starts on {}: {}", name.toStdString(),
                    m_server->errorString().toStdString());
        m_server.reset();
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64) socket->disconnectFromServer();  // not one of ours
                    return;
                }
                const QByteArray line = socket->readLine(64);
                if (line == kShowRequest.toByteArray()) {
                    log()->info("Another start of MURMO asked this one to show itself");
                    socket->write(kAcknowledge.data(), kAcknowledge.size());
                    socket->flush();
                    Q_EMIT show_requested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

void SingleInstanceGuard::ask_running_instance() {
    const QString name = server_name_for(m_data_dir);
    const QDeadlineTimer window(kConnectWindowMs);
    while (!window.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, window.remainingTime())))) {
            socket.write(kShowRequest.data(), kShowRequest.size());
            socket.flush();
            socket.waitForBytesWritten(kReplyWaitMs);
            QByteArray reply;
            const QDeadlineTimer reply_window(kReplyWaitMs);
            while (!reply.contains('\n') && !reply_window.hasExpired() &&
                   (socket.bytesAvailable() > 0 || socket.waitForReadyRead(static_cast<int>(reply_window.remainingTime())))) {
                reply += socket.readAll();
            }
            m_acknowledged = reply.startsWith(kAcknowledge.toByteArray());
            return;
        }
        // Not listening yet: the other one is still starting.
        QThread::msleep(100);
    }
}

} // namespace murmo::core
