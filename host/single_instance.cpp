#include "host/single_instance.h"

#include "engine/preferences.h"
#include "engine/stable_hash.h"
#include "engine/window_manager.h"
#include "host/platform/taskbar_presence.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShownReply = "shown\n";
// Longer lines are not ours: the peer is dropped.
constexpr qsizetype kMaxLine = 64;

} // namespace

QString SingleInstance::profileFolder() { return QFileInfo(engine::Preferences::defaultFilePath()).absolutePath(); }

QString SingleInstance::socketPath(const QString &profileFolder)
{
    const QString canonical = QFileInfo(profileFolder).canonicalFilePath();
    const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QDir::cleanPath(QFileInfo(profileFolder).absoluteFilePath()) : canonical);
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    return QStringLiteral("%1/quorvix-%2.sock").arg(folder).arg(engine::fnv1a64(key), 16, 16, QLatin1Char('0'));
}

void SingleInstance::showMainWindow()
{
    TaskbarPresence::setShownInTaskbar(true);
    auto &windows = engine::WindowManager::instance();
    windows.show();
    windows.focus();
}

SingleInstance::SingleInstance(QString profile) : m_profile(std::move(profile))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool SingleInstance::tryLock()
{
    if (m_lockFd < 0) {
        QDir().mkpath(m_profile);
        const QByteArray path = QFile::encodeName(m_profile + QStringLiteral("/instance.lock"));
        m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return false;
    }
    return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Role SingleInstance::claim(int answerTimeoutMs)
{
    const QString path = socketPath(m_profile);
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (true) {
        if (tryLock()) {
            listen();
            return Role::first;
        }
        if (m_lockFd < 0) {
            // No lock can be taken here (a read-only profile): run as before.
            qWarning().noquote() << "[SingleInstance] cannot open the profile's lock in" << m_profile;
            return Role::first;
        }
        // The holder may not listen yet, or may be ending: ask until the deadline.
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(200)) {
            socket.write(kShowRequest.data(), kShowRequest.size());
            QByteArray reply;
            while (socket.state() == QLocalSocket::ConnectedState && !reply.contains('\n') && !deadline.hasExpired()
                   && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)))))
                reply += socket.read(kMaxLine);
            if (reply == kShownReply) {
                qInfo().noquote() << "[SingleInstance] Quorvix already runs on this profile; its window was shown";
                return Role::shownOther;
            }
        }
        if (deadline.hasExpired()) {
            qWarning().noquote() << "[SingleInstance] Quorvix runs on this profile but did not answer";
            return Role::unanswered;
        }
        QThread::msleep(50);
    }
}

void SingleInstance::listen()
{
    const QString path = socketPath(m_profile);
    // Only the lock holder gets here: a socket file left there is a crashed copy's.
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path))
        qWarning().noquote() << "[SingleInstance] cannot listen on" << path << ":" << m_server.errorString();
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *peer = m_server.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, peer, [peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > kMaxLine)
                    peer->abort();
                return;
            }
            const QByteArray line = peer->readLine(kMaxLine + 1);
            if (line != kShowRequest) {
                peer->abort();
                return;
            }
            qInfo().noquote() << "[SingleInstance] a second launch on this profile: showing the window";
            showMainWindow();
            peer->write(kShownReply.data(), kShownReply.size());
            peer->disconnectFromServer();
        });
    }
}
