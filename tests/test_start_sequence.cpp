// The start when another program holds the database: the window waits for
// it without holding up, says why, keeps its timers, and reads what it needs
// in order once it can: what an earlier run left in the journal first, then
// the queue, the marks and the lists. A plan due while it waited is late, not
// lost; one due after the lock rings at its second.

#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "engine/StartSequence.h"
#include "support/ForeignLock.h"
#include "support/MainRig.h"

namespace {

QDateTime At(const QString& text) { return QDateTime::fromString(text, TimeFormats::DateTime); }

TPlanRecord Daily(const QString& name, const QString& begin)
{
    return {{}, PlanWords::Day, PlanWords::Enabled, name, PlanWords::EveryDay, begin,
            QTime::fromString(begin, TimeFormats::Time).addSecs(600).toString(TimeFormats::Time),
            QStringLiteral("/music/") + name + QStringLiteral(".mp3"), PlanWords::NoLimit, PlanWords::NoLimit};
}

}  // namespace

TEST(StartSequence, ALockOverTheStartDelaysTheListsNotTheBells)
{
    MainRig rig;
    InsertPlan(*rig.Db, Daily(QStringLiteral("During"), QStringLiteral("08:00:05")));
    InsertPlan(*rig.Db, Daily(QStringLiteral("After"), QStringLiteral("08:00:30")));
    rig.Clock.Set(At(QStringLiteral("2019-04-02 08:00:00")));
    TfrmMain& w = rig.Window();
    auto lock = std::make_unique<ForeignLock>(rig.Folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(lock->Held());
    QElapsedTimer took;
    took.start();
    w.FormShow();
    // The window did not wait for the lock.
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 0);
    EXPECT_FALSE(w.tmrCheckPlan->isActive()) << "nothing is examined before the lists are read";
    EXPECT_TRUE(w.tmrShutdown->isActive());
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("正在等待数据文件")))
        << w.statusBar()->currentMessage().toStdString();
    // Twenty seconds of the lock: the first plan falls due meanwhile.
    rig.Clock.Set(At(QStringLiteral("2019-04-02 08:00:20")));
    QTest::qWait(700);
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 0);
    lock.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Start()->Done(); }, 5000));
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 2);
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    ASSERT_TRUE(w.tmrCheckPlan->isActive());
    // The first pass finds the plan of the lock's span, late but within the catch-up.
    w.Engine().TimerFired(TEngineTimer::CheckPlan);
    w.Engine().TimerFired(TEngineTimer::CheckPlaying);
    ASSERT_EQ(w.Engine().Queue().size(), 1u);
    EXPECT_EQ(w.Engine().Queue().front().Plan.PlanName, QStringLiteral("During"));
    EXPECT_EQ(w.Engine().Queue().front().Status, PlanWords::Playing);
    rig.Clock.Set(At(QStringLiteral("2019-04-02 08:00:30")));
    w.Engine().TimerFired(TEngineTimer::CheckPlan);
    ASSERT_EQ(w.Engine().Queue().size(), 2u);
    EXPECT_EQ(w.Engine().Queue().back().Plan.PlanName, QStringLiteral("After"));
    // Nothing was said in a box: the status line said why it waited.
    EXPECT_TRUE(rig.Boxes.Shown.isEmpty()) << rig.Boxes.Shown.join(u'\n').toStdString();
}

// What an earlier run left in the journal goes in before the queue and the
// marks are read: read before, the queue would be older than what that run
// stored, and its bells would ring again.
TEST(StartSequence, TheJournalGoesInBeforeTheQueueIsRead)
{
    MainRig rig;
    rig.Clock.Set(At(QStringLiteral("2019-04-02 08:00:10")));
    const qint64 id = InsertPlan(*rig.Db, Daily(QStringLiteral("Bell"), QStringLiteral("08:00:00")));
    // An earlier run stored, in its journal only, that the bell has run.
    {
        auto writer = rig.Folder.MakeWriter();
        ForeignLock lock(rig.Folder.DataPath(QStringLiteral("Data.dll")));
        ASSERT_TRUE(lock.Held());
        writer->Submit(QStringLiteral("标记"), {{QStringLiteral("insert or replace into tb_Mark (Occurrence, Day) values (?, ?)"),
                                                {QStringLiteral("每天定时播放|%1|2019-04-02|08:00:00").arg(id),
                                                 QStringLiteral("2019-04-02")}}});
        ASSERT_TRUE(writer->WaitKept(5000));
        // The program ends (the journal keeps the batch).
        rig.Writer.reset();
        writer.reset();
    }
    ASSERT_TRUE(QFile::exists(rig.Folder.DataPath(QStringLiteral("Pending.dll"))));
    // Another program writes: readers may read, the writer must wait.
    auto lock = std::make_unique<ForeignLock>(rig.Folder.DataPath(QStringLiteral("Data.dll")), "Lamp#Row",
                                              "begin immediate; select count(*) from sqlite_master;");
    ASSERT_TRUE(lock->Held());
    rig.Writer = rig.Folder.MakeWriter();
    TfrmMain& w = rig.Window();
    w.FormShow();
    QTest::qWait(500);
    EXPECT_FALSE(w.Start()->Done());
    lock.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Start()->Done(); }, 10000));
    w.Engine().TimerFired(TEngineTimer::CheckPlan);
    EXPECT_TRUE(w.Engine().Queue().empty()) << "the bell that ran does not run again";
}
