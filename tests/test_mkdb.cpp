// The database-creation tool used by the installation: new databases get
// the three tables; existing data is never touched.
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/Fakes.h"

namespace {
// Runs the tool with the folder as its only argument, waits at most 60 seconds, and returns its
// exit code.
int RunMkdb(const QString& folder)
{
    QProcess p;
    p.start(QStringLiteral(TPM_MKDB_EXE), {folder});
    p.waitForFinished(60000);
    return p.exitCode();
}

const QString AllPlans = JoinSql({" select * ", " from tb_Plan "});
}  // namespace

TEST(MakeDatabase, CreatesTheTablesOnceAndKeepsData)
{
    // An empty program folder; the first run must create all three tables.
    TestProgramFolder folder(false);
    ASSERT_EQ(RunMkdb(folder.Path()), 0);
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    for (const char* table : {"tb_Plan", "tb_Holiday", "tb_Log"})
        EXPECT_EQ(db->QueryTable(QStringLiteral(" select * from %1 ").arg(table), {})->RowCount(), 0);

    // One plan row and a hand-written Config.ini act as user data that a second run must leave
    // alone.
    InsertPlan(*db, {{}, PlanWords::Day, PlanWords::Enabled, "kept", PlanWords::EveryDay, "08:00:00", "08:01:00",
                     "/m/a.mp3", PlanWords::NoLimit, PlanWords::NoLimit});
    QFile ini(folder.ConfigFile());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Main]\nAutorun=0\n");
    ini.close();

    // The second run over an existing database must keep the plan row and every byte of the ini
    // file.
    ASSERT_EQ(RunMkdb(folder.Path()), 0);
    EXPECT_EQ(db->QueryTable(AllPlans, {})->RowCount(), 1);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), "[Main]\nAutorun=0\n");
}

TEST(MakeDatabase, FillsAnEmptyFileLeftByARunWithoutDatabase)
{
    TestProgramFolder folder(false);
    // A zero-byte Data.dll must be filled with tables rather than refused.
    QFile empty(folder.DataPath("Data.dll"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ASSERT_EQ(RunMkdb(folder.Path()), 0);
    FakeBoxes boxes;
    EXPECT_EQ(folder.MakeDb(boxes)->QueryTable(AllPlans, {})->RowCount(), 0);
}

TEST(MakeDatabase, FailsWithoutTheEngine)
{
    TestProgramFolder folder(false, QString());
    EXPECT_NE(RunMkdb(folder.Path()), 0);
    // A failing run must not leave a Data.dll behind.
    EXPECT_FALSE(QFile::exists(folder.DataPath("Data.dll")));
}
