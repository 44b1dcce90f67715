/*
 * Mounts a size-limited tmpfs over a temporary folder, fills it with one file until writes fail,
 * and reports the space left; Fill and FreeBytes are only meaningful after Mount succeeded.
 */
#include "support/FullDisk.h"

#include <QFile>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TFullDisk::~TFullDisk()
{
    // A detached unmount takes the tmpfs away even while something still holds a file open in it.
    if (FMounted)
        ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
}

bool TFullDisk::Mount(int sizeKb, QString* why)
{
    if (!FDir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    const QByteArray options = "size=" + QByteArray::number(sizeKb) + "k,mode=0755";
    if (::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        *why = QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    FMounted = true;
    return true;
}

void TFullDisk::Fill()
{
    const QByteArray path = QFile::encodeName(FDir.path() + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    // Big pieces first, then smaller ones, down to single bytes.
    static char block[64 * 1024];
    // Halving from 64 KiB down to 1 byte leaves no gap a smaller write could still fill; the loop
    // ends when piece becomes 0.
    for (size_t piece = sizeof block; piece >= 1; piece /= 2) {
        while (::write(fd, block, piece) == ssize_t(piece)) {
        }
    }
    ::close(fd);
}

qint64 TFullDisk::FreeBytes() const
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(FDir.path()).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
