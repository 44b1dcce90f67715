// Memory held by the plan lists' rows: 10,000 plans of all four kinds loaded
// through the engine's own reload, as the program holds them all day.
// Prints the heap kilobytes the loaded rows keep.
#include <QCoreApplication>

#include <malloc.h>

#include <cstdio>

#include "BenchDb.h"
#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

namespace {
size_t HeapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDateTime now(QDate(2019, 4, 2), QTime(12, 0, 0));
    FakeBoxes boxes;
    TestProgramFolder folder;
    auto db = folder.MakeDb(boxes);
    db->ExecScript(db->GetDatabasePath(DataDbFile), BenchDb::FillScript(now, 10000, 0));
    FakeClock clock(now);
    FakePlayer player;
    FakeVolume volume;
    auto writer = folder.MakeWriter();
    TScheduleEngine engine(*db, *writer, clock, player, volume, boxes);
    const std::pair<TVirtualTreeAdapter*, QString> lists[] = {{engine.Lists().Once(), PlanWords::Once},
                                                              {engine.Lists().Day(), PlanWords::Day},
                                                              {engine.Lists().Week(), PlanWords::Week},
                                                              {engine.Lists().Month(), PlanWords::Month}};
    for (const auto& [list, kind] : lists)
        engine.Lists().InitPlanColumns(list);

    // A first load warms the storage engine's caches, which stay either way.
    for (const auto& [list, kind] : lists)
        engine.GetPlanList(list, kind);
    for (const auto& [list, kind] : lists)
        list->Clear();
    const size_t before = HeapInUse();
    int rows = 0;
    for (const auto& [list, kind] : lists) {
        engine.GetPlanList(list, kind);
        rows += list->RowCount();
    }
    const size_t after = HeapInUse();
    if (rows != 10000 || !boxes.Shown.isEmpty()) {
        std::fprintf(stderr, "unexpected state: %d rows\n", rows);
        return 1;
    }
    std::printf("grid_rows_10k_kb: %zu\n", (after - before) / 1024);
    std::printf("grid_row_bytes: %zu\n", (after - before) / size_t(rows));
    return 0;
}
