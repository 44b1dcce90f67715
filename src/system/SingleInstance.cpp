#include "system/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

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
}  // namespace

TSingleInstance::TSingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent),
      FLock(QDir(dataFolder).filePath(QStringLiteral("TimingPlayMusic.lock"))),
      FServerName(ServerName(dataFolder))
{
    // Held for the whole run, so it must never count as stale by age; a lock
    // whose process is gone is still taken over.
    FLock.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance()
{
    if (FServer)
        FServer->close();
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
    if (FServer)
        return;
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a crashed run would keep listen from working.
    QLocalServer::removeServer(FServerName);
    if (!FServer->listen(FServerName))
        return;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = FServer->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine())
                    return;
                if (s->readLine() == ShowRequest) {
                    s->write(ShownReply);
                    s->flush();
                    emit AnotherStartRefused();
                }
                s->disconnectFromServer();
            });
        }
    });
}

bool TSingleInstance::NotifyRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == ShownReply;
}
