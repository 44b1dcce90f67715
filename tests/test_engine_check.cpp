// Which plans start when: the plan check pass against lists loaded from the database.

#include <gtest/gtest.h>

#include "support/EngineRig.h"

namespace {

// Play-date text for week plans that lists every day of the week, so a week plan carrying it is
// due on any date, such as the Tuesday 2019-04-02 used below.
const QString AllWeek = QStringLiteral("周一、二、三、四、五、六、日");

// Runs the plan check three times in the given second (no playing ticks).
void PassesInSecond(EngineRig& rig, const QString& moment)
{
    rig.clock.Set(moment);
    // Three passes 333 ms apart fall at 0, 333 and 666 ms into the same second. A plan due in that
    // second is checked three times, so any test expecting one row also shows that repeated passes
    // add nothing more.
    for (int i = 0; i < 3; ++i) {
        rig.CheckPlan();
        rig.clock.AddMSecs(333);
    }
}

// Joins each playing-list row as "kind:name" from columns 2 and 4, in row order and separated by
// spaces, so a whole queue order can be compared as one string. An empty list gives an empty
// string.
QString Kinds(const EngineRig& rig)
{
    QStringList out;
    for (int i = 0; i < rig.engine->Lists().Playing()->RowCount(); ++i)
        out << rig.engine->Lists().Playing()->GetCell(2, i) + u':' + rig.engine->Lists().Playing()->GetCell(4, i);
    return out.join(u' ');
}

}  // namespace

TEST(EngineCheck, DayPlanJoinsOnceInItsSecondAsWaiting)
{
    EngineRig rig;
    // The limit dates cover all of April, so 2019-04-02 is inside the plan's range.
    TPlanRecord p = EngineRig::Plan(PlanWords::Day, QStringLiteral("Morning"), PlanWords::EveryDay,
                                    QStringLiteral("08:00:00"), QStringLiteral("08:10:00"));
    p.LimitBeginDate = QStringLiteral("2019-04-01");
    p.LimitEndDate = QStringLiteral("2019-04-30");
    const qint64 id = rig.Add(p);

    // In the second before the begin time nothing joins, even after three passes.
    PassesInSecond(rig, QStringLiteral("2019-04-02 07:59:59"));
    EXPECT_EQ(rig.engine->Lists().Playing()->RowCount(), 0);
    // Passes in the begin second and in the second after it must still leave a single row.
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:00"));
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:01"));

    // ASSERT rather than EXPECT, so GetNodeOnRow(0) is never reached on an empty list.
    ASSERT_EQ(rig.engine->Lists().Playing()->RowCount(), 1);
    const TGridData& row = *rig.engine->Lists().Playing()->GetNodeOnRow(0);
    // The expected cells in column order are: sequence "1", database id, kind, status, name, play
    // date, begin, end, file path, limit begin, limit end, and the two limits joined by '~'. The
    // status reads Waiting although the plan was stored with the rig's own status.
    const QStringList expected{QStringLiteral("1"), QString::number(id), PlanWords::Day, PlanWords::Waiting,
                               QStringLiteral("Morning"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                               QStringLiteral("08:10:00"), QStringLiteral("/music/Morning.mp3"),
                               QStringLiteral("2019-04-01"), QStringLiteral("2019-04-30"),
                               QStringLiteral("2019-04-01~2019-04-30")};
    for (int c = 0; c < expected.size(); ++c)
        EXPECT_EQ(row.value[size_t(c)], expected[c]) << "cell " << c;
    // The pass must not have raised any message box.
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
}

TEST(EngineCheck, DuplicateTestMatchesKindAndName)
{
    EngineRig rig;
    const qint64 first = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                                                 QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    // Same kind and name as the first plan, due five seconds later. It is expected not to join,
    // because a day plan named Bell is already in the playing list.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                            QStringLiteral("08:00:05"), QStringLiteral("08:30:00")));
    // Same name but another kind, so it is expected to join at 08:00:05.
    rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Bell"), AllWeek, QStringLiteral("08:00:05"),
                            QStringLiteral("08:30:00")));
    // The play date names the 2nd of the month, which matches 2019-04-02.
    rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("Other"), QStringLiteral("每月 2 号"),
                            QStringLiteral("08:00:05"), QStringLiteral("08:30:00")));

    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:00"));
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:05"));

    EXPECT_EQ(Kinds(rig), PlanWords::Day + QStringLiteral(":Bell ") + PlanWords::Week + QStringLiteral(":Bell ") + PlanWords::Month + QStringLiteral(":Other"));
    // Row 0 must be the first Bell, which confirms that the 08:00:05 day plan was the one left
    // out.
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(1, 0), QString::number(first));
}

TEST(EngineCheck, NoPlayPeriodsSuppressAllButOneTimePlans)
{
    struct Case {
        const char* holidayStatus;  // nullptr: no period
        const char* begin;
        const char* end;
        const char* today;
        bool suppressed;
    };
    // Only the two cases whose period is stored as "已启用" with a range that holds today expect
    // suppression. The day before, the day after, and the "已禁用" period leave every plan free to
    // join.
    const Case cases[] = {
        {nullptr, "", "", "2019-05-01", false},
        {"已启用", "2019-05-01", "2019-05-01", "2019-05-01", true},
        {"已启用", "2019-05-01", "2019-05-01", "2019-04-30", false},
        {"已启用", "2019-05-01", "2019-05-01", "2019-05-02", false},
        {"已禁用", "2019-05-01", "2019-05-01", "2019-05-01", false},
        {"已启用", "2019-04-25", "2019-05-05", "2019-05-01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.today) + " " + (c.holidayStatus ? c.holidayStatus : "none") + " " + c.begin);
        EngineRig rig;
        const QString today = QString::fromUtf8(c.today);
        // Gives the day of the month for today, so the month plan is due today. For example,
        // "2019-05-01" gives "1", and the play date becomes "每月 1 号".
        const QString day = QString::number(QDate::fromString(today, TimeFormats::Date).day());
        if (c.holidayStatus)
            rig.AddHoliday(QStringLiteral("May Day"), QString::fromUtf8(c.holidayStatus),
                           QString::fromUtf8(c.begin), QString::fromUtf8(c.end));
        // Added in reverse kind order: the queue order comes from the check order.
        rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("M"), QStringLiteral("每月 ") + day + QStringLiteral(" 号"),
                                QStringLiteral("09:00:00"), QStringLiteral("09:10:00")));
        rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("W"), AllWeek, QStringLiteral("09:00:00"),
                                QStringLiteral("09:10:00")));
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("09:00:00"),
                                QStringLiteral("09:10:00")));
        // A one-time plan's play date is the date text itself, here today's.
        rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), today, QStringLiteral("09:00:00"),
                                QStringLiteral("09:10:00")));

        PassesInSecond(rig, today + QStringLiteral(" 09:00:00"));
        // The expected order runs Once, Day, Week, Month. This is the reverse of the order the
        // plans were added in.
        const QString all = PlanWords::Once + QStringLiteral(":O ") + PlanWords::Day + QStringLiteral(":D ") + PlanWords::Week + QStringLiteral(":W ")
                            + PlanWords::Month + QStringLiteral(":M");
        // When suppressed, only the one-time plan joins.
        EXPECT_EQ(Kinds(rig), c.suppressed ? PlanWords::Once + QStringLiteral(":O") : all);
        EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
    }
}

TEST(EngineCheck, DatesOfDayWeekAndMonthPlans)
{
    struct Case {
        const char* kind;  // "day", "week", "month"
        const char* playDate;
        const char* limitBegin;
        const char* limitEnd;
        const char* today;
        bool due;
    };
    // Both limit dates are inclusive (04-01 and 04-30 are due). A month plan for the 31st is not
    // due on 04-30 or on 05-01, only on 05-31. "1 号" must not match the 10th or the 11th. A week
    // plan whose limits allow only 04-10 is not due on 04-03, which is also a Wednesday.
    const Case cases[] = {
        {"day", "每天", "2019-04-01", "2019-04-30", "2019-03-31", false},
        {"day", "每天", "2019-04-01", "2019-04-30", "2019-04-01", true},
        {"day", "每天", "2019-04-01", "2019-04-30", "2019-04-30", true},
        {"day", "每天", "2019-04-01", "2019-04-30", "2019-05-01", false},
        {"week", "周六、日", "无限制", "无限制", "2019-04-05", false},  // Friday
        {"week", "周六、日", "无限制", "无限制", "2019-04-06", true},   // Saturday
        {"week", "周六、日", "无限制", "无限制", "2019-04-07", true},   // Sunday
        {"week", "周六、日", "无限制", "无限制", "2019-04-08", false},  // Monday
        {"week", "周一、三、五", "2019-04-10", "2019-04-10", "2019-04-10", true},
        {"week", "周一、三、五", "2019-04-10", "2019-04-10", "2019-04-03", false},
        {"month", "每月 31 号", "无限制", "无限制", "2019-04-30", false},
        {"month", "每月 31 号", "无限制", "无限制", "2019-05-01", false},
        {"month", "每月 31 号", "无限制", "无限制", "2019-05-31", true},
        {"month", "每月 1 号", "无限制", "无限制", "2019-04-01", true},
        {"month", "每月 1 号", "无限制", "无限制", "2019-04-10", false},
        {"month", "每月 1 号", "无限制", "无限制", "2019-04-11", false},
        {"month", "每月 1 号", "2019-05-01", "2019-12-31", "2019-04-01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.playDate + " on " + c.today);
        EngineRig rig;
        // Maps the case's kind word to the list of that kind.
        const QString kind = QString::fromUtf8(c.kind) == u"day"    ? PlanWords::Day
                             : QString::fromUtf8(c.kind) == u"week" ? PlanWords::Week
                                                                    : PlanWords::Month;
        // One row in the list under test, built directly.
        TVirtualTreeAdapter* list = rig.engine->Lists().Plan(kind);
        // The list is emptied and given one row written cell by cell, bypassing the database. The
        // cells follow the same column order as the playing list, and the id is an arbitrary "7".
        list->Clear();
        list->AddRow(1);
        const QStringList cells{QStringLiteral("1"), QStringLiteral("7"), kind, PlanWords::Enabled,
                                QStringLiteral("P"), QString::fromUtf8(c.playDate), QStringLiteral("10:00:00"),
                                QStringLiteral("10:05:00"), QStringLiteral("/m/p.mp3"),
                                QString::fromUtf8(c.limitBegin), QString::fromUtf8(c.limitEnd)};
        for (int i = 0; i < cells.size(); ++i)
            list->SetCell(i, 0, cells[i]);
        PassesInSecond(rig, QString::fromUtf8(c.today) + QStringLiteral(" 10:00:00"));
        // A due plan joins once in its second.
        EXPECT_EQ(rig.engine->Lists().Playing()->RowCount(), c.due ? 1 : 0);
        PassesInSecond(rig, QString::fromUtf8(c.today) + QStringLiteral(" 10:00:01"));
        // One second later the count is unchanged, so the plan does not join a second time.
        EXPECT_EQ(rig.engine->Lists().Playing()->RowCount(), c.due ? 1 : 0);
        EXPECT_TRUE(rig.boxes.Shown.isEmpty());
    }
}

TEST(EngineCheck, DisabledPlansAndPastOneTimePlansNeverStart)
{
    EngineRig rig;
    TPlanRecord off = EngineRig::Plan(PlanWords::Day, QStringLiteral("Off"), PlanWords::EveryDay,
                                      QStringLiteral("08:00:00"), QStringLiteral("08:10:00"));
    // A disabled plan must never join, even though its time falls inside the run.
    off.Status = PlanWords::Disabled;
    rig.Add(off);
    // Saved after its time had passed today.
    const qint64 past = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("Past"), QStringLiteral("2019-04-02"),
                                                QStringLiteral("07:00:00"), QStringLiteral("07:10:00")));
    // Twenty seconds from 07:59:50 cover 08:00:00, the disabled plan's begin. The one-time plan's
    // 07:00:00 begin had already passed before the run started.
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:50"));
    rig.RunFor(20000);
    EXPECT_EQ(rig.engine->Lists().Playing()->RowCount(), 0);
    // The past one-time plan keeps its Enabled status in the table and is neither queued nor
    // marked.
    EXPECT_EQ(rig.PlanStatus(past), PlanWords::Enabled);
}

TEST(EngineCheck, OneTimePlanIsMarkedWaitingInTableAndList)
{
    EngineRig rig;
    // The name contains single quotes. The status change is still expected to reach this plan's
    // table row and its list row.
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("It's O'Neil"),
                                              QStringLiteral("2019-04-02"), QStringLiteral("08:00:00"),
                                              QStringLiteral("08:10:00")));
    // Tomorrow's one-time plan is not due and keeps Enabled.
    rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("Tomorrow"), QStringLiteral("2019-04-03"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:00"));

    // PlanStatus reads the status back from the database table.
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Waiting);
    EXPECT_EQ(rig.engine->Lists().Once()->GetCell(3, 0), PlanWords::Waiting);  // "It's..." sorts first
    EXPECT_EQ(rig.engine->Lists().Once()->GetCell(3, 1), PlanWords::Enabled);
    EXPECT_EQ(Kinds(rig), PlanWords::Once + QStringLiteral(":It's O'Neil"));
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
}

TEST(EngineCheck, RestoreAtStartPutsBackWaitingOneTimePlans)
{
    EngineRig rig;
    // Inserts straight into the database, bypassing rig.Add. Every plan is dated 2019-04-01, ends
    // at 23:00:00, and has no begin limit.
    auto once = [&](const char* name, const QString& status, const char* begin) {
        TPlanRecord p = EngineRig::Plan(PlanWords::Once, QString::fromUtf8(name), QStringLiteral("2019-04-01"),
                                        QString::fromUtf8(begin), QStringLiteral("23:00:00"));
        p.Status = status;
        p.LimitBeginDate = PlanWords::NoLimit;
        return InsertPlan(*rig.db, p);
    };
    // Of the four statuses, only Waiting ("Late") and Playing ("Early") are expected back in the
    // queue. Completed and Enabled plans stay out.
    const qint64 late = once("Late", PlanWords::Waiting, "10:00:00");
    once("Done", PlanWords::Completed, "08:00:00");
    const qint64 early = once("Early", PlanWords::Playing, "09:00:00");
    once("New", PlanWords::Enabled, "07:00:00");
    TPlanRecord day = EngineRig::Plan(PlanWords::Day, QStringLiteral("Daily"), PlanWords::EveryDay,
                                      QStringLiteral("06:00:00"), QStringLiteral("07:00:00"));
    day.Status = PlanWords::Waiting;  // only one-time plans are restored
    InsertPlan(*rig.db, day);

    rig.clock.Set(QStringLiteral("2019-04-01 12:00:00"));  // their windows are still open
    // Restores the stored one-time plans into the playing list at the current clock.
    rig.engine->GetOncePlayingList();

    // In begin-time order; what was playing plays again from the start.
    ASSERT_EQ(rig.engine->Lists().Playing()->RowCount(), 2);
    // "Early" (09:00) comes before "Late" (10:00), and its stored Playing status returns as
    // Waiting.
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(1, 0), QString::number(early));
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(3, 0), PlanWords::Waiting);
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(0, 1), QStringLiteral("2"));
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(1, 1), QString::number(late));
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(3, 1), PlanWords::Waiting);
    // The NoLimit begin limit shows in column 11, the joined range, as NoLimit alone.
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(10, 1), PlanWords::NoLimit);
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(11, 1), PlanWords::NoLimit);
    // Restoring writes no log rows.
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

TEST(EngineCheck, RestoredWaitingPlanPlays)
{
    EngineRig rig;
    TPlanRecord p = EngineRig::Plan(PlanWords::Once, QStringLiteral("Left over"), QStringLiteral("2019-04-02"),
                                    QStringLiteral("08:00:00"), QStringLiteral("23:00:00"));
    p.Status = PlanWords::Waiting;
    // The plan is stored as Waiting directly, so the lists are loaded afterwards to show it.
    const qint64 id = InsertPlan(*rig.db, p);
    rig.LoadLists();
    rig.clock.Set(QStringLiteral("2019-04-02 12:00:00"));
    rig.engine->GetOncePlayingList();
    // The fake player reports a five-second length, and the run lets that length pass.
    rig.player.LengthMs = 5000;
    rig.RunFor(1000);
    // Within the first second, the restored plan's file is opened.
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Left over.mp3"));
    rig.RunFor(10000);
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Completed);
    // One log row, laid out as status|kind|name|time, records the plan's completion.
    EXPECT_EQ(rig.LogRows(), QStringList{PlanWords::Completed + u'|' + PlanWords::Once + QStringLiteral("|Left over|2019-04-02 12:00:06")});
}

TEST(EngineCheck, SortedQueueTakesNewRowInItsPlace)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("09:00:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                            QStringLiteral("09:00:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("C"), PlanWords::EveryDay, QStringLiteral("08:00:02"),
                            QStringLiteral("09:00:00")));
    // With a sort order set, each new row is expected at its sorted place rather than at the end.
    rig.engine->Lists().Playing()->HeaderClick(4);  // by name, descending

    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:00"));
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:01"));
    // After two seconds, B and A are queued in descending name order.
    EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Waiting + QStringLiteral(" B"), PlanWords::Waiting + QStringLiteral(" A")}));
    PassesInSecond(rig, QStringLiteral("2019-04-02 08:00:02"));
    EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Waiting + QStringLiteral(" C"), PlanWords::Waiting + QStringLiteral(" B"),
                                        PlanWords::Waiting + QStringLiteral(" A")}));
    // Cell 0 is the row count at each append, not renumbered by the sort.
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(0, 0), QStringLiteral("3"));
    // A, now the last row, keeps the "2" it was given as the second row appended.
    EXPECT_EQ(rig.engine->Lists().Playing()->GetCell(0, 2), QStringLiteral("2"));
}

TEST(EngineCheck, BadDateTextsAreReportedOncePerTextAndDoNotQualify)
{
    EngineRig rig;
    TPlanRecord bad = EngineRig::Plan(PlanWords::Day, QStringLiteral("Bad"), PlanWords::EveryDay,
                                      QStringLiteral("08:00:00"), QStringLiteral("08:10:00"));
    // Month and day lack their leading zeros, so the text does not parse as a date.
    bad.LimitBeginDate = QStringLiteral("2019-4-1");
    bad.LimitEndDate = QStringLiteral("2019-04-31");  // no such day
    rig.Add(bad);
    bad.PlanName = QStringLiteral("Bad too");
    bad.PlanType = PlanWords::Week;
    bad.PlayDate = AllWeek;
    // A second plan with the same unreadable texts must not bring a second message for them.
    rig.Add(bad);  // same bad texts
    rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("Good"), QStringLiteral("每月 2 号"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    // A period that would cover today were its dates readable.
    rig.AddHoliday(QStringLiteral("Broken"), PlanWords::Enabled, QStringLiteral("2019/04/01"), QStringLiteral("2019-04-30"));

    rig.clock.Set(QStringLiteral("2019-04-02 07:59:58"));
    // Fifteen passes 333 ms apart run from 07:59:58 to past 08:00:02. They cover the plans'
    // 08:00:00 second, and each pass meets the bad texts again.
    for (int i = 0; i < 15; ++i) {
        rig.CheckPlan();
        rig.clock.AddMSecs(333);
    }
    // One message per distinct bad text, despite fifteen passes and two plans: the holiday's begin
    // first, then the plans' begin and end limits.
    EXPECT_EQ(rig.boxes.Shown, (QStringList{QStringLiteral("StandardError: “2019/04/01”不是有效的日期"),
                                            QStringLiteral("StandardError: “2019-4-1”不是有效的日期"),
                                            QStringLiteral("StandardError: “2019-04-31”不是有效的日期")}));
    // The plans with bad limits never qualify. Only the readable month plan joins.
    EXPECT_EQ(Kinds(rig), PlanWords::Month + QStringLiteral(":Good"));
}


// A one-time plan stored as waiting (or playing) for a day still to come had
// joined on a clock that was ahead: it is not played at the start, but
// enabled again, and it plays on its day at its second.
TEST(EngineCheck, AOneTimePlanQueuedForADayToComeWaitsForItsDay)
{
    for (const QString& status : {PlanWords::Waiting, PlanWords::Playing}) {
        SCOPED_TRACE(status.toStdString());
        EngineRig rig;
        TPlanRecord p = EngineRig::Plan(PlanWords::Once, QStringLiteral("Tomorrow"), QStringLiteral("2019-04-03"),
                                        QStringLiteral("08:00:00"), QStringLiteral("08:10:00"));
        p.Status = status;
        // Stored directly with a date one day after the clock that follows.
        const qint64 id = InsertPlan(*rig.db, p);
        rig.LoadLists();
        rig.clock.Set(QStringLiteral("2019-04-02 12:00:00"));
        // Restoring on the day before must not queue the plan.
        rig.engine->GetOncePlayingList();
        rig.RunFor(3000);
        EXPECT_TRUE(rig.Queue().isEmpty());
        EXPECT_TRUE(rig.LogRows().isEmpty());
        // Instead, its status is reset to Enabled in the table.
        EXPECT_EQ(rig.PlanStatus(id), PlanWords::Enabled);
        // The lists are reloaded from the database before the clock moves to the plan's day.
        rig.LoadLists();
        rig.clock.Set(QStringLiteral("2019-04-03 07:59:59"));
        // The engine is told the clock was set, then the two-second run covers 08:00:00.
        rig.ClockWasSet();
        rig.RunFor(2000);
        // The plan joins on its day and is playing by the end of the run.
        EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Tomorrow")});
    }
}
