// A bell by hand: a plan (disabled too) or a file sounds now, for its
// window's length from now, what plays paused until it is over; its run is
// logged with the times it rang, and a one-time plan keeps its own status.
// Through the lists' menu and the tray's plan chosen last.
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
        for (int i = 0; i < engine->Lists().Playing()->RowCount(); ++i)
            out << engine->Lists().Playing()->GetCell(4, i) + u' ' + engine->Lists().Playing()->GetCell(6, i) + u'-' +
                       engine->Lists().Playing()->GetCell(7, i);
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
    rig.engine->PlayNow(rig.Row(rig.engine->Lists().Day(), id));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 消防演练")});
    EXPECT_EQ(rig.QueueTimes(), QStringList{QStringLiteral("消防演练 10:00:00-10:02:00")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/消防演练.mp3"));

    rig.RunFor(125000);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.LogRows(), QStringList{QStringLiteral("成功完成|每天定时播放|消防演练|2019-04-02 10:02:00")});
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Disabled);
}

// What plays is paused for the bell by hand and goes on after it, from
// where it stopped, to its own end time; what waits keeps waiting. The bell
// by hand is logged with the times it really rang.
TEST(PlayNow, PausesWhatPlaysAndGoesOnWithItAfterwards)
{
    Rig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("10:00:01"),
                            QStringLiteral("10:05:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("10:00:02"),
                            QStringLiteral("10:06:00")));
    const qint64 hand = rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Hand"), QStringLiteral("周日"),
                                                QStringLiteral("07:00:00"), QStringLiteral("07:00:30")));
    rig.RunFor(2500);
    ASSERT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 A"), QStringLiteral("等待播放 B")}));
    rig.player.Calls.clear();
    rig.engine->PlayNow(rig.Row(rig.engine->Lists().Week(), hand));
    EXPECT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 Hand"), QStringLiteral("已暂停 A"),
                                        QStringLiteral("等待播放 B")}));
    EXPECT_EQ(rig.QueueTimes()[0], QStringLiteral("Hand 10:00:02-10:00:32"));
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Hand.mp3")) << "it sounds at the press";
    ASSERT_GE(rig.player.Calls.size(), 1);
    EXPECT_EQ(rig.player.Calls[0], QStringLiteral("Hold")) << rig.player.Calls.join(u',').toStdString();
    EXPECT_EQ(rig.HandBellTexts.last(), QStringLiteral("立即播放“Hand”：“A”已暂停，播完后继续。"));

    rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 0, 33)));
    EXPECT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 A"), QStringLiteral("等待播放 B")}));
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/A.mp3"));
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
    EXPECT_TRUE(rig.player.Calls.contains(QStringLiteral("Unhold")));
    EXPECT_EQ(rig.player.Calls.count(QStringLiteral("Open /music/A.mp3")), 0) << "it goes on, not from the start";
    EXPECT_EQ(rig.HandBellTexts.last(), QStringLiteral("立即播放已结束，“A”继续播放。"));
    EXPECT_EQ(rig.engine->Display().lblRemainingPlan, QStringLiteral("10:05:00"));
    EXPECT_TRUE(rig.engine->Display().btnPauseEnabled);

    rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 5, 2)));
    EXPECT_EQ(rig.LogReasons(), (QStringList{QStringLiteral("成功完成|Hand|10:00:02-10:00:32|立即播放"),
                                             QStringLiteral("成功完成|A|10:00:01-10:05:00|")}));
    EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 B")});
    EXPECT_TRUE(rig.Problems.isEmpty());
}

// Music whose window closes while the bell by hand plays ends then, as at
// its end time; music paused with 暂停 stays paused after the bell.
TEST(PlayNow, WhatWasPausedEndsWithItsWindowOrStaysPausedAsTheUserLeftIt)
{
    {
        Rig rig;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                QStringLiteral("10:00:01"), QStringLiteral("10:00:20")));
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay,
                                QStringLiteral("10:00:02"), QStringLiteral("10:06:00")));
        const qint64 hand = rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Hand"), QStringLiteral("周日"),
                                                    QStringLiteral("07:00:00"), QStringLiteral("07:00:30")));
        rig.RunFor(2500);
        rig.engine->PlayNow(rig.Row(rig.engine->Lists().Week(), hand));
        rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 0, 21)));
        EXPECT_EQ(rig.Queue(), (QStringList{QStringLiteral("正在播放 Hand"), QStringLiteral("等待播放 B")}));
        EXPECT_FALSE(rig.player.HasHeld());
        EXPECT_EQ(rig.LogReasons(),
                  QStringList{QStringLiteral("成功完成|A|10:00:01-10:00:20|立即播放期间到了结束时间")});
        rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 0, 33)));
        EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 B")});
        EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/B.mp3"));
    }
    {
        Rig rig;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                QStringLiteral("10:00:01"), QStringLiteral("10:05:00")));
        const qint64 hand = rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Hand"), QStringLiteral("周日"),
                                                    QStringLiteral("07:00:00"), QStringLiteral("07:00:10")));
        rig.RunFor(2500);
        rig.engine->btnPlayClick(2);
        rig.engine->PlayNow(rig.Row(rig.engine->Lists().Week(), hand));
        rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(10, 0, 14)));
        EXPECT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 A")});
        EXPECT_EQ(rig.player.Mode(), TPlayerMode::Paused);
        EXPECT_TRUE(rig.engine->Display().btnPlayEnabled);
        rig.engine->btnPlayClick(1);
        EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
        EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/A.mp3"));
    }
}

TEST(PlayNow, AOneTimePlanKeepsItsOwnStatusAndItsNextPlay)
{
    Rig rig;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("考试"), QStringLiteral("2019-04-03"),
                                              QStringLiteral("09:00:00"), QStringLiteral("09:00:10")));
    rig.engine->PlayNow(rig.Row(rig.engine->Lists().Once(), id));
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
    // The times it really rang, not a day's window that ends where it began.
    EXPECT_EQ(rig.LogReasons(), QStringList{QStringLiteral("成功完成|fire drill.mp3|10:00:00-10:00:05|立即播放")});
}

// A window that passes midnight ends the next day, when its length is up.
TEST(PlayNow, AWindowThatPassesMidnightEndsTheNextDay)
{
    Rig rig;
    rig.clock.Set(QStringLiteral("2019-04-02 23:59:30"));
    rig.player.LengthMs = 3600000;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Late"), PlanWords::EveryDay,
                                              QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    rig.engine->PlayNow(rig.Row(rig.engine->Lists().Day(), id));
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
    rig.engine->PlayNow(rig.Row(rig.engine->Lists().Day(), id));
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
    EXPECT_EQ(e.Lists().Playing()->RowCount(), 0);
    w.pgcPlan->setCurrentWidget(w.vstDay);
    w.vstDay->setFocus();
    e.Lists().Day()->SetFocusedRow(0);
    QTest::keyClick(w.vstDay, Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(e.Lists().Playing()->RowCount(), 1);
    EXPECT_EQ(e.Lists().Playing()->GetCell(4, 0), QStringLiteral("Off"));
    EXPECT_EQ(e.Lists().Playing()->GetCell(3, 0), PlanWords::Playing);

    // The monthly plan chosen last in its list: the tray's item plays it,
    // at once, in place of the bell by hand before.
    w.pgcPlan->setCurrentWidget(w.vstMonth);
    e.Lists().Month()->SetFocusedRow(0);
    w.PlayChosenNow();
    ASSERT_EQ(e.Lists().Playing()->RowCount(), 1);
    EXPECT_EQ(e.Lists().Playing()->GetCell(4, 0), QStringLiteral("Monthly"));
    EXPECT_EQ(e.Lists().Playing()->GetCell(3, 0), PlanWords::Playing);
    w.hide();
}

}  // namespace
