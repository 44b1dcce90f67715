// Storage figures: a keyed statement against the same statement on an
// unkeyed copy, and a reload of 10,000 plans into a list model.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

namespace {
using BenchSupport::MedianMs;

// Builds one script (the schema, then count inserts inside a single begin/commit) and runs it once
// against path; keyed is passed through to ExecScript. BeginTime spreads the plans over the day as
// i * 7 seconds modulo 86000, so plan 500 starts at 3500 s, "00:58:20"; for 10,000 plans i * 7
// stays below 86000 and never wraps.
void FillPlans(TSqliteHelper& db, const QString& path, bool keyed, int count)
{
    QString script = ScheduleSchemaScript() + QStringLiteral("begin;\n");
    for (int i = 0; i < count; ++i)
        script += QStringLiteral("insert into tb_Plan (PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, "
                                 "MusicUrl, LimitBeginDate, LimitEndDate) values ('每天定时播放','已启用','计划 %1',"
                                 "'每天','%2','23:59:59','/home/user/音乐/第%1首.mp3','无限制','无限制');\n")
                      .arg(i)
                      .arg(QTime(0, 0).addSecs(i * 7 % 86000).toString("HH:mm:ss"));
    script += QStringLiteral("commit;\n");
    db.ExecScript(path, script, keyed);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeBoxes boxes;
    // The same statement and the same parameter 500 are run on both databases, so the keyed and
    // unkeyed figures differ only in the database.
    const QString one = JoinSql({" select * ", " from tb_Plan ", " where ID =?"});

    TestProgramFolder keyedFolder(false);
    auto keyed = keyedFolder.MakeDb(boxes);
    FillPlans(*keyed, keyed->GetDatabasePath(DataDbFile), true, 1000);
    keyed->QueryTable(one, {qint64(500)});  // first open derives the key
    // The untimed query just above is kept out of these 2001 timed runs.
    const double keyedMs = MedianMs(2001, [&] { keyed->QueryTable(one, {qint64(500)}); });

    TestProgramFolder plainFolder(false);
    // Apart from this MakeDb argument and keyed=false in FillPlans, this run matches the keyed
    // one: the same rows, statement and run count.
    auto plain = plainFolder.MakeDb(boxes, QByteArray());
    FillPlans(*plain, plain->GetDatabasePath(DataDbFile), false, 1000);
    const double plainMs = MedianMs(2001, [&] { plain->QueryTable(one, {qint64(500)}); });

    TestProgramFolder bigFolder(false);
    auto big = bigFolder.MakeDb(boxes);
    FillPlans(*big, big->GetDatabasePath(DataDbFile), true, 10000);
    FakeClock clock;
    FakePlayer player;
    FakeVolume volume;
    auto writer = bigFolder.MakeWriter();
    TScheduleEngine engine(*big, *writer, clock, player, volume, boxes);
    // The Day list's columns are set up before the first reload; that reload is left untimed so
    // the 21 timed ones start warm.
    engine.Lists().InitPlanColumns(engine.Lists().Day());
    engine.GetPlanList(engine.Lists().Day(), PlanWords::Day);
    const double reloadMs = MedianMs(21, [&] { engine.GetPlanList(engine.Lists().Day(), PlanWords::Day); });
    // The plain select is timed on its own so that reload_10k_ms can be set beside the part the
    // query alone takes.
    const QString all = JoinSql({" select * ", " from tb_Plan ", " where PlanType =?", " order by BeginTime, PlanName "});
    const double queryMs = MedianMs(21, [&] { big->QueryTable(all, {PlanWords::Day}); });
    // Every figure is discarded, and the exit code is 1, unless the list holds all 10,000 plans
    // and no message box was shown.
    if (engine.Lists().Day()->RowCount() != 10000 || !boxes.Shown.isEmpty()) {
        std::fprintf(stderr, "unexpected state: %d rows\n", engine.Lists().Day()->RowCount());
        return 1;
    }

    std::printf("keyed_statement_ms: %.4f\n", keyedMs);
    std::printf("plain_statement_ms: %.4f\n", plainMs);
    std::printf("keyed_to_plain_ratio: %.2f\n", keyedMs / plainMs);
    std::printf("reload_10k_ms: %.2f\n", reloadMs);
    std::printf("reload_10k_query_part_ms: %.2f\n", queryMs);
    return 0;
}
