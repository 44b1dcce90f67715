#include "system/BootClock.h"

#include <QFile>

#include <ctime>
#include <unistd.h>

qint64 BootClockMs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString BootIdentity()
{
    // Read once: it cannot change while this process lives.
    static const QString id = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    }();
    return id;
}

QDateTime ProcessStartTime()
{
    // Field 22 of /proc/self/stat: the start in clock ticks since boot. The
    // command name (field 2) may hold blanks, so fields are counted after
    // its closing parenthesis.
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, so start time (22) is index 19.
    if (fields.size() < 20)
        return {};
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    const long hz = sysconf(_SC_CLK_TCK);
    if (!ok || hz <= 0)
        return {};
    // The kernel counts it on the boot clock.
    const qint64 sinceStartMs = BootClockMs() - ticks * 1000 / hz;
    if (sinceStartMs < 0)
        return {};
    return QDateTime::currentDateTime().addMSecs(-sinceStartMs);
}
