#pragma once
// A schedule engine over a fresh keyed database, with the plan and holiday
// lists set up as the main window sets them up, for the editor and
// list-action tests.

#include <QStringList>

#include <memory>

#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

class QDialog;

struct TEditorsEnv {
    TestProgramFolder Folder;
    FakeBoxes Boxes;
    std::unique_ptr<TSqliteHelper> Db = Folder.MakeDb(Boxes);
    std::unique_ptr<TDbWriter> Writer = Folder.MakeWriter();
    FakeClock Clock{QDateTime(QDate(2019, 4, 2), QTime(8, 0, 0))};
    FakePlayer Player;
    FakeVolume Volume;
    TScheduleEngine Engine{*Db, *Writer, Clock, Player, Volume, Boxes};

    TEditorsEnv();

    // All tb_Plan rows, ordered by ID, as
    // "ID|PlanType|Status|PlanName|PlayDate|BeginTime|EndTime|MusicUrl|LimitBeginDate|LimitEndDate".
    QStringList PlanRows();
    // All tb_Holiday rows, ordered by ID, as "ID|HolidayName|Status|BeginDate|EndDate".
    QStringList HolidayRows();
    int Count(const QString& table);
    // Makes every insert or update of a table fail in the engine.
    void FailStatement(const QString& table, const QString& statement);
    void LoadAllLists();
};

// A plan with sensible defaults for the fields a test does not care about.
TPlanRecord MakePlan(const QString& kind, const QString& name, const QString& status = PlanWords::Enabled,
                     const QString& playDate = QString());
