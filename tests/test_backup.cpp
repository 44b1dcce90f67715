// Copies of the schedule database: a copy made while the queue writes log
// rows is whole and has the rows; the daily copy, pruning and the newest good
// copy; restoring one (the current file saved first, a damaged one kept).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include "engine/DatabaseBackup.h"
#include "engine/ScheduleEngine.h"
#include "support/EngineRig.h"
#include "support/ForeignLock.h"
#include "support/FullDisk.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

namespace {

// Through the program's own helper, which opens any file of its folder.
int Count(TSqliteHelper& db, const QString& relative, const QString& sql)
{
    return db.QueryTable(sql, {}, relative)->Value(0, 0).toInt();
}

void FillLog(TSqliteHelper& db, const QString& dataFile, int rows)
{
    db.ExecScript(dataFile, QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<%1) "
                                           "INSERT INTO tb_Log (CreateTime, PlanType, Status, PlanName, PlayDate, "
                                           "BeginTime, EndTime, MusicUrl, LimitBeginDate, LimitEndDate) "
                                           "SELECT '2019-01-01 08:00:00', '每天定时播放', '成功完成', 'old ' || x, "
                                           "'每天', '08:00:00', '08:00:01', '/music/a-rather-long-file-name.mp3', "
                                           "'无限制', '无限制' FROM c;")
                                .arg(rows));
}

}  // namespace

// While the copy runs, entries end and write their log rows through the
// program's own helper; the copy passes the full integrity check and holds
// every row that was there when it began, and no half of a later one.
TEST(Backup, CopyWhileEntriesEndAndWriteLogRows)
{
    EngineRig rig;
    const QString data = rig.folder.DataPath(QStringLiteral("Data.dll"));
    FillLog(*rig.db, data, 20000);
    // A bell every two seconds from 08:00:00, each a second long.
    const int plans = 60;
    rig.db->ExecScript(data, QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x+1 FROM c WHERE x<%1) "
                                            "INSERT INTO tb_Plan (PlanType, Status, PlanName, PlayDate, BeginTime, "
                                            "EndTime, MusicUrl, LimitBeginDate, LimitEndDate) "
                                            "SELECT '每天定时播放', '已启用', 'bell ' || x, '每天', "
                                            "time('08:00:00', '+' || (2 * x) || ' seconds'), "
                                            "time('08:00:00', '+' || (2 * x + 1) || ' seconds'), '/music/bell.mp3', "
                                            "'无限制', '无限制' FROM c;")
                                 .arg(plans - 1));
    rig.LoadLists();
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));

    const TSqliteFiles files = rig.db->Files();
    const QString copy = rig.folder.DataPath(QStringLiteral("copy.dll"));
    std::atomic<bool> copying{true};
    QString error;
    std::thread worker([&] {
        error = files.Backup(data, copy);
        copying = false;
    });
    int writesWhileCopying = 0;
    int lastLogCount = 0;
    rig.AfterTick = [&] {
        const int n = int(rig.engine->Lists().Log()->RowCount());
        if (n != lastLogCount && copying)
            ++writesWhileCopying;
        lastLogCount = n;
    };
    rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 0).addSecs(2 * plans)));
    worker.join();
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    EXPECT_GT(writesWhileCopying, 0) << "the entries ended while the copy ran";
    ASSERT_EQ(rig.LogRows().size(), 20000 + plans);

    const TSqliteFiles::TCheck check = files.Check(copy, false);
    EXPECT_TRUE(check.Good()) << check.Problem.toStdString();
    EXPECT_EQ(check.Plans, plans);
    // Every row up to some moment, none after: the IDs run without a gap.
    const QString rel = QStringLiteral("Data/copy.dll");
    const int rows = Count(*rig.db, rel, QStringLiteral("select count(*) from tb_Log"));
    EXPECT_GE(rows, 20000);
    EXPECT_LE(rows, 20000 + plans);
    EXPECT_EQ(Count(*rig.db, rel, QStringLiteral("select max(ID) from tb_Log")), rows);
    // Keyed as the original, salt included: the program's helper opens it.
    QFile a(data), b(copy);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.read(16), b.read(16));
}

TEST(Backup, DailyCopyOncePerDayNewestKept)
{
    EngineRig rig;
    InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    for (int d = 1; d <= 5; ++d) {
        const auto r = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, d), 3);
        EXPECT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
        EXPECT_TRUE(r.Made.endsWith(QStringLiteral("Data/Backup/Data-2019-04-0%1.dll").arg(d))) << r.Made.toStdString();
    }
    // A second start on the same day writes nothing.
    EXPECT_TRUE(DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 5), 3).Made.isEmpty());
    QStringList names;
    for (const TBackupInfo& b : DatabaseBackup::List(files, folder, true)) {
        names << b.FileName;
        EXPECT_TRUE(b.Check.Good()) << b.Check.Problem.toStdString();
        EXPECT_EQ(b.Check.Plans, 1);
    }
    EXPECT_EQ(names, QStringList({"Data-2019-04-05.dll", "Data-2019-04-04.dll", "Data-2019-04-03.dll"}));
    EXPECT_TRUE(QDir(DatabaseBackup::Folder(folder)).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

// A copy that fails the full check once written (an index that no longer
// matches its table passes the quick check of Data.dll at the start, and is
// copied page by page) is not kept, and nothing half made stays behind:
// neither the day's copy nor the one made on request.
TEST(Backup, ACopyThatFailsTheFullCheckLeavesNothingBehind)
{
    EngineRig rig;
    InsertHoliday(*rig.db, QStringLiteral("劳动节"), PlanWords::Enabled, QStringLiteral("2019-05-01"),
                  QStringLiteral("2019-05-03"));
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    rig.db->ExecScript(rig.folder.DataPath(QStringLiteral("Data.dll")),
                       QStringLiteral("pragma writable_schema = on;"
                                      "update sqlite_master set sql = 'CREATE INDEX ix_Holiday_BeginDate ON tb_Holiday "
                                      "(EndDate)' where name = 'ix_Holiday_BeginDate';"));
    ASSERT_TRUE(files.Check(rig.folder.DataPath(QStringLiteral("Data.dll")), true).Good());
    ASSERT_FALSE(files.Check(rig.folder.DataPath(QStringLiteral("Data.dll")), false).Good());

    const DatabaseBackup::TDailyResult made[] = {
        DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 2), 14),
        DatabaseBackup::MakeNow(files, folder, QDateTime(QDate(2019, 4, 2), QTime(10, 11, 12)), 14),
    };
    for (const DatabaseBackup::TDailyResult& r : made) {
        EXPECT_TRUE(r.Made.isEmpty()) << r.Made.toStdString();
        EXPECT_TRUE(r.Error.startsWith(QStringLiteral("文件已损坏："))) << r.Error.toStdString();
    }
    EXPECT_EQ(QDir(DatabaseBackup::Folder(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// Only the names the program writes are copies: a user's own files in the
// folder, half-written copies and names of days that do not exist are left
// alone by the list and by pruning.
TEST(Backup, OnlyCopyNamesAreListed)
{
    struct TCase {
        const char* Name;
        QDate Day;   // invalid: not a copy
        QTime Time;  // invalid: a daily copy
    };
    const TCase cases[] = {
        {"Data-2019-04-02.dll", QDate(2019, 4, 2), {}},
        {"Data-2019-04-02-083015.dll", QDate(2019, 4, 2), QTime(8, 30, 15)},
        {"Data-2024-02-29.dll", QDate(2024, 2, 29), {}},
        {"Data-2023-02-29.dll", {}, {}},         // no such day
        {"Data-2019-13-01.dll", {}, {}},
        {"Data-0000-01-01.dll", {}, {}},
        {"Data-2019-04-02-246000.dll", {}, {}},  // no such moment
        {"Data-2019-04-02.dll.part", {}, {}},
        {"Data-2019-04-02-0830.dll", {}, {}},
        {"Data-2019-4-02.dll", {}, {}},
        {"Data-2019-04-0x.dll", {}, {}},
        {"Data-+019-04-02.dll", {}, {}},
        {"Data-2019-04-02_083015.dll", {}, {}},
        {"data-2019-04-02.dll", {}, {}},
        {"Data-2019-04-02.DLL", {}, {}},
        {"Data-２０１９-04-02.dll", {}, {}},      // full-width digits
        {"Data.dll", {}, {}},
    };
    for (const TCase& c : cases) {
        QDate day;
        QTime time;
        const QString name = QString::fromUtf8(c.Name);
        EXPECT_EQ(DatabaseBackup::ParseName(name, &day, &time), c.Day.isValid()) << c.Name;
        EXPECT_EQ(day, c.Day) << c.Name;
        EXPECT_EQ(time, c.Time) << c.Name;
    }

    EngineRig rig;
    const QString folder = rig.folder.Path();
    ASSERT_TRUE(QDir().mkpath(DatabaseBackup::Folder(folder)));
    for (const TCase& c : cases) {
        QFile f(DatabaseBackup::Folder(folder) + QString::fromUtf8(c.Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.Name;
    }
    QStringList listed;
    for (const TBackupInfo& b : DatabaseBackup::List(rig.db->Files(), folder, false))
        listed << b.FileName;
    EXPECT_EQ(listed, QStringList({"Data-2024-02-29.dll", "Data-2019-04-02-083015.dll", "Data-2019-04-02.dll"}));
    EXPECT_EQ(DatabaseBackup::Prune(folder, 1), 2);
    const QStringList left = QDir(DatabaseBackup::Folder(folder)).entryList(QDir::Files);
    EXPECT_EQ(left.size(), qsizetype(std::size(cases)) - 2);
    EXPECT_FALSE(left.contains(QStringLiteral("Data-2019-04-02.dll")));
    EXPECT_FALSE(left.contains(QStringLiteral("Data-2019-04-02-083015.dll")));
}

namespace {
// fn() as the user nobody (in a child process) when the tests run as root,
// whom no file mode keeps out; as this user otherwise.
template <typename F>
std::tuple<bool, bool, QString> RunAsAnotherUser(const TestProgramFolder& folder, F fn)
{
    if (::geteuid() != 0)
        return fn();
    // The user must reach the folder, not the file.
    for (const QString& dir : {folder.Path() + QStringLiteral("Data"), QDir::cleanPath(folder.Path())})
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    int fds[2];
    if (::pipe(fds) != 0)
        return {true, true, QStringLiteral("(no pipe)")};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const auto [damaged, offered, error] = fn();
        const QByteArray out = QByteArray(damaged ? "1" : "0") + (offered ? "1" : "0") + error.toUtf8();
        ::_exit(::write(fds[1], out.constData(), size_t(out.size())) == out.size() ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < 2)
        return {true, true, QStringLiteral("(the other user's check failed)")};
    return {got[0] == '1', got[1] == '1', QString::fromUtf8(got.mid(2))};
}

void Damage(const QString& path, qint64 at)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    f.write(QByteArray(2048, '\x5a'));
}
}  // namespace

// A damaged Data.dll is not copied over the good copies; the newest copy that
// passes the check is offered, a damaged newer one passed over.
TEST(Backup, DamagedDatabaseIsNotCopiedAndTheNewestGoodCopyIsFound)
{
    EngineRig rig;
    InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    ASSERT_FALSE(DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14).Made.isEmpty());
    ASSERT_FALSE(DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 2), 14).Made.isEmpty());
    Damage(DatabaseBackup::Folder(folder) + QStringLiteral("Data-2019-04-02.dll"), 0);

    Damage(rig.folder.DataPath(QStringLiteral("Data.dll")), 0);
    const auto r = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 3), 14);
    EXPECT_FALSE(r.Current.Good());
    EXPECT_TRUE(r.Current.Damaged);
    EXPECT_FALSE(r.Current.Problem.isEmpty());
    EXPECT_TRUE(r.Made.isEmpty());
    EXPECT_FALSE(QFile::exists(DatabaseBackup::Folder(folder) + QStringLiteral("Data-2019-04-03.dll")));
    ASSERT_TRUE(r.NewestGood.has_value());
    EXPECT_EQ(r.NewestGood->FileName, "Data-2019-04-01.dll");
    EXPECT_EQ(r.NewestGood->Check.Plans, 1);
}

// Damaged is what the engine says: a file another program holds, or one
// this user may not read, is a healthy file out of reach. No copy is offered
// for it and nothing is written; the reason is told.
TEST(Backup, ABusyOrUnreadableFileIsNeverCalledDamaged)
{
    enum class TFault { Locked, NoReadRights };
    for (const TFault fault : {TFault::Locked, TFault::NoReadRights}) {
        SCOPED_TRACE(fault == TFault::Locked ? "locked by another connection" : "no read rights");
        EngineRig rig;
        InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                            QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
        const QString folder = rig.folder.Path();
        const QString data = rig.folder.DataPath(QStringLiteral("Data.dll"));
        const TSqliteFiles files = rig.db->Files();
        ASSERT_FALSE(DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14).Made.isEmpty());
        const QByteArray before = [&] {
            QFile f(data);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        // damaged, good copy offered, error text
        std::tuple<bool, bool, QString> seen;
        if (fault == TFault::Locked) {
            ForeignLock lock(data);
            ASSERT_TRUE(lock.Held());
            const auto r = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 2), 14);
            seen = {r.Current.Damaged, r.NewestGood.has_value(), r.Error};
            EXPECT_FALSE(r.Current.Good());
        } else {
            // Root reads any file: the check runs as another user then.
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0), 0);
            seen = RunAsAnotherUser(rig.folder, [&] {
                const auto r = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 2), 14);
                return std::tuple<bool, bool, QString>{r.Current.Damaged, r.NewestGood.has_value(), r.Error};
            });
            ::chmod(QFile::encodeName(data).constData(), 0644);
        }
        EXPECT_FALSE(std::get<0>(seen)) << "not damaged";
        EXPECT_FALSE(std::get<1>(seen)) << "no copy offered";
        EXPECT_FALSE(std::get<2>(seen).isEmpty()) << "the reason is told";
        EXPECT_FALSE(std::get<2>(seen).contains(QStringLiteral("损坏"))) << std::get<2>(seen).toStdString();
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << "Data.dll untouched";
        EXPECT_FALSE(QFile::exists(DatabaseBackup::Folder(folder) + QStringLiteral("Data-2019-04-02.dll")));
    }
}

// A copy that fails (the disk fills up under it) leaves no partial file,
// nor the engine's journal of one; what a crash left is swept away by the
// next copy.
TEST(Backup, AFailedCopyLeavesNoPartialFiles)
{
    TFullDisk disk;
    QString why;
    if (!disk.Mount(4096, &why))
        GTEST_SKIP() << why.toStdString();
    EngineRig rig;
    FillLog(*rig.db, rig.folder.DataPath(QStringLiteral("Data.dll")), 8000);
    const QString folder = disk.Path() + u'/';
    ASSERT_TRUE(QDir().mkpath(DatabaseBackup::Folder(folder)));
    ASSERT_TRUE(QFile::copy(rig.folder.DataPath(QStringLiteral("Data.dll")), folder + QStringLiteral("Data/Data.dll")));
    for (const char* left : {"Data-2019-03-31.dll.part", "Data-2019-03-31.dll.part-journal"}) {
        QFile f(DatabaseBackup::Folder(folder) + QLatin1String(left));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left by a crash");
    }
    const QStringList partial{QStringLiteral("*.part*"), QStringLiteral("*-journal")};
    // Room for the copy to begin, its journal included, not to end.
    const qint64 room = QFileInfo(folder + QStringLiteral("Data/Data.dll")).size() / 3;
    QFile ballast(disk.Path() + QStringLiteral("/ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    ASSERT_TRUE(ballast.resize(disk.FreeBytes() - room));
    ballast.write(QByteArray(1, 'x'));
    ballast.close();
    {
        QFile fill(disk.Path() + QStringLiteral("/ballast"));
        ASSERT_TRUE(fill.open(QIODevice::ReadWrite));
        // tmpfs gives a file's pages when they are written: write them.
        const QByteArray block(64 * 1024, 'b');
        while (fill.pos() < fill.size() - block.size() && fill.write(block) == block.size()) {
        }
    }
    const auto r = DatabaseBackup::MakeDaily(rig.db->Files(), folder, QDate(2019, 4, 1), 14);
    EXPECT_FALSE(r.Error.isEmpty());
    EXPECT_TRUE(r.Made.isEmpty());
    EXPECT_EQ(QDir(DatabaseBackup::Folder(folder)).entryList(partial, QDir::Files), QStringList());
    EXPECT_EQ(QDir(DatabaseBackup::Folder(folder)).entryList(QDir::Files), QStringList());
    const auto now = DatabaseBackup::MakeNow(rig.db->Files(), folder, QDateTime(QDate(2019, 4, 1), QTime(9, 0)), 14);
    EXPECT_FALSE(now.Error.isEmpty());
    EXPECT_EQ(QDir(DatabaseBackup::Folder(folder)).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(rig.db->Files().Check(folder + QStringLiteral("Data/Data.dll"), false).Good()) << "the original stays";
}

TEST(Backup, RestoreSavesTheCurrentFileFirst)
{
    EngineRig rig;
    InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("Old"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    const auto daily = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14);
    ASSERT_FALSE(daily.Made.isEmpty());

    // The whole list deleted by mistake, a new plan added.
    ASSERT_TRUE(rig.db->DeleteData(QStringLiteral("delete from tb_Plan"), {}));
    InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("New"), PlanWords::EveryDay,
                                        QStringLiteral("09:00:00"), QStringLiteral("09:01:00")));

    const auto r = DatabaseBackup::Restore(files, folder, daily.Made, QDateTime(QDate(2019, 4, 2), QTime(10, 11, 12)));
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_TRUE(r.SavedAs.endsWith(QStringLiteral("Data/Backup/Data-2019-04-02-101112.dll")));
    // The program's own helper reads the restored file at its next statement.
    auto names = [&](TSqliteHelper& db) {
        QStringList out;
        auto q = db.QueryTable(QStringLiteral("select PlanName from tb_Plan order by PlanName"), {});
        for (int i = 0; i < q->RowCount(); ++i)
            out << q->Value(i, 0);
        return out;
    };
    EXPECT_EQ(names(*rig.db), QStringList{"Old"});
    auto q = rig.db->QueryTable(QStringLiteral("select PlanName from tb_Plan"), {},
                                QStringLiteral("Data/Backup/") + QFileInfo(r.SavedAs).fileName());
    ASSERT_EQ(q->RowCount(), 1);
    EXPECT_EQ(q->Value(0, 0), "New");
    // Both copies are listed, the one saved before the restore first.
    const auto list = DatabaseBackup::List(files, folder, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].FileName, "Data-2019-04-02-101112.dll");
}

// A copy made by an older version has no reasons in its log: restored while
// the program runs (which has upgraded the file it replaces already), it
// gets the column, and the next log row with a reason is written.
TEST(Backup, ACopyOfAnOlderVersionRestoredGetsTheReasonColumn)
{
    EngineRig rig;
    const TPlanRecord plan = EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                                             QStringLiteral("08:00:00"), QStringLiteral("08:01:00"));
    rig.engine->WriteLog(plan, PlanWords::Completed);
    // The window and the writer have both used the file, as a running program has.
    ASSERT_EQ(rig.LogReasons().size(), 1);
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    const auto daily = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14);
    ASSERT_FALSE(daily.Made.isEmpty());
    // The copy's log as an older version made it: without the column.
    ASSERT_EQ(files.Exec(daily.Made, QStringLiteral(
                                         "create table tb_Old (ID INTEGER PRIMARY KEY AUTOINCREMENT, CreateTime TEXT, "
                                         "PlanType TEXT, Status TEXT, PlanName TEXT, PlayDate TEXT, BeginTime TEXT, "
                                         "EndTime TEXT, MusicUrl TEXT, LimitBeginDate TEXT, LimitEndDate TEXT);"
                                         "insert into tb_Old select ID, CreateTime, PlanType, Status, PlanName, PlayDate, "
                                         "BeginTime, EndTime, MusicUrl, LimitBeginDate, LimitEndDate from tb_Log;"
                                         "drop table tb_Log; alter table tb_Old rename to tb_Log")),
              QString());

    const auto r = DatabaseBackup::Restore(files, folder, daily.Made, QDateTime(QDate(2019, 4, 2), QTime(10, 11, 12)));
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    rig.engine->WriteLog(plan, PlanWords::PlayFailed, QStringLiteral("无法打开音乐文件“/music/Bell.mp3”"));
    rig.Settle();
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.LogReasons(), (QStringList{QStringLiteral("成功完成|Bell|08:00:00-08:01:00|"),
                                             QStringLiteral("播放失败|Bell|08:00:00-08:01:00|无法打开音乐文件“/music/Bell.mp3”")}));
}

TEST(Backup, RestoreOverADamagedFileKeepsItAside)
{
    EngineRig rig;
    InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("Old"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
    const QString folder = rig.folder.Path();
    const TSqliteFiles files = rig.db->Files();
    const auto daily = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14);
    ASSERT_FALSE(daily.Made.isEmpty());
    const QString data = rig.folder.DataPath(QStringLiteral("Data.dll"));
    Damage(data, 0);
    QFile f(data);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray damaged = f.readAll();
    f.close();

    const auto r = DatabaseBackup::Restore(files, folder, daily.Made, QDateTime(QDate(2019, 4, 2), QTime(10, 11, 12)));
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    QFile kept(r.SavedAs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(files.Check(data, false).Good());
    EXPECT_EQ(rig.db->QueryTable(QStringLiteral("select PlanName from tb_Plan"), {})->Value(0, 0), "Old");
    // Kept aside, not offered as a copy.
    EXPECT_EQ(DatabaseBackup::List(files, folder, false).size(), 1u);
}

// A damaged file with the rollback journal a crash left beside it: the
// restored file gets the backup's plans and no journal of the old file, which
// would otherwise be played into it (or lie there for the next start).
TEST(Backup, RestoreOverADamagedFileLeavesNoJournalOfIt)
{
    struct TCase {
        const char* what;
        int zeroed;  // leading bytes of the journal set to zero
    };
    const TCase cases[] = {
        {"a journal a crash left mid-write", 0},
        {"a journal whose header was cleared", 512},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("Old"), PlanWords::EveryDay,
                                            QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
        const QString folder = rig.folder.Path();
        const QString data = rig.folder.DataPath(QStringLiteral("Data.dll"));
        const QString journal = data + QStringLiteral("-journal");
        const TSqliteFiles files = rig.db->Files();
        const auto daily = DatabaseBackup::MakeDaily(files, folder, QDate(2019, 4, 1), 14);
        ASSERT_FALSE(daily.Made.isEmpty());
        FillLog(*rig.db, data, 300);
        ASSERT_TRUE(rig.db->DeleteData(QStringLiteral("delete from tb_Plan"), {}));
        InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Day, QStringLiteral("New"), PlanWords::EveryDay,
                                            QStringLiteral("09:00:00"), QStringLiteral("09:01:00")));
        {
            // A transaction larger than its cache writes the journal through
            // and then the file: the journal as a crash right then leaves it.
            ForeignLock writing(data, "Lamp#Row",
                                "pragma cache_size = 2; begin; delete from tb_Plan; delete from tb_Log;");
            ASSERT_TRUE(writing.Held());
            ASSERT_TRUE(QFile::copy(journal, journal + QStringLiteral(".kept")));
        }
        ASSERT_FALSE(QFile::exists(journal));
        ASSERT_GT(QFileInfo(journal + QStringLiteral(".kept")).size(), 4096) << "pages of the old file";
        ASSERT_TRUE(QFile::rename(journal + QStringLiteral(".kept"), journal));
        if (c.zeroed) {
            QFile j(journal);
            ASSERT_TRUE(j.open(QIODevice::ReadWrite));
            j.write(QByteArray(c.zeroed, '\0'));
        }
        Damage(data, 0);

        const auto r = DatabaseBackup::Restore(files, folder, daily.Made, QDateTime(QDate(2019, 4, 2), QTime(10, 11, 12)));
        ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
        EXPECT_FALSE(QFile::exists(journal));
        EXPECT_TRUE(files.Check(data, false).Good());
        const auto q = rig.db->QueryTable(QStringLiteral("select PlanName from tb_Plan"), {});
        ASSERT_EQ(q->RowCount(), 1);
        EXPECT_EQ(q->Value(0, 0), "Old");
        EXPECT_FALSE(QFile::exists(journal));
    }
}

// ---- through the main window ----

#include "forms/BackupFrm.h"
#include "support/MainRig.h"
#include "support/PlayerSupport.h"

#include <QPushButton>
#include <QTest>
#include <QLabel>
#include <QTreeWidget>

namespace {
QString BackupFile(const MainRig& rig, const QString& name)
{
    return DatabaseBackup::Folder(rig.Folder.Path()) + name;
}
}  // namespace

// The first start of a day leaves the day's copy; running through midnight
// leaves the next day's.
TEST(BackupWindow, StartOfTheDayAndMidnightEachLeaveACopy)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 23:59:58"));
    InsertPlan(*rig.Db, EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay,
                                        QStringLiteral("08:00:00"), QStringLiteral("08:01:00")));
    TfrmMain& w = rig.Window();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(BackupFile(rig, QStringLiteral("Data-2019-04-02.dll"))); }, 10000));
    rig.Clock.Set(QStringLiteral("2019-04-03 00:00:01"));
    w.tmrDateTimeTimer();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(BackupFile(rig, QStringLiteral("Data-2019-04-03.dll"))); }, 10000));
    EXPECT_TRUE(rig.Boxes.Shown.isEmpty()) << rig.Boxes.Shown.join(u'|').toStdString();
    w.hide();
}

// Data.dll found damaged at start: the newest good copy is offered, and
// restored on yes; the damaged file is kept aside.
TEST(BackupWindow, DamagedDatabaseAtStartOffersTheNewestGoodCopy)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 08:00:00"));
    InsertPlan(*rig.Db, EngineRig::Plan(PlanWords::Day, QStringLiteral("Morning"), PlanWords::EveryDay,
                                        QStringLiteral("08:30:00"), QStringLiteral("08:31:00")));
    const TSqliteFiles files = rig.Db->Files();
    ASSERT_FALSE(DatabaseBackup::MakeDaily(files, rig.Folder.Path(), QDate(2019, 4, 1), 14).Made.isEmpty());
    Damage(rig.Folder.DataPath(QStringLiteral("Data.dll")), 0);

    rig.Boxes.Answers = {true};
    TfrmMain& w = rig.Window();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.Engine().Lists().Day()->RowCount() == 1; }, 10000)) << rig.Boxes.Shown.join(u'|').toStdString();
    EXPECT_EQ(w.Engine().Lists().Day()->GetCell(4, 0), QStringLiteral("Morning"));
    const QString question = rig.Boxes.Shown.filter(QStringLiteral("Question: ")).value(0);
    EXPECT_TRUE(question.contains(QStringLiteral("已损坏"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Data-2019-04-01.dll（2019-04-01，1 个计划）"))) << question.toStdString();
    // A few short lines that fit any screen; the paths and the engine's
    // findings wait behind the details button.
    EXPECT_LE(question.count(u'\r'), 4) << question.toStdString();
    for (const QString& line : question.split(u'\r'))
        EXPECT_LE(line.size(), 60) << line.toStdString();
    EXPECT_FALSE(question.contains(rig.Folder.Path())) << question.toStdString();
    ASSERT_EQ(rig.Boxes.Details.size(), 1);
    EXPECT_TRUE(rig.Boxes.Details[0].contains(rig.Folder.DataPath(QStringLiteral("Data.dll")))) << rig.Boxes.Details[0].toStdString();
    EXPECT_TRUE(rig.Boxes.Details[0].contains(QStringLiteral("检查结果："))) << rig.Boxes.Details[0].toStdString();
    ASSERT_TRUE(WaitFor([&] { return !rig.Boxes.Shown.filter(QStringLiteral("Information: 已从备份")).isEmpty(); }, 10000));
    EXPECT_EQ(QDir(DatabaseBackup::Folder(rig.Folder.Path())).entryList({QStringLiteral("*.bad")}, QDir::Files).size(), 1);
    EXPECT_TRUE(files.Check(rig.Folder.DataPath(QStringLiteral("Data.dll")), false).Good());
    w.hide();
}

// 备份与恢复: the copies with their dates and plan counts; 恢复 after a question.
TEST(BackupWindow, BackupDialogListsTheCopiesAndRestoresOne)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 08:00:00"));
    InsertPlan(*rig.Db, EngineRig::Plan(PlanWords::Day, QStringLiteral("Old"), PlanWords::EveryDay,
                                        QStringLiteral("08:30:00"), QStringLiteral("08:31:00")));
    TfrmMain& w = rig.Window();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(BackupFile(rig, QStringLiteral("Data-2019-04-02.dll"))); }, 10000));
    // Everything deleted by mistake.
    ASSERT_TRUE(rig.Db->DeleteData(QStringLiteral("delete from tb_Plan"), {}));
    w.ReloadLists();
    ASSERT_EQ(w.Engine().Lists().Day()->RowCount(), 0);

    w.ShowBackups();
    TfrmBackup* dlg = w.BackupForm();
    ASSERT_TRUE(dlg && dlg->isVisible());
    ASSERT_TRUE(WaitFor([&] { return dlg->lvBackups->topLevelItemCount() == 1; }, 10000));
    const QTreeWidgetItem* item = dlg->lvBackups->topLevelItem(0);
    EXPECT_EQ(item->text(0), QStringLiteral("2019-04-02"));
    EXPECT_EQ(item->text(2), QStringLiteral("1"));
    EXPECT_EQ(item->text(4), QStringLiteral("完好"));

    rig.Boxes.Answers = {false};
    dlg->btnRestore->click();
    EXPECT_TRUE(rig.Boxes.Shown.last().startsWith(QStringLiteral("Question: 即将用备份 Data-2019-04-02.dll")));
    QTest::qWait(50);
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 0) << "no: nothing restored";
    rig.Boxes.Answers = {true};
    dlg->btnRestore->click();
    ASSERT_TRUE(WaitFor([&] { return w.Engine().Lists().Day()->RowCount() == 1; }, 10000));
    // The emptied database was saved first, and is listed too.
    ASSERT_TRUE(WaitFor([&] { return dlg->lvBackups->topLevelItemCount() == 2; }, 10000));
    EXPECT_EQ(dlg->lvBackups->topLevelItem(0)->text(2), QStringLiteral("0"));

    // 立即备份 chooses the copy it made, wherever another was chosen.
    dlg->lvBackups->setCurrentItem(dlg->lvBackups->topLevelItem(1));
    rig.Clock.Set(QStringLiteral("2019-04-02 09:15:00"));
    dlg->btnBackupNow->click();
    ASSERT_TRUE(WaitFor([&] { return dlg->lvBackups->topLevelItemCount() == 3; }, 10000));
    ASSERT_TRUE(dlg->lvBackups->currentItem());
    EXPECT_EQ(dlg->lvBackups->currentItem()->text(5), QStringLiteral("Data-2019-04-02-091500.dll"));
    EXPECT_EQ(dlg->lblMsg->text(), QStringLiteral("提示: 已备份为 Data-2019-04-02-091500.dll，共 3 份备份。"));
    dlg->hide();
    w.hide();
}
