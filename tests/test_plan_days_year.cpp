// A simulated leap year with plans of every kind, date limits, no-play
// periods, month ends and the first and last seconds of a day: on every day,
// the plans the engine queues (at the second they begin), the time table of
// that day and "下次播放" agree for every plan. The engine runs one pass a
// day, late in the evening, with a day's catch-up: it examines every second
// of the year once, as it does when its passes come each second, and joins
// every plan of the day at once.
#include <gtest/gtest.h>

#include <QDate>
#include <QSet>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "engine/DayPlan.h"
#include "engine/NextPlay.h"
#include "support/EngineRig.h"

namespace {

struct PlanSpec {
    const QString& kind;
    const char* name;
    const char* playDate;
    const char* begin;
    const char* limitBegin = "无限制";
    const char* limitEnd = "无限制";
    const QString& status = PlanWords::Enabled;
};

struct PeriodSpec {
    const char* name;
    const char* begin;
    const char* end;
    const QString& status = PlanWords::Enabled;
};

// A plan on a day, as "kind|ID|yyyy-MM-dd|HH:mm:ss" (the engine's own key of an occurrence).
QString Occurrence(const QString& kind, const QString& id, qint64 day, const QString& begin)
{
    return kind + u'|' + id + u'|' + QDate::fromJulianDay(day).toString(TimeFormats::Date) + u'|' + begin;
}

const QDate FirstDay(2024, 1, 1), LastDay(2024, 12, 31);

// The user stops what the day's pass queued: the queue is empty for the
// next day's (a plan still queued would not join again).
void StopAll(TScheduleEngine& e)
{
    while (e.Lists().Playing()->RowCount() > 0)
        e.StopQueueRow(0);
}

}  // namespace

TEST(PlanDaysYear, TheEngineTheTimeTableAndNextPlayAgreeOnEveryDay)
{
    EngineRig rig;
    TScheduleEngine& e = *rig.engine;
    const std::array<TVirtualTreeAdapter*, 4> lists{e.Lists().Once(), e.Lists().Day(), e.Lists().Week(), e.Lists().Month()};
    for (TVirtualTreeAdapter* a : lists)
        TNextPlayTracker::AddColumn(a);
    // One pass a day, just before the day ends, finds the whole day's plans
    // in time: every window is open until the day's last second.
    e.SetCatchUpSeconds(86400);

    const PlanSpec plans[] = {
        {PlanWords::Once, "O-leap", "2024-02-29", "08:00:00"},
        {PlanWords::Once, "O-in-a-holiday", "2024-05-02", "09:00:00"},
        {PlanWords::Once, "O-gone", "2023-12-31", "09:00:00"},
        {PlanWords::Once, "O-off", "2024-03-04", "09:00:00", "无限制", "无限制", PlanWords::Disabled},
        {PlanWords::Once, "O-midnight", "2024-07-01", "00:00:00"},
        {PlanWords::Once, "O-last", "2024-12-31", "23:59:30"},
        {PlanWords::Once, "O-limited", "2024-06-10", "10:00:00", "2024-01-01", "2024-01-31"},
        {PlanWords::Day, "D", "每天", "07:30:00"},
        {PlanWords::Day, "D-over-the-leap-day", "每天", "12:00:00", "2024-02-20", "2024-03-05"},
        {PlanWords::Day, "D-midnight", "每天", "00:00:00", "2024-06-30", "2024-07-02"},
        {PlanWords::Day, "D-late", "每天", "23:59:30"},
        {PlanWords::Day, "D-off", "每天", "08:00:00", "无限制", "无限制", PlanWords::Disabled},
        {PlanWords::Day, "D-into-a-holiday", "每天", "13:00:00", "2024-09-28", "2024-10-03"},
        {PlanWords::Week, "W-workdays", "周一、二、三、四、五", "08:00:00"},
        {PlanWords::Week, "W-wednesday", "周三", "08:00:00"},
        {PlanWords::Week, "W-weekend", "周六、日", "10:00:00", "2024-03-01", "2024-10-31"},
        {PlanWords::Week, "W-none", "周", "10:00:00"},
        {PlanWords::Month, "M1", "每月 1 号", "08:00:00"},
        {PlanWords::Month, "M29", "每月 29 号", "09:00:00"},
        {PlanWords::Month, "M30", "每月 30 号", "09:30:00"},
        {PlanWords::Month, "M31", "每月 31 号", "10:00:00", "2024-01-01", "2024-08-31"},
        {PlanWords::Month, "M-leading-zero", "每月 05 号", "10:00:00"},
        {PlanWords::Month, "M-off", "每月 15 号", "10:00:00", "无限制", "无限制", PlanWords::Disabled},
    };
    for (const PlanSpec& p : plans) {
        TPlanRecord r = EngineRig::Plan(p.kind, QString::fromUtf8(p.name), QString::fromUtf8(p.playDate),
                                        QString::fromUtf8(p.begin), QStringLiteral("23:59:59"));
        r.Status = p.status;
        r.LimitBeginDate = QString::fromUtf8(p.limitBegin);
        r.LimitEndDate = QString::fromUtf8(p.limitEnd);
        InsertPlan(*rig.db, r);
    }
    const PeriodSpec periods[] = {
        {"春节", "2024-02-09", "2024-02-17"},
        {"劳动节", "2024-05-01", "2024-05-05"},
        {"国庆节", "2024-10-01", "2024-10-07"},
        {"月末", "2024-08-30", "2024-09-01"},  // the 30th, 31st and 1st of two months
        {"停用", "2024-03-01", "2024-03-31", PlanWords::Disabled},
        {"除夕", "2024-12-31", "2024-12-31"},
    };
    for (const PeriodSpec& h : periods)
        InsertHoliday(*rig.db, QString::fromUtf8(h.name), h.status, QString::fromUtf8(h.begin),
                      QString::fromUtf8(h.end));

    // The first pass examines only its own second: it runs the evening before.
    rig.clock.Set(QDateTime(FirstDay.addDays(-1), QTime(23, 59, 30)));
    TNextPlayTracker tracker(lists, e.Lists().Holiday(), rig.clock);
    rig.LoadLists();
    rig.CheckPlan();
    StopAll(e);
    quint64 seenSerial = 0;

    const QString kindWords[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    // By occurrence: what the engine queued, what the time table shows.
    QSet<QString> queued, shown;
    // By plan (kind|ID): the moments it was queued for, in order.
    std::map<QString, std::vector<QString>> queuedAt;
    // By plan and day: "下次播放" at the start of the day.
    std::vector<std::tuple<QString, QDate, QString>> nextPlays;
    for (QDate date = FirstDay; date <= LastDay; date = date.addDays(1)) {
        const qint64 day = date.toJulianDay();
        // The start of the day: the time table and "下次播放" as the window shows them.
        rig.clock.Set(QDateTime(date, QTime(0, 0, 0)));
        tracker.Tick();
        const TDayPlan plan =
            BuildDayPlan({lists[0], lists[1], lists[2], lists[3]}, NoPlayDaysOf(*e.Lists().Holiday()), day, {});
        for (const TDayEntry& entry : plan.Entries) {
            if (entry.State != TDayStart::Starts)
                continue;
            const QString begin = lists[size_t(entry.Kind)]->GetCell(6, entry.ListRow);
            int second = -1;
            EXPECT_TRUE(ParseTimeText(begin, second) && second == entry.Begin) << begin.toStdString();
            shown.insert(Occurrence(kindWords[entry.Kind], entry.ID, day, begin));
        }
        for (TVirtualTreeAdapter* list : lists)
            for (int r = 0; r < list->RowCount(); ++r)
                nextPlays.emplace_back(list->GetCell(2, r) + u'|' + list->GetCell(1, r), date,
                                       list->GetCell(TNextPlayTracker::NextPlayCell, r).left(19));

        // The day's one pass.
        rig.clock.Set(QDateTime(date, QTime(23, 59, 30)));
        rig.CheckPlan();
        for (const TQueueEntry& q : e.Queue()) {
            if (q.Serial <= seenSerial)
                continue;
            seenSerial = q.Serial;
            queued.insert(Occurrence(q.Plan.PlanType, q.Plan.ID, q.Date.toJulianDay(), q.Plan.BeginTime));
            queuedAt[q.Plan.PlanType + u'|' + q.Plan.ID].push_back(q.Date.toString(TimeFormats::Date) + u' ' +
                                                                    q.Plan.BeginTime);
        }
        StopAll(e);
    }
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();

    // Every plan the engine found due joined the queue: none was logged missed.
    EXPECT_EQ(rig.Problems, QStringList());

    // The engine and the time table, occurrence by occurrence.
    ASSERT_GT(queued.size(), 1000);
    for (const QString& o : queued)
        EXPECT_TRUE(shown.contains(o)) << "queued, not in the time table: " << o.toStdString();
    for (const QString& o : shown)
        EXPECT_TRUE(queued.contains(o)) << "in the time table, not queued: " << o.toStdString();

    // "下次播放" at the start of each day: the first moment the plan was
    // queued for from that day on ("—" or a moment after the year: none).
    const QString yearEnd = LastDay.addDays(1).toString(TimeFormats::Date);
    for (const auto& [planKey, date, next] : nextPlays) {
        const std::vector<QString>& at = queuedAt[planKey];
        const QString from = date.toString(TimeFormats::Date);
        const auto first = std::lower_bound(at.begin(), at.end(), from);
        const QString expected = first != at.end() ? *first : QString();
        const QString shownNext = next == TNextPlayTracker::Never || next >= yearEnd ? QString() : next;
        ASSERT_EQ(shownNext, expected) << planKey.toStdString() << " on " << from.toStdString();
    }
}
