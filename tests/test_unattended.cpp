// The real window, its real timers and its real message boxes, left alone:
// error boxes and the shutdown question stay unanswered while plans and slots
// fall due, and every bell still starts at its second and is logged once.

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "engine/ShutdownCheck.h"
#include "forms/MainFrm.h"
#include "forms/NoticeFrm.h"
#include "helpers/IniHelper.h"
#include "helpers/uVirtualTreeView.h"
#include "support/LiveWindow.h"

namespace {

QDateTime Start() { return QDateTime(QDate(2019, 4, 2), QTime(7, 59, 59, 400)); }

QString At(int secondsAfterEight) { return QTime(8, 0, 0).addSecs(secondsAfterEight).toString(TimeFormats::Time); }

}  // namespace

TEST(Unattended, AnUnansweredErrorBoxHoldsNoBellBack)
{
    LiveWindow live(Start());
    auto plan = [&](const QString& kind, const QString& name, int at, const QString& date) {
        InsertPlan(*live.Db, {{}, kind, PlanWords::Enabled, name, date, At(at), At(at + 60),
                              QStringLiteral("/music/") + name + QStringLiteral(".mp3"), PlanWords::NoLimit,
                              PlanWords::NoLimit});
    };
    plan(PlanWords::Once, QStringLiteral("Gone"), 1, QStringLiteral("2019-04-02"));   // its file is missing
    plan(PlanWords::Once, QStringLiteral("Once"), 3, QStringLiteral("2019-04-02"));
    plan(PlanWords::Day, QStringLiteral("Daily"), 7, PlanWords::EveryDay);
    live.Player.FailingFiles << QStringLiteral("/music/Gone.mp3");
    live.Player.LengthMs = 1000;
    QStringList opens;
    live.Player.OnOpen = [&](const QString& f) {
        opens << f.section(u'/', -1) + u'@' + live.Clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
    };

    TfrmMain& w = live.Open();
    ASSERT_TRUE(live.WaitUntil([&] { return opens.size() == 3 && w.Engine().Queue().empty(); }, 30000))
        << opens.join(u' ').toStdString();

    // Each started in its own second, however long the first box stayed open.
    ASSERT_EQ(opens.size(), 3) << opens.join(u' ').toStdString();
    EXPECT_TRUE(opens[0].startsWith(QStringLiteral("Gone.mp3@08:00:01."))) << opens[0].toStdString();
    EXPECT_TRUE(opens[1].startsWith(QStringLiteral("Once.mp3@08:00:03."))) << opens[1].toStdString();
    EXPECT_TRUE(opens[2].startsWith(QStringLiteral("Daily.mp3@08:00:07."))) << opens[2].toStdString();
    // Told in the notice window, which stays open, not in a box.
    EXPECT_EQ(live.OpenBoxes(QStringLiteral("Gone.mp3")), 0);
    ASSERT_NE(live.Main->Notices(), nullptr);
    EXPECT_TRUE(live.Main->Notices()->isVisible());
    EXPECT_EQ(live.Main->Notices()->Unread(), 1);

    auto r = live.Db->QueryTable(QStringLiteral("select PlanName, Status from tb_Log order by ID"), {});
    QStringList log;
    for (int i = 0; i < r->RowCount(); ++i)
        log << r->Value(i, 0) + u' ' + r->Value(i, 1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("Gone ") + PlanWords::PlayFailed, QStringLiteral("Once ") + PlanWords::Completed,
                                QStringLiteral("Daily ") + PlanWords::Completed}));
}

// A day of bells whose files are gone (a USB stick left out), compressed into
// seconds: one notice window collects a line for every bell, with its time,
// plan and reason, and opens no box; every log row keeps its reason; the plan
// that has not sounded on the run days before either is pointed out. Read,
// the window empties and closes.
TEST(Unattended, ADayOfFailingFilesGivesOneNoticeWindowWithEveryLine)
{
    LiveWindow live(Start());
    const QStringList names{QStringLiteral("早读"), QStringLiteral("第一节"), QStringLiteral("课间操"),
                            QStringLiteral("第二节"), QStringLiteral("午休"), QStringLiteral("放学")};
    for (int i = 0; i < names.size(); ++i) {
        InsertPlan(*live.Db, {{}, PlanWords::Day, PlanWords::Enabled, names[i], PlanWords::EveryDay, At(1 + i),
                              At(1 + i + 60), QStringLiteral("/media/usb/") + names[i] + QStringLiteral(".mp3"),
                              PlanWords::NoLimit, PlanWords::NoLimit});
        live.Player.FailingFiles << QStringLiteral("/media/usb/") + names[i] + QStringLiteral(".mp3");
    }
    // 早读 failed on the two run days before as well; 第一节 sounded yesterday.
    const QString insert = QStringLiteral("insert into tb_Log (CreateTime, PlanType, Status, PlanName) values (?, ?, ?, ?)");
    live.Db->ExecuteSQL(insert, {QStringLiteral("2019-03-29 08:00:01"), PlanWords::Day, PlanWords::PlayFailed, names[0]});
    live.Db->ExecuteSQL(insert, {QStringLiteral("2019-04-01 08:00:01"), PlanWords::Day, PlanWords::Missed, names[0]});
    live.Db->ExecuteSQL(insert, {QStringLiteral("2019-04-01 08:00:02"), PlanWords::Day, PlanWords::Completed, names[1]});

    live.Open();
    live.Wait(9000);

    EXPECT_EQ(live.OpenBoxes(QString()), 0) << "no box for a bell";
    TfrmNotices* notices = live.Main->Notices();
    ASSERT_NE(notices, nullptr);
    EXPECT_TRUE(notices->isVisible());
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<TfrmNotices*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(windows, 1);
    const QStringList lines = notices->Lines();
    ASSERT_EQ(lines.size(), names.size()) << lines.join(u'\n').toStdString();
    EXPECT_EQ(notices->Unread(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("2019-04-02 ") + At(1 + i).left(5)));
        EXPECT_TRUE(lines[i].contains(QStringLiteral("每天计划“%1”播放失败：").arg(names[i])));
        EXPECT_TRUE(lines[i].contains(QStringLiteral("/media/usb/%1.mp3").arg(names[i])));
        EXPECT_EQ(lines[i].contains(QStringLiteral("已连续 3 个播放日没有播放")), i == 0);
        EXPECT_FALSE(i > 0 && lines[i].contains(QStringLiteral("已连续")));
    }

    SettleWrites(*live.Writer);
    auto r = live.Db->QueryTable(
        QStringLiteral("select PlanName, Status, Reason from tb_Log where CreateTime >= '2019-04-02' order by ID"), {});
    ASSERT_EQ(r->RowCount(), names.size());
    for (int i = 0; i < r->RowCount(); ++i) {
        EXPECT_EQ(r->Value(i, 0), names[i]);
        EXPECT_EQ(r->Value(i, 1), PlanWords::PlayFailed);
        EXPECT_TRUE(r->Value(i, 2).contains(QStringLiteral("/media/usb/%1.mp3").arg(names[i]))) << r->Value(i, 2).toStdString();
    }
    // The log list shows the reasons too.
    const TVirtualTreeAdapter* log = live.Main->Engine().Lists().Log();
    ASSERT_EQ(log->RowCount(), names.size());
    for (int i = 0; i < log->RowCount(); ++i)
        EXPECT_TRUE(log->GetCell(13, i).contains(QStringLiteral("/media/usb/"))) << log->GetCell(13, i).toStdString();

    QTest::mouseClick(notices->btnRead, Qt::LeftButton);
    EXPECT_FALSE(notices->isVisible());
    EXPECT_EQ(notices->Unread(), 0);
    EXPECT_TRUE(notices->Lines().isEmpty());
}

// The shutdown question stays open: bells go on; the restart of a later slot
// waits for its answer (the system keeps one pending action: a restart now
// would turn the shutdown into one), and goes ahead after "否".
TEST(Unattended, AnUnansweredShutdownQuestionHoldsNoBellBackAndTheRestartWaitsForIt)
{
    LiveWindow live(Start());
    const QString ini = live.Folder.ConfigFile();
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("Shutdown1"), QStringLiteral("-1"), ini));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("ShutTime1"), At(1), ini));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("Restart1"), QStringLiteral("-1"), ini));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("RestTime1"), At(3), ini));
    InsertPlan(*live.Db, {{}, PlanWords::Once, PlanWords::Enabled, QStringLiteral("Bell"), QStringLiteral("2019-04-02"),
                          At(2), At(60), QStringLiteral("/music/Bell.mp3"), PlanWords::NoLimit, PlanWords::NoLimit});
    QStringList opens;
    live.Player.OnOpen = [&](const QString& f) { opens << f + u'@' + live.Clock.Now().toString(TimeFormats::Time); };

    live.Open();
    live.Wait(5000);
    EXPECT_EQ(live.Runner.Lines, (QStringList{QStringLiteral("/usr/sbin/shutdown -h +1")}));
    EXPECT_EQ(live.OpenBoxes(QStringLiteral("定时关机")), 1);
    EXPECT_EQ(live.OpenBoxes(QStringLiteral("定时重启")), 0);
    EXPECT_EQ(opens, QStringList{QStringLiteral("/music/Bell.mp3@08:00:02")});

    // "否" on the shutdown question, answered late, still cancels; then the
    // restart goes ahead and asks.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text().contains(QStringLiteral("定时关机")))
            b->button(QMessageBox::No)->click();
    live.Wait(100);
    EXPECT_EQ(live.Runner.Lines, (QStringList{QStringLiteral("/usr/sbin/shutdown -h +1"),
                                              QStringLiteral("/usr/sbin/shutdown -c"),
                                              QStringLiteral("/usr/sbin/shutdown -r +1")}));
    EXPECT_EQ(live.OpenBoxes(QStringLiteral("定时重启")), 1);
}

// A click on a header of the queue sorts what the list shows, never what
// plays: the entry that plays goes on to its end and is logged, the one that
// joined behind it plays next though it sorts first, and later bells follow.
TEST(Unattended, SortingTheQueueChangesNothingThatPlays)
{
    LiveWindow live(Start());
    auto plan = [&](const QString& name, int at, int window, qint64 lengthMs) {
        InsertPlan(*live.Db, {{}, PlanWords::Day, PlanWords::Enabled, name, PlanWords::EveryDay, At(at), At(at + window),
                              QStringLiteral("/music/") + name + QStringLiteral(".mp3"), PlanWords::NoLimit,
                              PlanWords::NoLimit});
        live.Player.Lengths.insert(QStringLiteral("/music/") + name + QStringLiteral(".mp3"), lengthMs);
    };
    plan(QStringLiteral("B"), 1, 20, 5000);
    plan(QStringLiteral("A"), 3, 20, 2000);
    plan(QStringLiteral("C"), 11, 10, 1000);
    QStringList opens;
    live.Player.OnOpen = [&](const QString& f) { opens << f.section(u'/', -1); };

    TfrmMain& w = live.Open();
    live.Wait(2000);  // B plays
    ASSERT_EQ(opens, QStringList{QStringLiteral("B.mp3")});
    QHeaderView* header = w.vstPlaying->horizontalHeader();
    const QPoint nameColumn(header->sectionViewportPosition(4) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameColumn);  // by name: A will come first
    live.Wait(2000);  // A joins
    TVirtualTreeAdapter* queue = w.Engine().Lists().Playing();
    ASSERT_EQ(queue->RowCount(), 2);
    const QString shownFirst = queue->GetCell(4, 0);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameColumn);  // and the other way round
    EXPECT_NE(queue->GetCell(4, 0), shownFirst) << "the list shows its own order";
    if (queue->GetCell(4, 0) != QStringLiteral("A"))
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameColumn);
    EXPECT_EQ(queue->GetCell(4, 0), QStringLiteral("A"));
    EXPECT_EQ(w.Engine().Queue().front().Plan.PlanName, QStringLiteral("B")) << "the play order is the queue's";
    EXPECT_EQ(live.Player.OpenFile, QStringLiteral("/music/B.mp3"));
    ASSERT_TRUE(live.WaitUntil([&] { return opens.size() == 3 && w.Engine().Queue().empty(); }, 30000))
        << opens.join(u' ').toStdString();

    EXPECT_EQ(opens, (QStringList{QStringLiteral("B.mp3"), QStringLiteral("A.mp3"), QStringLiteral("C.mp3")}));
    auto r = live.Db->QueryTable(QStringLiteral("select PlanName, Status from tb_Log order by ID"), {});
    QStringList log;
    for (int i = 0; i < r->RowCount(); ++i)
        log << r->Value(i, 0) + u' ' + r->Value(i, 1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("B ") + PlanWords::Completed, QStringLiteral("A ") + PlanWords::Completed,
                                QStringLiteral("C ") + PlanWords::Completed}));
    EXPECT_EQ(queue->RowCount(), 0);
}
