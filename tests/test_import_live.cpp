// The real window imports 100,000 plans while bells fall due every second:
// the import runs off the window's thread, so every bell starts in its own
// second and the window's timers keep running; a cancelled import and a file
// that turns bad half way add nothing and hold no bell back either.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "forms/ListActions.h"
#include "forms/MainFrm.h"
#include "support/LiveWindow.h"

namespace {

constexpr int Rows = 100000;
constexpr int Bells = 8;  // one a second from 08:00:01 on

QString At(int secondsAfterEight) { return QTime(8, 0, 0).addSecs(secondsAfterEight).toString(TimeFormats::Time); }

// A plans file of `rows` daily plans at 06:00; data row brokenAt (0-based)
// leaves a quote open.
QString WriteRows(const QTemporaryDir& dir, int brokenAt = -1)
{
    QByteArray bytes = "\xEF\xBB\xBF" + QStringLiteral("类型,状态,名称,播放日期,开始时间,结束时间,播放内容,限制播放日期开始,"
                                                     "限制播放日期结束,开始日期,结束日期\r\n")
                                          .toUtf8();
    bytes.reserve(Rows * 90);
    for (int i = 0; i < Rows; ++i)
        bytes += i == brokenAt ? QByteArray("\"每天定时播放,已启用\r\n")
                               : QStringLiteral("每天定时播放,已启用,导入 %1,每天,06:00:00,06:10:00,/m/a.mp3,无限制,无限制,,\r\n")
                                     .arg(i, 6, 10, QLatin1Char('0'))
                                     .toUtf8();
    const QString path = dir.filePath(QStringLiteral("plans.csv"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The window with the bells, about to start; records when each bell opens
// its music and the longest gap between two turns of the window's event loop
// while the import's worker runs.
struct BellsAndImport {
    explicit BellsAndImport(QString file)
        : File(std::move(file)), Live(QDateTime(QDate(2019, 4, 2), QTime(7, 59, 59, 500)))
    {
        for (int k = 1; k <= Bells; ++k)
            InsertPlan(*Live.Db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("Bell%1").arg(k),
                                  PlanWords::EveryDay, At(k), At(k + 1), QStringLiteral("/music/Bell%1.mp3").arg(k),
                                  PlanWords::NoLimit, PlanWords::NoLimit});
        Live.Player.OnOpen = [this](const QString& f) {
            Opens << f.section(u'/', -1) + u'@' + Live.Clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
        };
        TfrmMain& w = Live.Open();
        Actions = &w.Actions();
        Actions->FChooseImportFile = [this] { return File; };
        QObject::connect(Actions, &TListActions::ImportFinished, [this] { FinishedAt = Live.Clock.Now(); });
        Probe.setInterval(10);
        QObject::connect(&Probe, &QTimer::timeout, [this] {
            // The worker's part: from the start to the moment the reload may begin.
            const bool working = Actions->Importing() && !Label().startsWith(QStringLiteral("正在载入列表"));
            if (working && Last.isValid())
                MaxGapMs = std::max(MaxGapMs, Last.elapsed());
            Last.start();
        });
        Probe.start();
    }

    QString Label() const
    {
        QDialog* d = Actions->ImportDialog();
        QLabel* l = d ? d->findChild<QLabel*>() : nullptr;
        return l ? l->text() : QString();
    }

    // 计划 → 导入计划… shortly before the first bell, as a user would choose it.
    void StartImport()
    {
        while (Live.Clock.Now().time() < QTime(8, 0, 0, 800))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QAction* item = nullptr;
        for (QAction* menu : Live.Main->menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text().startsWith(QStringLiteral("导入计划…")))
                        item = a;
        ASSERT_NE(item, nullptr);
        StartedAt = Live.Clock.Now();
        item->trigger();
        ASSERT_TRUE(Actions->Importing());
    }

    // Waits for the import's end and the last bell's.
    void Finish()
    {
        QElapsedTimer t;
        t.start();
        while ((Actions->Importing() || Live.Clock.Now().time() < QTime(8, 0, Bells + 2)) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(Actions->Importing());
        // The progress dialog has gone, and the window takes input again.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && w->windowTitle() == QStringLiteral("导入计划"));
    }

    void ExpectEveryBellInItsSecond() const
    {
        ASSERT_EQ(Opens.size(), Bells) << Opens.join(u' ').toStdString();
        for (int k = 1; k <= Bells; ++k)
            EXPECT_TRUE(Opens[k - 1].startsWith(QStringLiteral("Bell%1.mp3@%2.").arg(k).arg(At(k))))
                << Opens[k - 1].toStdString();
        // Some bell fell in the middle of the import.
        const QTime firstBell = QTime(8, 0, 1);
        EXPECT_LT(StartedAt.time(), firstBell);
        EXPECT_GT(FinishedAt.time(), firstBell) << FinishedAt.toString().toStdString();
        // The window's loop turned all along (a stall of the old import was ~30 s).
        EXPECT_LT(MaxGapMs, 500);
        // Every bell logged; nothing held back by the import's transaction.
        SettleWrites(*Live.Writer);
        EXPECT_EQ(Live.Db->QueryTable(QStringLiteral("select ID from tb_Log"), {})->RowCount(), Bells);
        EXPECT_EQ(Live.OpenBoxes(QStringLiteral("无法写入")), 0);
    }

    int Plans() const { return Live.Db->QueryTable(QStringLiteral("select ID from tb_Plan"), {})->RowCount(); }

    QString File;
    LiveWindow Live;
    TListActions* Actions = nullptr;
    QStringList Opens;
    QDateTime StartedAt, FinishedAt;
    QTimer Probe;
    QElapsedTimer Last;
    qint64 MaxGapMs = 0;
};

}  // namespace

TEST(ImportLive, HundredThousandRowsWhileBellsAreDue)
{
    QTemporaryDir dir;
    BellsAndImport run(WriteRows(dir));
    run.StartImport();
    run.Finish();
    run.ExpectEveryBellInItsSecond();
    EXPECT_EQ(run.Live.OpenBoxes(QStringLiteral("导入完成: 添加了 100000 个计划、0 个节假日。")), 1);
    EXPECT_EQ(run.Plans(), Rows + Bells);
    EXPECT_EQ(run.Live.Main->Engine().Lists().Day()->RowCount(), Rows + Bells);
}

TEST(ImportLive, CancelledWhileBellsAreDue)
{
    QTemporaryDir dir;
    BellsAndImport run(WriteRows(dir));
    run.StartImport();
    QElapsedTimer t;
    t.start();
    while (!run.Label().startsWith(QStringLiteral("正在添加")) && run.Actions->Importing() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(run.Actions->Importing());
    for (QPushButton* b : run.Actions->ImportDialog()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("取消"))
            b->click();
    run.Finish();
    run.ExpectEveryBellInItsSecond();
    EXPECT_EQ(run.Live.OpenBoxes(QStringLiteral("导入已取消，没有添加任何计划。")), 1);
    EXPECT_EQ(run.Plans(), Bells);
    EXPECT_EQ(run.Live.Main->Engine().Lists().Day()->RowCount(), Bells);
}

TEST(ImportLive, AFileBadHalfWayWhileBellsAreDue)
{
    QTemporaryDir dir;
    BellsAndImport run(WriteRows(dir, Rows / 2));
    run.StartImport();
    run.Finish();
    run.ExpectEveryBellInItsSecond();
    EXPECT_EQ(run.Live.OpenBoxes(QStringLiteral("第 %1 行的引号不成对").arg(Rows / 2 + 2)), 1);
    EXPECT_EQ(run.Plans(), Bells);
    EXPECT_EQ(run.Live.Main->Engine().Lists().Day()->RowCount(), Bells);
}
