// The import of 100,000 plans on its worker, beside a database of benchmark
// size (10,000 plans, 100,000 log rows):
// - import_100k_inproc_ms: from the start to the result, in-process;
// - import_read_check_ms, import_store_ms: the file read and checked, and
//   the transaction that adds the rows, from its wait for the lock to its
//   commit (how long the writer's batches may have to wait);
// - import_writer_wait_ms_max: the longest a log row handed to the writer
//   meanwhile (one every 50 ms) took to be written;
// - import_reload_ms: the window's reload of the four plan lists afterwards;
// - import_rss_growth_mb: how much the peak RSS grew during the import.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>

#include "BenchDb.h"
#include "engine/NextPlay.h"
#include "engine/PlanTransfer.h"
#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

namespace {
// Reads VmHWM, the peak resident set size the kernel reports in kB, and returns 0 if the file
// can't be opened or has no such line. For "VmHWM:   123456 kB", mid(6) drops the six-character
// key, trimming leaves "123456 kB", and the first token gives 123456.
long PeakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeBoxes boxes;
    TestProgramFolder folder(false);
    auto db = folder.MakeDb(boxes);
    const QDateTime now = QDateTime::currentDateTime();
    // The schema runs ahead of the fill script, so its inserts find their tables.
    db->ExecScript(db->GetDatabasePath(DataDbFile), ScheduleSchemaScript() + BenchDb::FillScript(now, 10000, 100000));
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("plans.csv"));
    {
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        // The block closes the file before the job opens it, so the job reads every row.
        f.write(BenchDb::ImportCsv(now, 100000));
    }
    auto writer = folder.MakeWriter();
    // Maps each writer batch to the millisecond it was submitted; Written erases its entry, so the
    // entries left after the loop are batches not yet written.
    std::map<quint64, qint64> submitted;
    qint64 writerWaitMax = 0;
    QElapsedTimer clock;
    // A batch's wait is the time from its submission to this notification; batches not in the map
    // are ignored.
    QObject::connect(writer.get(), &TDbWriter::Written, [&](quint64 batch, qint64) {
        if (const auto it = submitted.find(batch); it != submitted.end()) {
            writerWaitMax = std::max(writerWaitMax, clock.elapsed() - it->second);
            submitted.erase(it);
        }
    });
    const QString logRow = QStringLiteral("insert into tb_Log (CreateTime, PlanType, Status, PlanName) values (?,?,?,?)");

    // VmHWM only rises, so the growth counts only how far the import pushes the peak past what the
    // fill and the CSV already reached.
    const long rssBefore = PeakRssKb();
    clock.start();
    // The loop below never drives the job; it only polls it.
    PlanTransfer::TImportJob job(db->ForWorker(), csv);
    qint64 storeFrom = -1, nextBatch = 0;
    while (!job.Finished()) {
        const int stage = job.Progress().Stage.load();
        // Waiting counts as storing, so import_store_ms includes the wait for the lock.
        if (storeFrom < 0 && (stage == PlanTransfer::TImportProgress::Storing ||
                              stage == PlanTransfer::TImportProgress::Waiting))
            storeFrom = clock.elapsed();
        // Stepping nextBatch by 50 keeps to the schedule. A poll at 130 ms with nextBatch at 50
        // submits a batch and moves it to 100, so the next poll submits another, then 150.
        if (clock.elapsed() >= nextBatch) {
            nextBatch += 50;
            const quint64 no = writer->Submit(QStringLiteral("bench"), {{logRow, {now.toString(TimeFormats::DateTime),
                                                                               PlanWords::Day, PlanWords::Completed,
                                                                               QStringLiteral("bench")}}});
            submitted[no] = clock.elapsed();
        }
        // Events are handled between polls, so Written is counted during the import. The 500 µs
        // sleep sets how finely storeFrom and the batch times are taken.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    const qint64 total = clock.elapsed();
    const long rssAfter = PeakRssKb();
    const PlanTransfer::TImportResult r = job.Result();
    // The batches still on their way.
    writer->WaitSettled(20000);
    QCoreApplication::processEvents();
    for (const auto& [no, at] : submitted)
        writerWaitMax = std::max(writerWaitMax, clock.elapsed() - at);
    if (r.Outcome != PlanTransfer::TImportResult::Done || r.Plans != 100000) {
        std::fprintf(stderr, "unexpected result: outcome %d, %d plans, %zu refused\n", int(r.Outcome), r.Plans,
                     r.Refused.size());
        // Each refused row is printed with its reason.
        for (const PlanTransfer::TRefusal& x : r.Refused)
            std::fprintf(stderr, "row %d: %s\n", x.Row, qPrintable(x.Reason));
        return 1;
    }

    FakeClock fakeClock;
    FakePlayer player;
    FakeVolume volume;
    TScheduleEngine engine(*db, *writer, fakeClock, player, volume, boxes);
    for (TVirtualTreeAdapter* a : {engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(), engine.Lists().Month()})
        engine.Lists().InitPlanColumns(a);
    engine.Lists().InitHolidayColumns();
    TNextPlayTracker nextPlay({engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(), engine.Lists().Month()}, engine.Lists().Holiday(),
                              fakeClock);
    // The next-play column goes into each list before the reload, so the timed reload fills rows
    // with the same columns the window has.
    for (TVirtualTreeAdapter* a : {engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(), engine.Lists().Month()})
        TNextPlayTracker::AddColumn(a);
    // The holiday list loads before the timer starts, so it isn't counted in the reload.
    engine.GetHolidayList();
    QElapsedTimer reload;
    reload.start();
    // Times only the four queries, with their results thrown away, as a baseline beside the
    // engine's full reload below.
    const QString listSql = JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Plan "),
                                     QStringLiteral(" where PlanType =?"), QStringLiteral(" order by BeginTime, PlanName ")});
    for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
        db->QueryTable(listSql, {kind});
    const qint64 queryMs = reload.elapsed();
    reload.restart();
    engine.GetPlanList(engine.Lists().Once(), PlanWords::Once);
    engine.GetPlanList(engine.Lists().Day(), PlanWords::Day);
    engine.GetPlanList(engine.Lists().Week(), PlanWords::Week);
    engine.GetPlanList(engine.Lists().Month(), PlanWords::Month);
    const qint64 reloadMs = reload.elapsed();
    reload.restart();
    // The first plan check runs over the freshly reloaded 110,000 plans.
    engine.TimerFired(TEngineTimer::CheckPlan);
    const qint64 tickMs = reload.elapsed();

    std::printf("import_100k_inproc_ms: %lld\n", static_cast<long long>(total));
    // The read and check last until the first poll that saw the store stage; the store is the
    // rest, up to Finished.
    std::printf("import_read_check_ms: %lld\n", static_cast<long long>(storeFrom));
    std::printf("import_store_ms: %lld\n", static_cast<long long>(total - storeFrom));
    std::printf("import_writer_wait_ms_max: %lld\n", static_cast<long long>(writerWaitMax));
    std::printf("import_reload_ms: %lld\n", static_cast<long long>(reloadMs));
    std::printf("import_reload_query_ms: %lld\n", static_cast<long long>(queryMs));
    std::printf("import_first_tick_ms: %lld\n", static_cast<long long>(tickMs));
    // Kilobytes to megabytes.
    std::printf("import_rss_growth_mb: %.1f\n", double(rssAfter - rssBefore) / 1024);
    return 0;
}
