#include "host/single_instance.h"

#include "engine/preferences.h"
#include "engine/window_manager.h"
#include "host/log_categories.h"
#include "host/platform/taskbar_presence.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char *kLockName = "instance.lock";
constexpr const char *kSocketName = "instance.sock";
// "show <the time, on the machine's monotonic clock in ms, until which the launch waits>\n"
constexpr QByteArrayView kShowRequest = "show ";
constexpr QByteArrayView kShownReply = "shown\n";
// Longer lines are not ours: the peer is dropped.
constexpr qsizetype kMaxLine = 64;

qint64 monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(std::min<qsizetype>(path.size(), sizeof address.sun_path - 1)));
    return address;
}

} // namespace

QString SingleInstance::profileFolder() { return QFileInfo(engine::Preferences::defaultFilePath()).absolutePath(); }

QString SingleInstance::socketPath(const QString &profileFolder) { return profileFolder + u'/' + QLatin1String(kSocketName); }

void SingleInstance::showMainWindow()
{
    TaskbarPresence::setShownInTaskbar(true);
    auto &windows = engine::WindowManager::instance();
    windows.show();
    windows.focus();
}

void SingleInstance::reportUnanswered(const QString &profileFolder)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvix"),
                    QStringLiteral("Quorvix is already running on this profile, but it does not answer."), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("SingleInstanceUnanswered"));
    box.setInformativeText(QStringLiteral("Close the running Quorvix, or end it if it hangs, and start Quorvix again.\n\nProfile: %1")
                               .arg(QDir::toNativeSeparators(profileFolder)));
    box.exec();
}

SingleInstance::SingleInstance(QString profile) : m_profile(std::move(profile))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    // The server removes its socket through the folder's descriptor: it closes first.
    m_server.close();
    qDeleteAll(m_server.findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly));
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QByteArray SingleInstance::pathInFolder(const char *name) const
{
    return "/proc/self/fd/" + QByteArray::number(m_folderFd) + '/' + name;
}

bool SingleInstance::openFolder()
{
    if (m_folderFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_profile);
    QDir().mkpath(QFileInfo(m_profile).absolutePath());
    ::mkdir(path.constData(), 0700);
    m_folderFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st = {};
    if (m_folderFd < 0 || ::fstat(m_folderFd, &st) != 0 || st.st_uid != ::geteuid()) {
        // Another user's folder: no lock or socket of it is to be trusted.
        qCWarning(lcHostInstance).noquote() << "the profile's folder" << m_profile << "is missing or not the user's";
        if (m_folderFd >= 0)
            ::close(m_folderFd);
        m_folderFd = -1;
        return false;
    }
    // The profile holds the user's secrets and the socket: no one else may enter it.
    if ((st.st_mode & 077) != 0)
        ::fchmod(m_folderFd, st.st_mode & 0700);
    return true;
}

bool SingleInstance::tryLock()
{
    if (m_lockFd < 0) {
        m_lockFd = ::openat(m_folderFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return false;
    }
    return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
}

int SingleInstance::connectToRunning() const
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = addressOf(pathInFolder(kSocketName));
    ucred peer = {};
    socklen_t length = sizeof peer;
    // A copy of another user's is not ours to ask.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

SingleInstance::Role SingleInstance::claim(int answerTimeoutMs)
{
    const QDeadlineTimer deadline(answerTimeoutMs);
    if (!openFolder())
        return Role::first; // runs as before: nothing here can be trusted to say otherwise
    while (true) {
        if (tryLock()) {
            listen();
            return Role::first;
        }
        if (m_lockFd < 0) {
            // No lock can be taken here (a read-only profile): run as before.
            qCWarning(lcHostInstance).noquote() << "cannot open the profile's lock in" << m_profile;
            return Role::first;
        }
        // The holder may not listen yet, or may be ending: ask until the deadline.
        // The request says until when this launch waits: one that arrives later is dropped.
        if (const int fd = connectToRunning(); fd >= 0) {
            QLocalSocket socket;
            socket.setSocketDescriptor(fd);
            socket.write(kShowRequest.toByteArray() + QByteArray::number(monotonicMs() + deadline.remainingTime()) + '\n');
            QByteArray reply;
            while (socket.state() == QLocalSocket::ConnectedState && !reply.contains('\n') && !deadline.hasExpired()
                   && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)))))
                reply += socket.read(kMaxLine);
            if (reply == kShownReply) {
                qCInfo(lcHostInstance).noquote() << "Quorvix already runs on this profile; its window was shown";
                return Role::shownOther;
            }
        }
        if (deadline.hasExpired()) {
            qCWarning(lcHostInstance).noquote() << "Quorvix runs on this profile but did not answer within" << answerTimeoutMs << "ms";
            return Role::unanswered;
        }
        QThread::msleep(50);
    }
}

void SingleInstance::listen()
{
    // Only the lock holder gets here: a socket left there is a crashed copy's.
    ::unlinkat(m_folderFd, kSocketName, 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = addressOf(pathInFolder(kSocketName));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, kMaxAskers) != 0
        || ::fchmodat(m_folderFd, kSocketName, 0600, 0) != 0 || !m_server.listen(qintptr(fd))) {
        qCWarning(lcHostInstance).noquote() << "cannot listen in" << m_profile << ":" << strerror(errno);
        if (fd >= 0 && !m_server.isListening())
            ::close(fd);
    }
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *asker = m_server.nextPendingConnection()) {
        m_askers.removeIf([](const QPointer<QLocalSocket> &waiting) { return !waiting || waiting->state() != QLocalSocket::ConnectedState; });
        if (m_askers.size() >= kMaxAskers) {
            QLocalSocket *longest = m_askers.takeFirst();
            longest->abort();
            longest->deleteLater();
        }
        m_askers.append(asker);
        serve(asker);
    }
}

void SingleInstance::serve(QLocalSocket *asker)
{
    connect(asker, &QLocalSocket::disconnected, asker, &QObject::deleteLater);
    QTimer::singleShot(kAskTimeoutMs, asker, [asker] {
        asker->abort();
        asker->deleteLater();
    });
    connect(asker, &QLocalSocket::readyRead, asker, [this, asker] {
        if (!asker->canReadLine()) {
            if (asker->bytesAvailable() > kMaxLine)
                asker->abort();
            return;
        }
        const QByteArray line = asker->readLine(kMaxLine + 1);
        bool valid = line.startsWith(kShowRequest) && line.endsWith('\n');
        const qint64 waitsUntil = valid ? line.mid(kShowRequest.size()).trimmed().toLongLong(&valid) : 0;
        if (!valid) {
            asker->abort();
            return;
        }
        // While this copy was busy the launch gave up and told its user so: a
        // window shown now would come out of nowhere.
        if (monotonicMs() > waitsUntil) {
            qCInfo(lcHostInstance).noquote() << "a second launch on this profile gave up waiting: its request is dropped";
            asker->abort();
            return;
        }
        qCInfo(lcHostInstance).noquote() << "a second launch on this profile: showing the window";
        // Answered: no later asker may cut it off before the answer is out.
        m_askers.removeOne(asker);
        showMainWindow();
        asker->write(kShownReply.data(), kShownReply.size());
        asker->disconnectFromServer();
    });
}
