#pragma once
// Where "now" comes from, so tests can set the time.

#include <QDateTime>

class TClock {
public:
    virtual ~TClock() = default;
    // Local wall-clock time.
    virtual QDateTime Now() const = 0;
};

class TSystemClock final : public TClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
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
