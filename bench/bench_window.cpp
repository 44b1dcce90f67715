// The paths the main window runs, over a keyed database of benchmark size:
// - check_tick_10k_us: one plan-check tick as its timer delivers it, the
//   window built offscreen with the real clock, 10,000 plans, nothing due;
// - due_pass_10k_ms: the tick in which a one-time plan falls due, and
//   status_write_ms, a plan's status written as the program writes it: a
//   batch handed to the writer's thread until it is in the file (the
//   journal's syncs to disk are most of it);
// - today_log_100k_ms: today's log read into its list from 100,000 log
//   rows, as when the user comes back to it from the whole log;
// - reload_100k_ms: the one-time list reloaded from 100,000 plans of all kinds.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchDb.h"
#include "BenchSupport.h"
#include "engine/ScheduleEngine.h"
#include "support/MainRig.h"

namespace {
using BenchSupport::MedianMs;

// What the timer does when it fires.
void Fire(QTimer* timer)
{
    QTimerEvent e(timer->timerId());
    QCoreApplication::sendEvent(timer, &e);
}

struct TWindowRig {
    explicit TWindowRig(TClock& clock, int plans, int logs, const QDateTime& now)
    {
        Db = Folder.MakeDb(Boxes);
        Db->ExecScript(Db->GetDatabasePath(DataDbFile), BenchDb::FillScript(now, plans, logs));
        Writer = Folder.MakeWriter();
        Main = std::make_unique<TfrmMain>(TMainServices{Folder.Path(), Folder.Path() + "TimingPlayMusic",
                                                        Folder.Path() + "TimingPlayMusic.png", Desktop.path(),
                                                        QString(), *Db, *Writer,
                                                        Boxes, clock, Player, Volume, Runner, Locale, Urls});
        Main->FormShow();
    }
    TestProgramFolder Folder;
    QTemporaryDir Desktop;
    FakeBoxes Boxes;
    FakePlayer Player;
    FakeVolume Volume;
    RecordingRunner Runner;
    FixedLocale Locale{TimeFormats::Date, TimeFormats::Time};
    RecordingUrls Urls;
    std::unique_ptr<TSqliteHelper> Db;
    std::unique_ptr<TDbWriter> Writer;
    std::unique_ptr<TfrmMain> Main;
};
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QDateTime now = QDateTime::currentDateTime();
    bool ok = true;

    // A quiet tick, real clock.
    double tickUs = 0;
    {
        TSystemClock clock;
        TWindowRig rig(clock, 10000, 0, now);
        QTimer* timer = rig.Main->tmrCheckPlan;
        for (int i = 0; i < 20; ++i)
            Fire(timer);
        tickUs = MedianMs(2001, [&] { Fire(timer); }) * 1000.0;
        ok = ok && rig.Main->Engine().Lists().Playing()->RowCount() == 0 && rig.Boxes.Shown.isEmpty();
    }

    // Ticks in which a one-time plan falls due, and today's log.
    double dueMs = 0, todayLogMs = 0, writeMs = 0;
    {
        FakeClock clock(now);
        TWindowRig rig(clock, 10000, 100000, now);
        const int runs = 21;
        const QDateTime first = now.addSecs(10);
        for (int i = 0; i < runs; ++i) {
            const QDateTime at = first.addSecs(i);
            InsertPlan(*rig.Db, {QString(), PlanWords::Once, PlanWords::Enabled, QStringLiteral("铃声 %1").arg(i),
                                 at.date().toString(TimeFormats::Date), at.time().toString(TimeFormats::Time),
                                 QStringLiteral("23:59:59"), QStringLiteral("/music/bell.mp3"), PlanWords::NoLimit,
                                 PlanWords::NoLimit});
        }
        TScheduleEngine& e = rig.Main->Engine();
        e.GetPlanList(e.Lists().Once(), PlanWords::Once);
        dueMs = MedianMs(runs, [&](int i) { clock.Set(first.addSecs(i)); }, [&] { Fire(rig.Main->tmrCheckPlan); });
        ok = ok && e.Lists().Playing()->RowCount() == runs;
        // The due plans' statuses are still on their way to the file.
        ok = ok && rig.Writer->WaitSettled(30000);
        // Today's list is kept up to date in place once shown; it is read
        // from the file when the user comes back to it from the whole log.
        todayLogMs = MedianMs(11, [&](int) { e.GetLogList(false); }, [&] { e.GetLogList(true); });
        const QString id = e.Lists().Once()->GetCell(1, 0);
        writeMs = MedianMs(21, [&] {
            rig.Writer->Submit(QStringLiteral("计划的运行状态"),
                               {{QStringLiteral("update tb_Plan set Status = ? where ID = ?"),
                                 {PlanWords::Disabled, IdParameter(id)}}});
            rig.Writer->WaitSettled(30000);
        });
        ok = ok && rig.Writer->HeldCount() == 0;
        ok = ok && e.Lists().Log()->RowCount() > 0 && e.Lists().Log()->RowCount() <= 100 && rig.Boxes.Shown.isEmpty();
    }

    // The one-time list from 100,000 plans.
    double reloadMs = 0;
    {
        FakeClock clock(now);
        TWindowRig rig(clock, 100000, 0, now);
        TScheduleEngine& e = rig.Main->Engine();
        reloadMs = MedianMs(11, [&] { e.GetPlanList(e.Lists().Once(), PlanWords::Once); });
        ok = ok && e.Lists().Once()->RowCount() == 25000;
    }

    if (!ok) {
        std::fprintf(stderr, "unexpected state\n");
        return 1;
    }
    std::printf("check_tick_10k_us: %.1f\n", tickUs);
    std::printf("due_pass_10k_ms: %.2f\n", dueMs);
    std::printf("status_write_ms: %.2f\n", writeMs);
    std::printf("today_log_100k_ms: %.2f\n", todayLogMs);
    std::printf("reload_100k_ms: %.2f\n", reloadMs);
    return 0;
}
