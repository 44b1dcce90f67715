// The schedule's writes when the database cannot take them: another program
// holds it locked past the busy timeout, the program ends meanwhile, the disk
// is full. Nothing is lost, nothing is written twice, the user is told once.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "support/EngineRig.h"
#include "support/ForeignLock.h"
#include "support/FullDisk.h"
#include "support/MainRig.h"
#include "support/PlayerSupport.h"
#include "engine/DatabaseBackup.h"
#include "forms/ListActions.h"
#include "forms/MainFrm.h"

namespace {

const QString Journal = QStringLiteral("Pending.dll");

// One daily plan at 08:00:00 with three seconds of music, playing.
void PlayOne(EngineRig& rig)
{
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.player.LengthMs = 3000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.engine->GetLogList(true);  // as the window shows it from its start
    rig.RunFor(1500);
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Bell")});
    rig.Settle();
}

const QString BellRow = PlanWords::Completed + QStringLiteral("|每天定时播放|Bell|2019-04-02 08:00:04");

// Three log rows a lock keeps from the database when the program ends: they
// are left in the journal.
bool LeaveThreeHeldRows(TestProgramFolder& folder)
{
    auto writer = folder.MakeWriter();
    ForeignLock lock(folder.DataPath(QStringLiteral("Data.dll")));
    if (!lock.Held())
        return false;
    for (int i = 0; i < 3; ++i)
        writer->Submit(QStringLiteral("记录%1").arg(i),
                       {{QStringLiteral("insert into tb_Log (CreateTime, PlanName, Status) values (?, ?, ?)"),
                         {QStringLiteral("2019-04-02 08:00:0%1").arg(i), QStringLiteral("R%1").arg(i),
                          PlanWords::Completed}}});
    const bool kept = writer->WaitKept(5000);
    writer.reset();
    return kept;
}

// The second half of a file written over with noise.
bool WriteNoiseOverSecondHalf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = f.size();
    f.seek(size / 2);
    return f.write(QByteArray(int(size - size / 2), '\x5a')) == size - size / 2;
}

}  // namespace

// A lock held longer than the busy timeout across the entry's end: the entry
// ends on time, the user is told once and in words why its row waits, and the
// row is written once the file is free, once.
TEST(EngineWrites, ALockLongerThanTheBusyTimeoutDelaysTheLogRowAndLosesNothing)
{
    EngineRig rig;
    PlayOne(rig);
    ForeignLock lock(rig.folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(lock.Held());
    QElapsedTimer held;
    held.start();
    rig.RunFor(4000);  // the entry ends at 08:00:04
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 1) << "today's log shows the row already";
    rig.Settle();  // waits out the busy timeout
    ASSERT_GT(held.elapsed(), BusyTimeoutMs);
    ASSERT_EQ(rig.boxes.Shown.size(), 1) << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.boxes.Shown[0],
              QStringLiteral("Warning: 计划“Bell”的运行记录暂时无法写入数据库，已保留下来，稍后会自动写入，不会丢失。"
                             "\r\r原因：数据库文件正被其他程序占用（错误代码 5）"));
    EXPECT_TRUE(QFile::exists(rig.folder.DataPath(Journal))) << "held in the journal beside the database";
    QThread::msleep(1500);
    lock.Release();
    ASSERT_TRUE(rig.writer->WaitWritten(20000));
    EXPECT_EQ(rig.LogRows(), QStringList{BellRow});
    EXPECT_FALSE(QFile::exists(rig.folder.DataPath(Journal))) << "an empty journal is removed";
    EXPECT_EQ(rig.boxes.Shown.size(), 1) << "told once";
}

// Spell after spell of held rows: each journal starts its row numbers anew,
// and neither what went in from an earlier journal nor the mark it left keeps
// a later row out. Two entries end under a lock, one spell each; a third ends
// with the file free. The second spell ends with the lock let go, or with the
// program ending under it: the next start finds a journal whose rows are
// numbered below the mark the first spell's journal left.
TEST(EngineWrites, EverySpellOfHeldRowsIsWrittenAndSoIsWhatFollows)
{
    for (const bool endsTheProgram : {false, true}) {
        SCOPED_TRACE(endsTheProgram ? "the program ends in the second spell" : "the lock goes each time");
        EngineRig rig;
        for (const char* name : {"A", "B", "C"}) {
            const QTime begin = QTime(8, 0, 0).addSecs(10 * (name[0] - 'A'));
            rig.Add(EngineRig::Plan(PlanWords::Day, QLatin1String(name), PlanWords::EveryDay,
                                    begin.toString(TimeFormats::Time), begin.addSecs(300).toString(TimeFormats::Time)));
        }
        rig.player.LengthMs = 3000;
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
        rig.engine->GetLogList(true);
        for (int spell = 1; spell <= 2; ++spell) {
            SCOPED_TRACE(spell);
            ForeignLock lock(rig.folder.DataPath(QStringLiteral("Data.dll")));
            ASSERT_TRUE(lock.Held());
            rig.RunFor(10000);  // an entry plays and ends
            rig.Settle();
            ASSERT_GT(rig.writer->HeldCount(), 0);
            EXPECT_EQ(rig.BoxCount(QStringLiteral("Warning: ")), spell) << "told once a spell";
            if (spell == 2 && endsTheProgram) {
                rig.engine.reset();
                rig.writer.reset();
                ASSERT_TRUE(QFile::exists(rig.folder.DataPath(Journal)));
                lock.Release();
                rig.writer = rig.folder.MakeWriter();  // the next start
                ASSERT_TRUE(rig.writer->WaitWritten(20000));
                ASSERT_FALSE(QFile::exists(rig.folder.DataPath(Journal)));
                rig.Restart(false);
                continue;
            }
            lock.Release();
            ASSERT_TRUE(rig.writer->WaitWritten(20000));
            ASSERT_FALSE(QFile::exists(rig.folder.DataPath(Journal)));
        }
        rig.RunFor(10000);
        EXPECT_EQ(rig.LogRows(),
                  (QStringList{PlanWords::Completed + QStringLiteral("|每天定时播放|A|2019-04-02 08:00:04"),
                               PlanWords::Completed + QStringLiteral("|每天定时播放|B|2019-04-02 08:00:14"),
                               PlanWords::Completed + QStringLiteral("|每天定时播放|C|2019-04-02 08:00:24")}));
    }
}

// The program ends while its row waits for the lock: the next start writes it.
TEST(EngineWrites, AHeldRowIsWrittenAtTheNextStart)
{
    EngineRig rig;
    PlayOne(rig);
    {
        ForeignLock lock(rig.folder.DataPath(QStringLiteral("Data.dll")));
        ASSERT_TRUE(lock.Held());
        rig.RunFor(4000);
        rig.Settle();
        // The program ends: what is held stays in the journal.
        rig.engine.reset();
        rig.writer.reset();
        ASSERT_TRUE(QFile::exists(rig.folder.DataPath(Journal)));
    }
    rig.writer = rig.folder.MakeWriter();  // the next start
    ASSERT_TRUE(rig.writer->WaitWritten(20000));
    EXPECT_EQ(rig.LogRows(), QStringList{BellRow});
    EXPECT_FALSE(QFile::exists(rig.folder.DataPath(Journal)));
}

// A crash right after a journaled batch went in, before the journal lost it:
// the next start finds its mark in the database and does not write it again,
// also when another program holds the database over that start.
TEST(EngineWrites, AJournaledBatchThatWentInBeforeACrashIsNotWrittenTwice)
{
    for (const bool lockedOverTheStart : {false, true}) {
        SCOPED_TRACE(lockedOverTheStart ? "locked over the start" : "free at the start");
        EngineRig rig;
        PlayOne(rig);
        const QString journal = rig.folder.DataPath(Journal);
        const QString kept = rig.folder.DataPath(QStringLiteral("kept.dll"));
        {
            ForeignLock lock(rig.folder.DataPath(QStringLiteral("Data.dll")));
            rig.RunFor(4000);
            rig.Settle();
            ASSERT_TRUE(QFile::copy(journal, kept));  // the journal as a crash would leave it
        }
        ASSERT_TRUE(rig.writer->WaitWritten(20000));
        ASSERT_EQ(rig.LogRows(), QStringList{BellRow});
        rig.engine.reset();
        rig.writer.reset();
        ASSERT_FALSE(QFile::exists(journal));
        ASSERT_TRUE(QFile::rename(kept, journal));
        std::unique_ptr<ForeignLock> lock;
        if (lockedOverTheStart)
            lock = std::make_unique<ForeignLock>(rig.folder.DataPath(QStringLiteral("Data.dll")));
        rig.writer = rig.folder.MakeWriter();
        if (lock) {
            ASSERT_TRUE(lock->Held());
            QThread::msleep(700);
            lock.reset();
        }
        ASSERT_TRUE(rig.writer->WaitWritten(20000));
        EXPECT_EQ(rig.LogRows(), QStringList{BellRow});
        EXPECT_FALSE(QFile::exists(journal));
    }
}

// The disk is full to the last byte: the row waits in memory (the journal
// has no room either) and goes in once there is room again. A second spell
// of a full disk, after rows went in, is told again, the journal's too.
TEST(EngineWrites, AFullDiskHoldsTheRowUntilThereIsRoom)
{
    TFullDisk disk;
    QString why;
    if (!disk.Mount(2048, &why))
        GTEST_SKIP() << why.toStdString();
    // A program folder on the small disk: its database and engine link.
    const QString folder = disk.Path() + u'/';
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Data")));
    ASSERT_TRUE(QFile::link(QStringLiteral(TPM_SQLCIPHER_LIB), folder + EngineLibraryFile));
    FakeBoxes boxes;
    TSqliteHelper db(folder, boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(EngineLibraryFile));
    db.ExecScript(db.GetDatabasePath(DataDbFile), ScheduleSchemaScript());
    TDbWriter writer(folder, "Lamp#Row", EngineLibraryFile);
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 4)));
    FakePlayer player;
    FakeVolume volume;
    TScheduleEngine engine(db, writer, clock, player, volume, boxes);
    engine.Lists().InitLogColumns(engine.Lists().Log());
    const TPlanRecord plan{{},
                           PlanWords::Day,
                           PlanWords::Enabled,
                           QStringLiteral("Bell"),
                           PlanWords::EveryDay,
                           QStringLiteral("08:00:00"),
                           QStringLiteral("08:10:00"),
                           QStringLiteral("/music/Bell.mp3"),
                           PlanWords::NoLimit,
                           PlanWords::NoLimit};
    std::atomic<int> journalTold{0};  // told on the journal's thread
    QObject::connect(&writer, &TDbWriter::JournalUnwritable, [&](const QString&) { ++journalTold; });
    SettleWrites(writer);

    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        disk.Fill();
        ASSERT_EQ(disk.FreeBytes(), 0);
        engine.WriteLog(plan, PlanWords::Completed);
        SettleWrites(writer);
        ASSERT_EQ(boxes.Shown.size(), spell) << boxes.Shown.join(u'\n').toStdString();
        EXPECT_TRUE(boxes.Shown.last().startsWith(QStringLiteral("Warning: 计划“Bell”的运行记录暂时无法写入数据库")));
        EXPECT_TRUE(boxes.Shown.last().endsWith(QStringLiteral("原因：磁盘已满（错误代码 13）")))
            << boxes.Shown.last().toStdString();
        EXPECT_EQ(writer.HeldCount(), 1);
        EXPECT_EQ(journalTold, spell) << "the journal's failure, once a spell";

        ASSERT_TRUE(QFile::remove(disk.Path() + QStringLiteral("/filler")));
        ASSERT_TRUE(writer.WaitWritten(20000));
        // A row written while there is room, as the day goes on.
        engine.WriteLog(plan, PlanWords::Completed);
        ASSERT_TRUE(writer.WaitWritten(20000));
    }
    auto r = db.QueryTable(QStringLiteral("select PlanName, Status from tb_Log"), {});
    ASSERT_EQ(r->RowCount(), 4);
    for (int row = 0; row < r->RowCount(); ++row) {
        EXPECT_EQ(r->Value(row, 0), QStringLiteral("Bell"));
        EXPECT_EQ(r->Value(row, 1), PlanWords::Completed);
    }
}

// A file of an older version has no reasons in its log: it opens, gets the
// column before the first row is written, and keeps its rows; one that
// cannot be changed at the moment (another program writes) still shows its
// log, without reasons.
TEST(EngineWrites, AnOlderLogWithoutReasonsOpensAndGetsTheColumn)
{
    TestProgramFolder folder(false);
    FakeBoxes boxes;
    const QString path = folder.DataPath(QStringLiteral("Data.dll"));
    QFile schema(QStringLiteral(":/model/schema.sql"));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    QString tables = QString::fromUtf8(schema.readAll());
    ASSERT_TRUE(tables.contains(QStringLiteral(",\n  Reason         TEXT")));
    tables.replace(QStringLiteral(",\n  Reason         TEXT"), QString());
    const QString oldRow = QStringLiteral("insert into tb_Log (CreateTime, PlanType, Status, PlanName) "
                                          "values ('2019-04-02 07:00:00', '每天定时播放', '成功完成', 'Old');");
    folder.MakeDb(boxes)->ExecScript(path, tables + oldRow);

    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 4)));
    FakePlayer player;
    FakeVolume volume;
    {
        // Another program writes: the column cannot be added, the log is read all the same.
        ForeignLock writing(path, "Lamp#Row", "begin immediate;");
        ASSERT_TRUE(writing.Held());
        auto db = folder.MakeDb(boxes);
        db->SetBusyTimeout(50);
        auto writer = folder.MakeWriter();
        TScheduleEngine engine(*db, *writer, clock, player, volume, boxes);
        engine.Lists().InitLogColumns(engine.Lists().Log());
        engine.GetLogList(false);
        ASSERT_EQ(engine.Lists().Log()->RowCount(), 1);
        EXPECT_EQ(engine.Lists().Log()->GetCell(5, 0), QStringLiteral("Old"));
        EXPECT_EQ(engine.Lists().Log()->GetCell(13, 0), QString());
    }
    auto db = folder.MakeDb(boxes);
    auto writer = folder.MakeWriter();
    TScheduleEngine engine(*db, *writer, clock, player, volume, boxes);
    engine.Lists().InitLogColumns(engine.Lists().Log());
    // The writer's own first statement brings the column.
    engine.WriteLog(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                                    QStringLiteral("08:00:00"), QStringLiteral("08:10:00")),
                    PlanWords::PlayFailed, QStringLiteral("无法打开音乐文件“/music/Bell.mp3”"));
    SettleWrites(*writer);
    auto r = db->QueryTable(QStringLiteral("select PlanName, Status, Reason from tb_Log order by ID"), {});
    ASSERT_EQ(r->RowCount(), 2);
    EXPECT_EQ(r->Value(0, 0), QStringLiteral("Old"));
    EXPECT_TRUE(r->IsNull(0, 2));
    EXPECT_EQ(r->Value(1, 1), PlanWords::PlayFailed);
    EXPECT_EQ(r->Value(1, 2), QStringLiteral("无法打开音乐文件“/music/Bell.mp3”"));
    engine.GetLogList(false);
    ASSERT_EQ(engine.Lists().Log()->RowCount(), 2);
    EXPECT_EQ(engine.Lists().Log()->GetCell(13, 0), QStringLiteral("无法打开音乐文件“/music/Bell.mp3”"));
    EXPECT_TRUE(boxes.Shown.isEmpty()) << boxes.Shown.join(u'\n').toStdString();
}

// A list read while the writer still waits for the file (another program
// writes: readers go on, writers wait) shows what has been handed to the
// writer, not what the table held before it.
TEST(EngineWrites, ListsReadBeforeTheWriterCatchesUpShowWhatItWillWrite)
{
    EngineRig rig;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                                              QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    rig.engine->WriteLog(EngineRig::Plan(PlanWords::Day, QStringLiteral("Old"), PlanWords::EveryDay,
                                         QStringLiteral("07:00:00"), QStringLiteral("07:10:00")),
                         PlanWords::Completed);
    rig.clock.Set(QDateTime(QDate(2019, 4, 2), QTime(7, 59, 59, 3)));
    rig.CheckPlan();
    rig.Settle();
    ForeignLock writing(rig.folder.DataPath(QStringLiteral("Data.dll")), "Lamp#Row", "begin immediate;");
    ASSERT_TRUE(writing.Held());

    rig.clock.Set(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 0, 3)));
    rig.CheckPlan();  // O joins: its status waits for the writer
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Waiting + QStringLiteral(" O")}) << rig.boxes.Shown.join(u'\n').toStdString();
    rig.engine->GetPlanList(rig.engine->Lists().Once(), PlanWords::Once);
    EXPECT_EQ(rig.engine->Lists().Once()->GetCell(3, 0), PlanWords::Waiting);
    rig.engine->DeleteAllLog();
    rig.engine->GetLogList(false);
    EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 0) << "the deletion waits, the rows are gone all the same";

    writing.Release();
    const bool written = rig.writer->WaitWritten(20000);
    rig.Settle();
    ASSERT_TRUE(written) << rig.writer->HeldCount() << " held; " << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Waiting);
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

// Once the window runs, its own statements (the user's changes) wait a
// moment for another program's lock, not five seconds: the change is refused
// at once, in words, and the list stays as it was.
TEST(EngineWrites, TheWindowsOwnStatementsWaitAMomentForALock)
{
    MainRig rig(true, QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
    InsertPlan(*rig.Db, EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    TfrmMain& w = rig.Window();
    w.FormShow();
    TVirtualTreeAdapter* list = w.Engine().Lists().Day();
    ASSERT_EQ(list->RowCount(), 1);
    rig.Boxes.Shown.clear();
    // The start's copy of the day reads the file: the other program gets its
    // lock once the copy is done.
    ASSERT_TRUE(WaitFor([&] { return !w.Backup()->Busy(); }, 20000));
    ForeignLock lock(rig.Folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(lock.Held());
    list->SetFocusedRow(0);
    QElapsedTimer took;
    took.start();
    w.Actions().mniDayClick(QStringLiteral("禁用"));
    EXPECT_LT(took.elapsed(), 1000) << "waited on the lock";
    EXPECT_EQ(rig.Boxes.Shown,
              QStringList{QStringLiteral("Plain: 写入数据库失败：数据库文件正被其他程序占用（错误代码 5）")});
    EXPECT_EQ(list->GetCell(3, 0), PlanWords::Enabled);
}

// The message about a set-aside journal is told again at each start until the
// user has seen it: a run killed between the rename and the message does not
// leave rows gone that nobody heard of. A stale message (its file gone) is not.
TEST(EngineWrites, ASetAsideJournalIsToldUntilSeen)
{
    TestProgramFolder folder;
    ASSERT_TRUE(LeaveThreeHeldRows(folder));
    ASSERT_TRUE(WriteNoiseOverSecondHalf(folder.DataPath(Journal)));
    // A message left by a set-aside journal that was since taken away.
    {
        QFile stale(folder.DataPath(QStringLiteral("Pending-2019-01-01-000000.dll.bad.notice")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QStringLiteral("旧的").toUtf8());
    }
    const auto start = [&](bool see) {
        QStringList told;
        auto writer = folder.MakeWriter();
        QObject::connect(writer.get(), &TDbWriter::JournalSetAside, [&](const QString& text) {
            told << text;
            if (see)
                writer->SetAsideTold(text);
        });
        EXPECT_TRUE(writer->WaitSettled(10000));
        QTest::qWait(100);  // the report and the answer cross threads
        return told;
    };
    const QStringList first = start(false);  // killed before the box showed
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(start(true), first);
    EXPECT_EQ(start(true), QStringList());
    const QStringList left = QDir(folder.DataPath(QString())).entryList({QStringLiteral("Pending-*")}, QDir::Files);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left[0].endsWith(QStringLiteral(".dll.bad")));
    EXPECT_TRUE(first[0].contains(left[0]));
}

// A journal that cannot be read (or not in full) is set aside under a dated
// name, never deleted; what could be read goes in; the user is told once how
// much it held and where it is now.
TEST(EngineWrites, AJournalThatCannotBeReadIsSetAsideAndTold)
{
    enum class TDamage { CutInHalf, Noise, Folder, NoRights };
    for (const TDamage damage : {TDamage::CutInHalf, TDamage::Noise, TDamage::Folder, TDamage::NoRights}) {
        SCOPED_TRACE(int(damage));
        if (damage == TDamage::NoRights && geteuid() == 0)
            continue;  // file modes do not stop root
        TestProgramFolder folder;
        const QString journal = folder.DataPath(Journal);
        ASSERT_TRUE(LeaveThreeHeldRows(folder));
        ASSERT_TRUE(QFile::exists(journal));
        const qint64 size = QFileInfo(journal).size();
        switch (damage) {
        case TDamage::CutInHalf: QFile(journal).resize(size / 2); break;
        case TDamage::Noise: ASSERT_TRUE(WriteNoiseOverSecondHalf(journal)); break;
        case TDamage::Folder:
            QFile::remove(journal);
            QDir().mkpath(journal);
            break;
        case TDamage::NoRights: QFile(journal).setPermissions({}); break;
        }
        QStringList told;
        auto writer = folder.MakeWriter();
        QObject::connect(writer.get(), &TDbWriter::JournalSetAside, [&](const QString& text) { told << text; });
        ASSERT_TRUE(writer->WaitSettled(10000));
        QTest::qWait(50);  // the report crosses from the writer's thread
        ASSERT_EQ(told.size(), 1);
        const QStringList aside = QDir(folder.DataPath(QString())).entryList({QStringLiteral("Pending-*.dll.bad")},
                                                                             QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(aside.size(), 1) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(aside[0])) << told[0].toStdString();
        EXPECT_FALSE(QFile::exists(journal) && QFileInfo(journal).isDir());
        // What could be read went in; the message counts what could not.
        FakeBoxes boxes;
        auto db = folder.MakeDb(boxes);
        const int written = db->QueryTable(QStringLiteral("select count(*) from tb_Log"), {})->Value(0, 0).toInt();
        if (written < 3)
            EXPECT_TRUE(told[0].contains(QStringLiteral("无法")) ) << told[0].toStdString();
        if (written > 0)
            EXPECT_TRUE(told[0].contains(QStringLiteral("%1 条记录已照常写入").arg(written))) << told[0].toStdString();
    }
}
