#include "system/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The socket name stands for the folder and the user, so two folders (or two
// users) never meet.
QString ServerName(const QString& dataFolder)
{
    const QString canonical = QDir(dataFolder).canonicalPath();
    const QByteArray hash = QCryptographicHash::hash(
        (canonical.isEmpty() ? QDir(dataFolder).absolutePath() : canonical).toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("TimingPlayMusic-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash.toHex().left(16)));
}
const QByteArray ShowRequest = "show\n";
const QByteArray ShownReply = "shown\n";

// Where the socket lives: the temporary folder, under the name above.
QString SocketPathFor(const QString& name) { return QDir::tempPath() + u'/' + name; }

bool FillAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// Waits for fd to be ready for events, at most until the deadline.
bool WaitReady(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}
}  // namespace

TSingleInstance::TSingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent),
      FLock(QDir(dataFolder).filePath(QStringLiteral("TimingPlayMusic.lock"))),
      FSocketPath(SocketPathFor(ServerName(dataFolder)))
{
    // Held for the whole run, so it must never count as stale by age; a lock
    // whose process is gone is still taken over.
    FLock.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance()
{
    while (!FClients.empty())
        Drop(FClients.begin()->first);
    if (FServerFd >= 0) {
        ::close(FServerFd);
        if (!FReleased.exchange(true))
            QFile::remove(FSocketPath);
    }
}

void TSingleInstance::ReleaseNow()
{
    if (FReleased.exchange(true) || !FLock.isLocked())
        return;
    // The name goes first: a later start then binds a socket of its own.
    if (FServerFd >= 0)
        ::unlink(QFile::encodeName(FSocketPath).constData());
    FLock.unlock();
}

TSingleInstance::TAcquire TSingleInstance::TryAcquire(QString* reason)
{
    if (FLock.tryLock(0))
        return TAcquire::Acquired;
    switch (FLock.error()) {
    case QLockFile::LockFailedError:
        return TAcquire::Running;
    case QLockFile::PermissionError:
        if (reason)
            *reason = QStringLiteral("没有在该文件夹中建立文件的权限");
        break;
    default:
        if (reason)
            *reason = QFileInfo(FLock.fileName()).absoluteDir().exists()
                          ? QStringLiteral("无法建立锁文件（磁盘可能已满）")
                          : QStringLiteral("文件夹不存在");
        break;
    }
    return TAcquire::Failed;
}

void TSingleInstance::Listen()
{
    if (FServerFd >= 0)
        return;
    sockaddr_un address;
    if (!FillAddress(FSocketPath, &address))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // A socket left behind by a crashed run would keep bind from working; the
    // lock says that run is gone. Only this user may knock.
    ::unlink(address.sun_path);
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    FServerFd = fd;
    FServerNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FServerNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

void TSingleInstance::Accept()
{
    for (;;) {
        const int fd = ::accept4(FServerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        FClients[fd] = TClient{notifier, {}};
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
    }
}

void TSingleInstance::Read(int fd)
{
    auto it = FClients.find(fd);
    if (it == FClients.end())
        return;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0)
        it->second.Received.append(buffer, n);
    const QByteArray& received = it->second.Received;
    const qsizetype end = received.indexOf('\n');
    if (end < 0 && n > 0 && received.size() <= ShowRequest.size())
        return;  // the line is still coming
    if (end >= 0 && received.left(end + 1) == ShowRequest) {
        // Six bytes into a fresh socket's empty buffer: written at once.
        (void)!::write(fd, ShownReply.constData(), size_t(ShownReply.size()));
        Drop(fd);
        emit AnotherStartRefused();
        return;
    }
    Drop(fd);
}

void TSingleInstance::Drop(int fd)
{
    auto it = FClients.find(fd);
    if (it == FClients.end())
        return;
    it->second.Notifier->setEnabled(false);
    it->second.Notifier->deleteLater();
    FClients.erase(it);
    ::close(fd);
}

bool TSingleInstance::NotifyRunning(int timeoutMs)
{
    sockaddr_un address;
    if (!FillAddress(FSocketPath, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    bool shown = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::write(fd, ShowRequest.constData(), size_t(ShowRequest.size())) == ShowRequest.size()) {
        QByteArray reply;
        while (!reply.contains('\n') && reply.size() < 64 && WaitReady(fd, POLLIN, deadline)) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
        shown = reply == ShownReply;
    }
    ::close(fd);
    return shown;
}
