#include "support/HungMount.h"

#include <QFile>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

THungMount::~THungMount()
{
    // Closing the server's end aborts the connection: every wait fails.
    if (FFd >= 0)
        ::close(FFd);
    if (FMounted)
        ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
}

bool THungMount::Mount(QString* why)
{
    if (!FDir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // Close-on-exec: a program the test starts must not hold the server's
    // end open, or closing it here would not end the waits.
    FFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (FFd < 0) {
        *why = QStringLiteral("cannot open /dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray options = "fd=" + QByteArray::number(FFd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("tpm-hung", QFile::encodeName(FDir.path()).constData(), "fuse.tpm-hung", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        *why = QStringLiteral("cannot mount a FUSE file system here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(FFd);
        FFd = -1;
        return false;
    }
    FMounted = true;
    return true;
}
