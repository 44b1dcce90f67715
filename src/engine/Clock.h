#pragma once
// Where "now" comes from, so tests can set the time.

#include <QDateTime>
#include <QString>

class TClock {
public:
    virtual ~TClock() = default;
    // Local wall-clock time.
    virtual QDateTime Now() const = 0;
    // Milliseconds that have passed since the machine started, a suspend
    // included, whatever the wall clock is set to. A clock without one keeps
    // pace with its wall clock.
    virtual qint64 BootMs() const { return Now().toMSecsSinceEpoch(); }
    // Tells one start of the machine from the next; empty when unknown.
    virtual QString BootId() const { return {}; }
};

class TSystemClock final : public TClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    qint64 BootMs() const override;
    QString BootId() const override;
};

// A local wall-clock moment as a running second count (days * 86400 + the
// second of the day), so that seconds can be stepped without time-zone work.
inline qint64 LocalSecondKey(const QDateTime& t)
{
    return t.date().toJulianDay() * 86400 + t.time().msecsSinceStartOfDay() / 1000;
}

// The program's own text forms of dates and times.
namespace TimeFormats {
inline const QString Date = QStringLiteral("yyyy-MM-dd");
inline const QString Time = QStringLiteral("HH:mm:ss");
inline const QString DateTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
}  // namespace TimeFormats
