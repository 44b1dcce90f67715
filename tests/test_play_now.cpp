// A bell by hand: a plan (disabled too) or a file joins the queue now, at the
// head when nothing plays or right behind what plays, for its window's
// length from now; its run is logged like any, and a one-time plan keeps
// its own status. Through the lists' menu and the tray's plan chosen last.
#include <QTest>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "forms/DayView.h"
#include "forms/ListActions.h"
#include "helpers/uVirtualTreeView.h"
#include "support/EngineRig.h"
#include "support/MainRig.h"

namespace {

struct Rig : EngineRig {
    Rig()
    {
        clock.Set(QStringLiteral("2019-04-02 10:00:00"));
        player.LengthMs = 600000;  // longer than the windows here
    }
    const TGridData& Row(TVirtualTreeAdapter* list, qint64 id) { return *list->GetNodeOnRow(list->FindRow(1, QString::number(id))); }
    QStringList QueueTimes() const
    {
        QStringList out;
        for (int i = 0; i < engine->FVSTPlaying->RowCount(); ++i)
            out << engine->FVSTPlaying->GetCell(4, i) + u' ' + engine->FVSTPlaying->GetCell(6, i) + u'-' +
                       engine->FVSTPlaying->GetCell(7, i);
        return out;
    }
};

TEST(PlayNow, ADisabledPlanRingsAtOnceForItsWindowAndIsLogged)
{
    Rig rig;
    TPlanRecord p = EngineRig::Plan(PlanWords::Day, QStringLiteral("消防演练"), PlanWords::EveryDay,
                                    QStringLiteral("15:00:00"), QStringLiteral("15:02:00"));
    p.Status = PlanWords::Disabled;
    const qint64 id = rig.Add(p);
    rig.engine->PlayNow(rig.Row(rig.engine->FVSTDay, id));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 消防演练")});
    EXPECT_EQ(rig.QueueTimes(), QStringList{QStringLiteral("消防演练 10:00:00-10:02:00")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/消防演练.mp3"));

    rig.RunFor(125000);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.LogRows(), QStringList{QStringLiteral("成功完成|每天定时播放|消防演练|2019-04-02 10:02:00")});
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Disabled);
}

TEST(PlayNow, BehindWhatPlaysAheadOfWhatWaits)
{
    Rig rig;
    const qint64 a = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                             QStringLiteral("10:00:01"), QStringLiteral("10:05:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("10:00:02"),
                            QStringLiteral("10:06:00")));
    const qint64 hand = rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Hand"), QStringLiteral("周日"),
                                                QStringLiteral("07:00:00"), QStringLiteral("07:00:30")));
    rig.RunFor(2500);
    ASSERT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 A"), QStringLiteral("等待播放 B")}));
    rig.engine->PlayNow(rig.Row(rig.engine->FVSTWeek, hand));
    EXPECT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 A"), QStringLiteral("等待播放 Hand"),
                                        QStringLiteral("等待播放 B")}));
    EXPECT_EQ(rig.QueueTimes()[1], QStringLiteral("Hand 10:00:02-10:00:32"));
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/A.mp3")) << "what plays goes on";
    // Its window closes while A still plays: it never starts, and the log
    // says it was missed; then A ends.
    rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 5, 2)));
    const QStringList log = rig.LogRows();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("错过播放|每周定时播放|Hand|2019-04-02 10:00:32"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("成功完成|每天定时播放|A|")));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 B")});
    (void)a;
}

TEST(PlayNow, AOneTimePlanKeepsItsOwnStatusAndItsNextPlay)
{
    Rig rig;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("考试"), QStringLiteral("2019-04-03"),
                                              QStringLiteral("09:00:00"), QStringLiteral("09:00:10")));
    rig.engine->PlayNow(rig.Row(rig.engine->FVSTOnce, id));
    rig.RunFor(12000);
    EXPECT_EQ(rig.LogRows().size(), 1);
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Enabled) << "it still rings tomorrow";
    // And it does.
    rig.RunUntil(QDateTime(QDate(2019, 4, 3), QTime(9, 0, 12)));
    EXPECT_EQ(rig.LogRows().size(), 2);
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Completed);
}

TEST(PlayNow, AFileOnceNamedAfterItself)
{
    Rig rig;
    rig.player.Lengths.insert(QStringLiteral("/sounds/fire drill.mp3"), 4000);
    rig.engine->PlayFileNow(QStringLiteral("/sounds/fire drill.mp3"));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 fire drill.mp3")});
    rig.RunFor(6000);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.LogRows(), QStringList{QStringLiteral("成功完成|一次性定时播放|fire drill.mp3|2019-04-02 10:00:05")});
}

// A window that passes midnight ends the next day, when its length is up.
TEST(PlayNow, AWindowThatPassesMidnightEndsTheNextDay)
{
    Rig rig;
    rig.clock.Set(QStringLiteral("2019-04-02 23:59:30"));
    rig.player.LengthMs = 3600000;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Late"), PlanWords::EveryDay,
                                              QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    rig.engine->PlayNow(rig.Row(rig.engine->FVSTDay, id));
    EXPECT_EQ(rig.QueueTimes(), QStringList{QStringLiteral("Late 23:59:30-00:09:30")});
    rig.RunUntil(QDateTime(QDate(2019, 4, 3), QTime(0, 9, 0)));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 Late")});
    rig.RunUntil(QDateTime(QDate(2019, 4, 3), QTime(0, 9, 31)));
    EXPECT_EQ(rig.LogRows(), QStringList{QStringLiteral("成功完成|每天定时播放|Late|2019-04-03 00:09:30")});
}

// Through the window: the plan lists' menu item and key, and the tray's
// item for the plan chosen last.
// A plan rung by hand just before its own second: its own bell of the day
// still joins at its second (behind the one rung by hand), not "错过播放".
TEST(PlayNow, RungByHandTheOwnBellOfTheDayStillPlays)
{
    Rig rig;
    rig.player.LengthMs = 3000;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                                              QStringLiteral("10:00:05"), QStringLiteral("10:00:35")));
    rig.engine->PlayNow(rig.Row(rig.engine->FVSTDay, id));
    rig.RunFor(10000);
    QStringList statuses;
    for (const QString& row : rig.LogRows())
        statuses << row.section(u'|', 0, 0);
    EXPECT_EQ(statuses, (QStringList{PlanWords::Completed, PlanWords::Completed}));
}

TEST(PlayNowWindow, MenuItemKeyAndThePlanChosenLast)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 10:00:00"));
    rig.Player.LengthMs = 600000;
    TPlanRecord p = EngineRig::Plan(PlanWords::Day, QStringLiteral("Off"), PlanWords::EveryDay,
                                    QStringLiteral("15:00:00"), QStringLiteral("15:02:00"));
    p.Status = PlanWords::Disabled;
    InsertPlan(*rig.Db, p);
    InsertPlan(*rig.Db, EngineRig::Plan(PlanWords::Month, QStringLiteral("Monthly"), QStringLiteral("每月 5 号"),
                                        QStringLiteral("15:00:00"), QStringLiteral("15:00:20")));
    TfrmMain& w = rig.Window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    TScheduleEngine& e = w.Engine();

    w.Actions().mniDayClick(QStringLiteral("立即播放"));  // no row chosen: nothing
    EXPECT_EQ(e.FVSTPlaying->RowCount(), 0);
    w.pgcPlan->setCurrentWidget(w.vstDay);
    w.vstDay->setFocus();
    e.FVSTDay->SetFocusedRow(0);
    QTest::keyClick(w.vstDay, Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(e.FVSTPlaying->RowCount(), 1);
    EXPECT_EQ(e.FVSTPlaying->GetCell(4, 0), QStringLiteral("Off"));
    EXPECT_EQ(e.FVSTPlaying->GetCell(3, 0), PlanWords::Playing);

    // The monthly plan chosen last in its list: the tray's item plays it.
    w.pgcPlan->setCurrentWidget(w.vstMonth);
    e.FVSTMonth->SetFocusedRow(0);
    w.PlayChosenNow();
    ASSERT_EQ(e.FVSTPlaying->RowCount(), 2);
    EXPECT_EQ(e.FVSTPlaying->GetCell(4, 1), QStringLiteral("Monthly"));
    w.hide();
}

}  // namespace
