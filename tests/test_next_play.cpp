// When a plan starts next: a table of plans, holidays and moments, and the
// tracker that fills the lists' "下次播放" column and the next bell.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "engine/NextPlay.h"
#include "support/EngineRig.h"

namespace {

// A row of the holiday list; begin and end are inclusive days, so 04-02 to 04-03 frees 04-04.
struct Holiday {
    const char* status;
    const char* begin;
    const char* end;
};

// One row of the table: a plan's cells, the holidays in force, the current moment, and the
// expected next-play text.
struct Case {
    const char* what;
    const char* kind;
    const char* status;
    const char* playDate;
    const char* begin;
    // Either the NoLimit word or a yyyy-MM-dd day. The "limit end not a date" case pairs a date
    // begin with NoLimit as the end, and expects no next play.
    const char* limitBegin;  // "无限制" or a date
    const char* limitEnd;
    std::vector<Holiday> holidays;
    const char* now;
    const char* expected;  // "—" for none
};

const char* const NoLimit = "无限制";
const char* const On = "已启用";

// Builds a plan row the way the lists hold it. Cell 1 is the id, 2 the kind, 3 the status, 4 the
// name, 5 the play date or days, 6 the begin time, 7 a fixed end, and 9 and 10 the limit; cell 8
// is left empty.
TGridData Row(const Case& c)
{
    TGridData r;
    r.value[1] = QStringLiteral("1");
    r.value[2] = QString::fromUtf8(c.kind);
    r.value[3] = QString::fromUtf8(c.status);
    r.value[4] = QStringLiteral("plan");
    r.value[5] = QString::fromUtf8(c.playDate);
    r.value[6] = QString::fromUtf8(c.begin);
    r.value[7] = QStringLiteral("23:59:59");
    r.value[9] = QString::fromUtf8(c.limitBegin);
    r.value[10] = QString::fromUtf8(c.limitEnd);
    return r;
}

// Parses the case's "now" with the program's date-time format.
TPlayMoment Moment(const char* text)
{
    return TPlayMoment::FromDateTime(QDateTime::fromString(QString::fromUtf8(text), TimeFormats::DateTime));
}

// 2019-04-02 is a Tuesday.
const Case Cases[] = {
    // one-time
    {"once later today", "一次性定时播放", On, "2019-04-02", "09:00:00", NoLimit, NoLimit, {}, "2019-04-02 08:00:00",
     "2019-04-02 09:00:00"},
    {"once due this very second counts as now", "一次性定时播放", On, "2019-04-02", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 08:00:00", "2019-04-02 08:00:00"},
    {"once one second late never plays", "一次性定时播放", On, "2019-04-02", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 08:00:01", "—"},
    {"once ignores holidays", "一次性定时播放", On, "2019-05-01", "08:00:00", NoLimit, NoLimit,
     {{On, "2019-05-01", "2019-05-03"}}, "2019-04-02 08:00:00", "2019-05-01 08:00:00"},
    {"once finished", "一次性定时播放", "成功完成", "2019-05-01", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 08:00:00", "—"},
    {"once waiting in the queue", "一次性定时播放", "等待播放", "2019-04-02", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 08:00:00", "—"},
    // daily
    {"day later today", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit, {}, "2019-04-02 08:00:00",
     "2019-04-02 12:00:00"},
    {"day passed today plays tomorrow", "每天定时播放", On, "每天", "07:59:59", NoLimit, NoLimit, {},
     "2019-04-02 08:00:00", "2019-04-03 07:59:59"},
    {"day at its second counts as now", "每天定时播放", On, "每天", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 08:00:00", "2019-04-02 08:00:00"},
    {"day disabled", "每天定时播放", "已禁用", "每天", "12:00:00", NoLimit, NoLimit, {}, "2019-04-02 08:00:00", "—"},
    {"last second of the day, begin at midnight", "每天定时播放", On, "每天", "00:00:00", NoLimit, NoLimit, {},
     "2019-12-31 23:59:59", "2020-01-01 00:00:00"},
    {"last second of the day, begin at that second", "每天定时播放", On, "每天", "23:59:59", NoLimit, NoLimit, {},
     "2019-12-31 23:59:59", "2019-12-31 23:59:59"},
    {"limit not yet begun", "每天定时播放", On, "每天", "08:00:00", "2019-04-10", "2019-04-20", {},
     "2019-04-02 09:00:00", "2019-04-10 08:00:00"},
    {"limit's first day plays", "每天定时播放", On, "每天", "10:00:00", "2019-04-02", "2019-04-05", {},
     "2019-04-02 09:00:00", "2019-04-02 10:00:00"},
    {"limit's last day still plays", "每天定时播放", On, "每天", "10:00:00", "2019-04-01", "2019-04-02", {},
     "2019-04-02 09:00:00", "2019-04-02 10:00:00"},
    {"past the limit", "每天定时播放", On, "每天", "08:00:00", "2019-04-01", "2019-04-02", {},
     "2019-04-02 09:00:00", "—"},
    {"holiday today and tomorrow", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit,
     {{On, "2019-04-02", "2019-04-03"}}, "2019-04-02 08:00:00", "2019-04-04 12:00:00"},
    {"adjoining and overlapping holidays", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit,
     {{On, "2019-04-05", "2019-04-08"}, {On, "2019-04-02", "2019-04-04"}, {On, "2019-04-06", "2019-04-09"}},
     "2019-04-02 08:00:00", "2019-04-10 12:00:00"},
    {"holiday ended yesterday", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit,
     {{On, "2019-03-30", "2019-04-01"}}, "2019-04-02 08:00:00", "2019-04-02 12:00:00"},
    {"holiday begins tomorrow", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit,
     {{On, "2019-04-03", "2019-04-05"}}, "2019-04-02 08:00:00", "2019-04-02 12:00:00"},
    {"disabled holiday has no effect", "每天定时播放", On, "每天", "12:00:00", NoLimit, NoLimit,
     {{"已禁用", "2019-04-02", "2019-04-03"}}, "2019-04-02 08:00:00", "2019-04-02 12:00:00"},
    {"holiday covering the rest of the limit", "每天定时播放", On, "每天", "12:00:00", "2019-04-01", "2019-04-05",
     {{On, "2019-04-02", "2019-04-30"}}, "2019-04-02 08:00:00", "—"},
    // weekly
    {"week on Wednesday and Friday", "每周定时播放", On, "周三、五", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 09:00:00", "2019-04-03 08:00:00"},
    {"week on Sunday only", "每周定时播放", On, "周日", "08:00:00", NoLimit, NoLimit, {}, "2019-04-02 09:00:00",
     "2019-04-07 08:00:00"},
    {"week today, time ahead: today", "每周定时播放", On, "周二", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 07:59:59", "2019-04-02 08:00:00"},
    {"week today, time passed: a week later", "每周定时播放", On, "周二", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 09:00:00", "2019-04-09 08:00:00"},
    {"week skips a holiday Saturday", "每周定时播放", On, "周六、日", "08:00:00", NoLimit, NoLimit,
     {{On, "2019-04-06", "2019-04-06"}}, "2019-04-02 09:00:00", "2019-04-07 08:00:00"},
    {"week without a day", "每周定时播放", On, "周", "08:00:00", NoLimit, NoLimit, {}, "2019-04-02 09:00:00", "—"},
    // monthly
    {"month later this month", "每月定时播放", On, "每月 5 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 09:00:00", "2019-04-05 08:00:00"},
    {"month today, time ahead: today", "每月定时播放", On, "每月 5 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-05 07:00:00", "2019-04-05 08:00:00"},
    {"month today, at its second: now", "每月定时播放", On, "每月 5 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-05 08:00:00", "2019-04-05 08:00:00"},
    {"month today, a second past: next month", "每月定时播放", On, "每月 5 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-05 08:00:01", "2019-05-05 08:00:00"},
    {"month day passed: next month", "每月定时播放", On, "每月 1 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 09:00:00", "2019-05-01 08:00:00"},
    {"month 31st skips April", "每月定时播放", On, "每月 31 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-04-02 09:00:00", "2019-05-31 08:00:00"},
    {"month 30th skips February", "每月定时播放", On, "每月 30 号", "08:00:00", NoLimit, NoLimit, {},
     "2019-01-31 09:00:00", "2019-03-30 08:00:00"},
    {"month 29th in a leap February", "每月定时播放", On, "每月 29 号", "08:00:00", NoLimit, NoLimit, {},
     "2020-02-01 09:00:00", "2020-02-29 08:00:00"},
    {"month day in a holiday: next month", "每月定时播放", On, "每月 5 号", "08:00:00", NoLimit, NoLimit,
     {{On, "2019-04-04", "2019-04-06"}}, "2019-04-02 09:00:00", "2019-05-05 08:00:00"},
    {"month 31st, limit ends before one comes", "每月定时播放", On, "每月 31 号", "08:00:00", "2019-04-01",
     "2019-05-30", {}, "2019-04-02 09:00:00", "—"},
    {"month day with a leading zero never matches", "每月定时播放", On, "每月 05 号", "08:00:00", NoLimit, NoLimit,
     {}, "2019-04-02 09:00:00", "—"},
    // unreadable cells
    {"begin time not a time", "每天定时播放", On, "每天", "8:00", NoLimit, NoLimit, {}, "2019-04-02 07:00:00", "—"},
    {"limit end not a date", "每天定时播放", On, "每天", "08:00:00", "2019-04-01", "无限制", {},
     "2019-04-02 07:00:00", "—"},
};

}  // namespace

// Each case builds a fresh holiday list. Holidays combine whatever their order: 04-05..08,
// 04-02..04 and 04-06..09 together cover 04-02..04-09, so a daily plan next plays 04-10. A
// 30th-of-month plan seen on 2019-01-31 skips the 28-day February and lands on 03-30.
TEST(NextPlay, Table)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.what);
        TVirtualTreeAdapter holidays(false);
        holidays.AddRow(int(c.holidays.size()));
        for (size_t i = 0; i < c.holidays.size(); ++i) {
            // Holiday cells: 2 is the status, 4 the first day, 5 the last day.
            holidays.GetNodeOnRow(int(i))->value[2] = QString::fromUtf8(c.holidays[i].status);
            holidays.GetNodeOnRow(int(i))->value[4] = QString::fromUtf8(c.holidays[i].begin);
            holidays.GetNodeOnRow(int(i))->value[5] = QString::fromUtf8(c.holidays[i].end);
        }
        // Only enabled holidays count, as the "disabled holiday" case shows.
        const TNoPlayDays noPlay = NoPlayDaysOf(holidays);
        // Answers empty when the plan will never play again; that prints as "—".
        const auto at = NextPlay(Row(c), noPlay, Moment(c.now));
        EXPECT_EQ(at ? at->Text() : QStringLiteral("—"), QString::fromUtf8(c.expected));
    }
}

TEST(NextPlay, DateAndTimeTexts)
{
    qint64 d;
    int s;
    // 2019 is not a leap year, so Feb 29 is rejected. Unpadded fields and slashes are rejected
    // too.
    EXPECT_TRUE(ParseDayText(u"2019-02-28", d));
    EXPECT_FALSE(ParseDayText(u"2019-02-29", d));
    EXPECT_FALSE(ParseDayText(u"2019-4-2", d));
    EXPECT_FALSE(ParseDayText(u"2019/04/02", d));
    EXPECT_TRUE(ParseTimeText(u"23:59:59", s));
    // Seconds since midnight: 23·3600 + 59·60 + 59 = 86399.
    EXPECT_EQ(s, 86399);
    // Hours run 0–23 and minutes 0–59; 24:00:00 and minute 60 are refused.
    EXPECT_FALSE(ParseTimeText(u"24:00:00", s));
    EXPECT_FALSE(ParseTimeText(u"08:60:00", s));
}

namespace {
// Real plan lists with the next-play column, at 2019-04-02 08:00:00.
struct TrackerRig {
    // Members are built in declaration order: rig, then lists from its engine, then the tracker.
    // This body then adds the next-play column to the four plan lists and sets the clock, so every
    // test starts on Tuesday 2019-04-02 08:00:00.
    TrackerRig()
    {
        for (TVirtualTreeAdapter* a : lists)
            TNextPlayTracker::AddColumn(a);
        rig.clock.Set(QStringLiteral("2019-04-02 08:00:00"));
    }
    EngineRig rig;
    // Once, Day, Week and Month plan lists; the holiday list goes to the tracker separately.
    const std::array<TVirtualTreeAdapter*, 4> lists{rig.engine->Lists().Once(), rig.engine->Lists().Day(),
                                                    rig.engine->Lists().Week(), rig.engine->Lists().Month()};
    // Computes nothing until a list is loaded.
    TNextPlayTracker tracker{lists, rig.engine->Lists().Holiday(), rig.clock};
};
}  // namespace

// The tracker over real lists: the column, the next bell, and the recompute
// after a reload of a plan list, of the holiday list and when time moves on.
TEST(NextPlayTracker, FillsColumnAndFollowsReloadsAndTime)
{
    TrackerRig t;
    EngineRig& rig = t.rig;
    TScheduleEngine& e = *rig.engine;
    const auto& lists = t.lists;
    TNextPlayTracker& tracker = t.tracker;
    // Counts NextBellChanged emissions from here on.
    QSignalSpy changed(&tracker, &TNextPlayTracker::NextBellChanged);

    // The column is appended last, so its index NextPlayCell is the last column.
    ASSERT_EQ(e.Lists().Day()->Columns().back().Caption, QStringLiteral("下次播放"));
    ASSERT_EQ(int(e.Lists().Day()->Columns().size()), TNextPlayTracker::NextPlayCell + 1);
    // The playing queue gets no column; it stays at 12.
    EXPECT_EQ(e.Lists().Playing()->columnCount(), 12);  // the queue keeps its layout

    // At 08:00, a daily 09:00 plan next plays today at 09:00.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("早操"), PlanWords::EveryDay, QStringLiteral("09:00:00"),
                            QStringLiteral("09:10:00")));
    // 2019-04-02 is a Tuesday, so a Monday 08:30 plan next plays on 04-08.
    rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("周会"), QStringLiteral("周一"), QStringLiteral("08:30:00"),
                            QStringLiteral("08:40:00")));
    EXPECT_EQ(e.Lists().Day()->GetCell(12, 0), QStringLiteral("2019-04-02 09:00:00"));
    EXPECT_EQ(e.Lists().Week()->GetCell(12, 0), QStringLiteral("2019-04-08 08:30:00"));
    // The next bell is the earliest next play across all four lists.
    EXPECT_EQ(tracker.NextBellName(), QStringLiteral("早操"));
    EXPECT_EQ(tracker.NextBellTime(), QStringLiteral("2019-04-02 09:00:00"));
    EXPECT_GE(changed.count(), 1);

    // A one-time plan earlier than both takes over the next bell.
    rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("考试"), QStringLiteral("2019-04-02"),
                            QStringLiteral("08:15:00"), QStringLiteral("08:20:00")));
    EXPECT_EQ(tracker.NextBellName(), QStringLiteral("考试"));

    // A holiday today: the daily plan moves to tomorrow, the one-time one stays.
    rig.AddHoliday(QStringLiteral("假"), PlanWords::Enabled, QStringLiteral("2019-04-02"), QStringLiteral("2019-04-02"));
    // One-time plans ignore holidays, so only the daily plan moves.
    EXPECT_EQ(e.Lists().Day()->GetCell(12, 0), QStringLiteral("2019-04-03 09:00:00"));
    EXPECT_EQ(tracker.NextBellName(), QStringLiteral("考试"));

    // Time passes the one-time plan: the tick moves the next bell on.
    rig.clock.Set(QStringLiteral("2019-04-02 08:15:01"));
    tracker.Tick();
    EXPECT_EQ(e.Lists().Once()->GetCell(12, 0), QStringLiteral("—"));
    EXPECT_EQ(tracker.NextBellName(), QStringLiteral("早操"));
    EXPECT_EQ(tracker.NextBellTime(), QStringLiteral("2019-04-03 09:00:00"));

    // Disabling every plan: no next bell at all.
    for (TVirtualTreeAdapter* a : lists) {
        for (int r = 0; r < a->RowCount(); ++r)
            a->GetNodeOnRow(r)->value[3] = PlanWords::Disabled;
    }
    tracker.RecomputeAll();
    EXPECT_FALSE(tracker.HasNextBell());
    // With no next bell, the time text is the dash.
    EXPECT_EQ(tracker.NextBellTime(), QStringLiteral("—"));
}

// Sorted by the next-play column, a reloaded list comes back in that order.
TEST(NextPlayTracker, SortedColumnStaysSortedAfterReload)
{
    TrackerRig t;
    EngineRig& rig = t.rig;
    TScheduleEngine& e = *rig.engine;
    // A (10:00) is added before B (09:00), so load order alone would not give B first.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("10:00:00"),
                            QStringLiteral("10:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("09:00:00"),
                            QStringLiteral("09:10:00")));
    // The first click on the column sorts descending and the second ascending, per the calls' own
    // comments.
    e.Lists().Day()->HeaderClick(TNextPlayTracker::NextPlayCell);  // descending first
    e.Lists().Day()->HeaderClick(TNextPlayTracker::NextPlayCell);  // ascending
    // Reloading the day list must reapply the ascending next-play sort: B's 09:00 comes before A's
    // 10:00.
    e.GetPlanList(e.Lists().Day(), PlanWords::Day);
    EXPECT_EQ(e.Lists().Day()->GetCell(4, 0), QStringLiteral("B"));
    EXPECT_EQ(e.Lists().Day()->GetCell(4, 1), QStringLiteral("A"));
}

// A status changed in place (the list actions' enable and disable, a one-time
// plan queued) moves the next play as a reload would.
TEST(NextPlayTracker, FollowsAStatusChangedInPlace)
{
    TrackerRig t;
    EngineRig& rig = t.rig;
    TScheduleEngine& e = *rig.engine;
    TNextPlayTracker& tracker = t.tracker;
    // Add returns the new plan's id, used below to find and disable it.
    const qint64 early = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("早操"), PlanWords::EveryDay,
                                                 QStringLiteral("09:00:00"), QStringLiteral("09:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("午休"), PlanWords::EveryDay, QStringLiteral("12:00:00"),
                            QStringLiteral("12:10:00")));
    ASSERT_EQ(tracker.NextBellName(), QStringLiteral("早操"));

    // Disables the plan in place, with no reload of the list.
    e.SetPlanStatusByID(PlanWords::Day, e.Lists().Day(), QString::number(early), PlanWords::Disabled);
    // Finds the row by the id in cell 1; row order is not assumed.
    const int row = e.Lists().Day()->FindRow(1, QString::number(early));
    ASSERT_GE(row, 0);
    EXPECT_EQ(e.Lists().Day()->GetCell(3, row), PlanWords::Disabled);
    // A disabled plan's next-play cell shows the Never text.
    EXPECT_EQ(e.Lists().Day()->GetCell(TNextPlayTracker::NextPlayCell, row), TNextPlayTracker::Never);
    // With 早操 disabled, the 12:00 plan becomes the next bell.
    EXPECT_EQ(tracker.NextBellName(), QStringLiteral("午休"));
}
