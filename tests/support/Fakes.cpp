/*
 * Implements the scripted player's state machine, the temporary program folder's setup, and
 * helpers that insert plan and holiday rows. Open records the file and works out its failure and
 * length up front. Play turns a freshly opened file into playing music and reports it at once, or
 * leaves the event for Tell when Later is set. Hold and Unhold park the open music in FAside and
 * bring it back. The folder builds Data, links the engine and creates the schema, and MakeDb and
 * MakeWriter bind storage objects to it.
 */
#include <QCoreApplication>
#include "support/Fakes.h"

#include <QDir>
#include <QFile>

#include <utility>

#include <gtest/gtest.h>

#include "helpers/AppSettings.h"

void FakePlayer::Open()
{
    Calls << QStringLiteral("Open ") + FileName;
    // OnOpen runs before the failure and length are worked out, so a test can change FailingFiles,
    // Lengths or Later from inside it and affect this very open.
    if (OnOpen)
        OnOpen(FileName);
    // An empty FFailure means the file opens fine; a listed file gets a failure text carrying its
    // name, which Tell later hands to MusicFailed.
    FFailure = FailingFiles.contains(FileName) ? QStringLiteral("无法打开音乐文件“%1”").arg(FileName) : QString();
    OpenFile = FileName;
    // The per-file length wins over LengthMs: with Lengths {"a": 5000}, "a" gets 5000 and any
    // other file gets 180000.
    FHeldLength = Lengths.value(FileName, LengthMs);
    // Length reads -1 until Tell when Later is set or the file will fail.
    FLength = FFailure.isEmpty() && !Later ? FHeldLength : -1;
    FMode = TPlayerMode::Stopped;
    // FOpened marks a fresh open so that only the first Play after it sends an event; clearing
    // FHeld drops any event still pending for the previous file.
    FOpened = true;
    FHeld = false;
}

void FakePlayer::Play()
{
    Calls << QStringLiteral("Play");
    if (FMode == TPlayerMode::Closed)
        return;
    FMode = TPlayerMode::Playing;
    // A Play after Pause, after Unhold or after another Play only switches the mode; std::exchange
    // clears FOpened, so the start event comes once per Open.
    if (!std::exchange(FOpened, false))
        return;
    FHeld = true;
    // Without Later the event is delivered inside Play; with Later it waits in FHeld until the
    // test calls Tell.
    if (!Later)
        Tell();
}

void FakePlayer::Hold()
{
    Calls << QStringLiteral("Hold");
    if (FMode == TPlayerMode::Closed)
        return;
    // Playing music is set aside as paused, and any other mode is kept as it is; the length is
    // saved as it stands, which may be -1 under Later.
    FAside = TAside{FMode == TPlayerMode::Playing ? TPlayerMode::Paused : FMode, OpenFile, FLength};
    FMode = TPlayerMode::Closed;
    FLength = 0;
    OpenFile.clear();
    FOpened = FHeld = false;
}

void FakePlayer::Unhold()
{
    Calls << QStringLiteral("Unhold");
    // Unhold always closes whatever is open now and then restores the set-aside music if there is
    // any; with none set aside, the player is left closed.
    FMode = TPlayerMode::Closed;
    OpenFile.clear();
    FOpened = FHeld = false;
    if (!FAside)
        return;
    FMode = FAside->Mode;
    OpenFile = FAside->File;
    FLength = FAside->Length;
    FAside.reset();
}

void FakePlayer::Tell()
{
    // FHeld is consumed here, so a Tell with nothing pending, or a second Tell, does nothing.
    if (!std::exchange(FHeld, false))
        return;
    if (!FFailure.isEmpty()) {
        // A failing file closes the player before MusicFailed is sent, so a listener that reads
        // Mode sees Closed.
        FMode = TPlayerMode::Closed;
        FLength = 0;
        OpenFile.clear();
        if (Listener)
            Listener->MusicFailed(FFailure);
    } else {
        FLength = FHeldLength;
        if (Listener)
            Listener->MusicStarted(FLength);
    }
}

TestProgramFolder::TestProgramFolder(bool withDatabase, const QString& engine)
{
    InitCoreResources();
    // Data must exist before the engine link and the database file are placed in it.
    QDir(FDir.path()).mkpath(QStringLiteral("Data"));
    if (!engine.isEmpty())
        QFile::link(engine, DataPath(QStringLiteral("orvel.so")));
    if (withDatabase)
        CreateDatabase();
}

std::unique_ptr<TSqliteHelper> TestProgramFolder::MakeDb(TMessageBoxes& boxes, const QByteArray& key) const
{
    auto db = std::make_unique<TSqliteHelper>(Path(), boxes, key);
    // The load result is ignored here; CreateDatabase is the only caller that checks it and
    // throws.
    db->LoadSqliteLibrary(EngineLibraryFile);
    return db;
}

std::unique_ptr<TDbWriter> TestProgramFolder::MakeWriter(const QByteArray& key) const
{
    return std::make_unique<TDbWriter>(Path(), key, EngineLibraryFile);
}

void SettleWrites(TDbWriter& writer)
{
    // The wait is bounded at 20000 ms, and its result is not checked.
    writer.WaitSettled(20000);
    // The writer's reports (rows stored, held, refused) reach the engine
    // through the event loop.
    QCoreApplication::processEvents();
}

void TestProgramFolder::CreateDatabase(const QByteArray& key) const
{
    FakeBoxes boxes;
    // A local FakeBoxes takes any message the helper shows while the schema is built.
    TSqliteHelper db(Path(), boxes, key);
    if (!db.LoadSqliteLibrary(EngineLibraryFile))
        throw EAppError(QStringLiteral("engine missing"));
    db.ExecScript(db.GetDatabasePath(DataDbFile), ScheduleSchemaScript());
}

qint64 InsertPlan(TSqliteHelper& db, const TPlanRecord& p)
{
    const bool ok = db.InsertData(
        QStringLiteral("insert into tb_Plan (PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, "
                       "MusicUrl, LimitBeginDate, LimitEndDate) values (?,?,?,?,?,?,?,?,?)"),
        {p.PlanType, p.Status, p.PlanName, p.PlayDate, p.BeginTime, p.EndTime, p.MusicUrl,
         p.LimitBeginDate, p.LimitEndDate});
    // EXPECT_TRUE records a failure but lets the function go on and return an ID.
    EXPECT_TRUE(ok);
    // The new row's ID is read back as the largest ID in the table, which holds only while nothing
    // else inserts into tb_Plan at the same time.
    auto r = db.QueryTable(QStringLiteral("select max(ID) as ID from tb_Plan"), {});
    return r->FieldAsString(QStringLiteral("ID")).toLongLong();
}

qint64 InsertHoliday(TSqliteHelper& db, const QString& name, const QString& status,
                     const QString& begin, const QString& end)
{
    const bool ok = db.InsertData(
        QStringLiteral("insert into tb_Holiday (HolidayName, Status, BeginDate, EndDate) values (?,?,?,?)"),
        {name, status, begin, end});
    EXPECT_TRUE(ok);
    auto r = db.QueryTable(QStringLiteral("select max(ID) as ID from tb_Holiday"), {});
    return r->FieldAsString(QStringLiteral("ID")).toLongLong();
}
