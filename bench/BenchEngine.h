#pragma once
// A scheduling engine over fakes for the in-process benchmarks, whose lists a
// benchmark fills itself: no statement reaches a database.

#include <QDateTime>
#include <QStringList>

#include "BenchSupport.h"
#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

namespace BenchSupport {

// Cells 0.. of one row, as given.
inline void FillRow(TVirtualTreeAdapter* list, int row, const QStringList& cells)
{
    TGridData& d = *list->GetNodeOnRow(row);
    for (int i = 0; i < cells.size(); ++i)
        d.value[size_t(i)] = cells[i];
}

// An engine with every list's columns set up, on a fake clock at `now`.
struct TOfflineEngine {
    explicit TOfflineEngine(const QDateTime& now) : clock(now)
    {
        for (auto* a : {engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(), engine.Lists().Month(), engine.Lists().Playing()})
            engine.Lists().InitPlanColumns(a);
        engine.Lists().InitHolidayColumns();
    }
    FakeBoxes boxes;
    TestProgramFolder folder;
    std::unique_ptr<TSqliteHelper> db = folder.MakeDb(boxes);
    std::unique_ptr<TDbWriter> writer = folder.MakeWriter();
    FakeClock clock;
    FakePlayer player;
    FakeVolume volume;
    TScheduleEngine engine{*db, *writer, clock, player, volume, boxes};
};

}  // namespace BenchSupport
