#pragma once
// A schedule database of benchmark size, written through the program's own
// storage helper: plans of all four kinds, no-play periods and run-log rows.
// Begin times keep clear of the hour around `now`, so nothing falls due
// while a benchmark runs; today's log rows lie before `now`.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "BenchSupport.h"
#include "engine/Clock.h"
#include "helpers/SqliteHelper.h"
#include "model/PlanTypes.h"

namespace BenchDb {

inline QString Lit(const QString& s) { return u'\'' + QString(s).replace(u'\'', QStringLiteral("''")) + u'\''; }

// A begin time for plan n outside [now - 1 h, now + 1 h].
inline QString QuietBeginTime(int n, const QTime& now)
{
    const int nowSec = now.msecsSinceStartOfDay() / 1000;
    int secs = int((qint64(n) * 7919) % 86400);
    auto near = [nowSec](int s) {
        int d = std::abs(s - nowSec);
        d = std::min(d, 86400 - d);
        return d < 3600;
    };
    while (near(secs))
        secs = (secs + 7200) % 86400;
    return BenchSupport::TimeText(secs);
}

inline QString PlanInsert(const QString& kind, const QString& status, const QString& name, const QString& playDate,
                          const QString& begin, const QString& end, const QString& music, const QString& lb,
                          const QString& le)
{
    return QStringLiteral("insert into tb_Plan (PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl, "
                          "LimitBeginDate, LimitEndDate) values (") +
           QStringList{Lit(kind), Lit(status), Lit(name), Lit(playDate), Lit(begin), Lit(end), Lit(music), Lit(lb),
                       Lit(le)}
               .join(u',') +
           QStringLiteral(");\n");
}

// planCount plans, a quarter of each kind (one in ten disabled, half of
// the repeating ones limited to this year); logCount log rows, 100 a day,
// the newest today; 20 no-play periods, none today.
inline QString FillScript(const QDateTime& now, int planCount, int logCount)
{
    const QDate today = now.date();
    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    const QString yearBegin = QDate(today.year(), 1, 1).toString(TimeFormats::Date);
    const QString yearEnd = QDate(today.year(), 12, 31).toString(TimeFormats::Date);
    QString s = QStringLiteral("begin;\n");
    for (int n = 0; n < planCount; ++n) {
        const QString& kind = kinds[n % 4];
        const int i = n / 4;
        const QString playDate =
            BenchSupport::SpreadPlayDate(kind, i, today.addDays(i % 3 - 1).toString(TimeFormats::Date));
        const bool limited = kind != PlanWords::Once && i % 2 == 0;
        s += PlanInsert(kind, i % 10 == 0 ? PlanWords::Disabled : PlanWords::Enabled,
                        QStringLiteral("计划 %1").arg(n, 6, 10, QLatin1Char('0')), playDate,
                        QuietBeginTime(n, now.time()), QStringLiteral("23:59:59"),
                        QStringLiteral("/home/user/音乐/第%1首.mp3").arg(n),
                        limited ? yearBegin : PlanWords::NoLimit, limited ? yearEnd : PlanWords::NoLimit);
    }
    for (int h = 0; h < 20; ++h) {
        const QDate b = today.addDays(10 + h * 9);
        s += QStringLiteral("insert into tb_Holiday (HolidayName, Status, BeginDate, EndDate) values (%1,%2,%3,%4);\n")
                 .arg(Lit(QStringLiteral("假期 %1").arg(h)), Lit(h % 3 ? PlanWords::Enabled : PlanWords::Disabled),
                      Lit(b.toString(TimeFormats::Date)), Lit(b.addDays(2).toString(TimeFormats::Date)));
    }
    // Oldest first, as the program writes them: 100 a day up to now.
    const int days = (logCount + 99) / 100;
    const int nowSec = now.time().msecsSinceStartOfDay() / 1000;
    for (int k = 0; k < logCount; ++k) {
        const int dayBack = days - 1 - k / 100;
        const int slot = k % 100;
        const int sec = dayBack == 0 ? nowSec * slot / 100 : 6 * 3600 + slot * 500;
        const QDateTime t(today.addDays(-dayBack), QTime(0, 0).addSecs(sec));
        s += QStringLiteral("insert into tb_Log (CreateTime, PlanType, Status, PlanName, PlayDate, BeginTime, "
                            "EndTime, MusicUrl, LimitBeginDate, LimitEndDate) values (") +
             QStringList{Lit(t.toString(TimeFormats::DateTime)), Lit(PlanWords::Day),
                         Lit(slot % 7 ? PlanWords::Completed : PlanWords::StoppedByUser),
                         Lit(QStringLiteral("计划 %1").arg(slot, 6, 10, QLatin1Char('0'))), Lit(PlanWords::EveryDay),
                         Lit(t.time().toString(TimeFormats::Time)), Lit(QStringLiteral("23:59:59")),
                         Lit(QStringLiteral("/home/user/音乐/第%1首.mp3").arg(slot)), Lit(PlanWords::NoLimit),
                         Lit(PlanWords::NoLimit)}
                 .join(u',') +
             QStringLiteral(");\n");
    }
    s += QStringLiteral("commit;\n");
    return s;
}

// A plans file as 导出计划… writes it (byte order mark, header, CR LF) with
// rowCount plans named "导入 000000" on: a quarter of each kind, one in ten
// disabled, half of the repeating ones limited to next year, one-time plans
// in the days after `now`, begin times clear of the hour around `now`.
inline QByteArray ImportCsv(const QDateTime& now, int rowCount)
{
    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    const int year = now.date().year() + 1;
    const QString yearBegin = QDate(year, 1, 1).toString(TimeFormats::Date);
    const QString yearEnd = QDate(year, 12, 31).toString(TimeFormats::Date);
    QString s = QStringLiteral("类型,状态,名称,播放日期,开始时间,结束时间,播放内容,限制播放日期开始,限制播放日期结束,开始日期,结束日期\r\n");
    s.reserve(rowCount * 110);
    for (int n = 0; n < rowCount; ++n) {
        const QString& kind = kinds[n % 4];
        const int i = n / 4;
        const bool limited = kind != PlanWords::Once && i % 2 == 0;
        QString begin = QuietBeginTime(n + 13, now.time());
        if (begin == QStringLiteral("23:59:59"))  // no time left before the end
            begin = QuietBeginTime(n + 14, now.time());
        s += QStringList{kind,
                         i % 10 == 0 ? PlanWords::Disabled : PlanWords::Enabled,
                         QStringLiteral("导入 %1").arg(n, 6, 10, QLatin1Char('0')),
                         BenchSupport::SpreadPlayDate(kind, i, now.date().addDays(1 + i % 300).toString(TimeFormats::Date)),
                         begin,
                         QStringLiteral("23:59:59"),
                         QStringLiteral("/home/user/音乐/导入%1.mp3").arg(n % 500),
                         limited ? yearBegin : PlanWords::NoLimit,
                         limited ? yearEnd : PlanWords::NoLimit,
                         QString(),
                         QString()}
                 .join(u',') +
             QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + s.toUtf8();
}

}  // namespace BenchDb
