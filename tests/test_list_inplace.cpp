// Lists changed in place after a one-row change (a plan's status, a new log
// row) against the same lists read again from the table; today's log as a
// date range against the old `like`; the indexes an older file gets.

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "support/EngineRig.h"

namespace {

// Every row, cells 0 to 12, in list order.
QStringList Rows(const TVirtualTreeAdapter* list)
{
    QStringList out;
    for (int i = 0; i < list->RowCount(); ++i) {
        QStringList cells;
        for (int c = 0; c <= 12; ++c)
            cells << list->GetCell(c, i);
        out << cells.join(u'|');
    }
    return out;
}

// A second engine over the same database: its lists are what a reload gives.
struct ReloadRig {
    explicit ReloadRig(EngineRig& rig) : engine(*rig.db, *rig.writer, rig.clock, rig.player, rig.volume, rig.boxes)
    {
        rig.Settle();
        engine.Lists().InitPlanColumns(engine.Lists().Once());
        engine.Lists().InitLogColumns(engine.Lists().Log());
    }
    TScheduleEngine engine;
};

// Header clicks on the list under test and on the reloaded one alike.
void Click(std::initializer_list<TVirtualTreeAdapter*> lists, const std::vector<int>& columns)
{
    for (TVirtualTreeAdapter* l : lists)
        for (int c : columns)
            l->HeaderClick(c);
}

struct TSortCase {
    const char* name;
    std::vector<int> clicks;  // header clicks before the changes
};

// No sort; by status up and down (the changed cell moves its row); by name;
// by status after a click on the date, which leaves rows of one status in
// an order no reload gives.
const TSortCase SortCases[] = {
    {"unsorted", {}},
    {"status ascending", {3}},
    {"status descending", {3, 3}},
    {"name descending", {4, 4}},
    {"status after begin time", {6, 3}},
};

}  // namespace

TEST(ListInPlace, PlanStatusMatchesAReload)
{
    for (const TSortCase& sc : SortCases) {
        SCOPED_TRACE(sc.name);
        EngineRig rig;
        std::vector<qint64> ids;
        // Names and times repeat, so equal cells meet in every sort.
        const char* names[] = {"B", "A", "C", "A", "D", "B", "E"};
        const char* times[] = {"08:00:00", "09:00:00", "08:00:00", "07:00:00", "09:00:00", "10:00:00", "08:00:00"};
        for (size_t i = 0; i < std::size(names); ++i)
            ids.push_back(InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Once, QString::fromLatin1(names[i]),
                                                              QStringLiteral("2019-04-02"),
                                                              QString::fromLatin1(times[i]), "23:00:00")));
        TScheduleEngine& e = *rig.engine;
        e.GetPlanList(e.Lists().Once(), PlanWords::Once);
        ReloadRig ref(rig);
        Click({e.Lists().Once(), ref.engine.Lists().Once()}, sc.clicks);
        // The focus stays with its plan whatever moves.
        const QString focusedId = QString::number(ids[4]);
        e.Lists().Once()->SetFocusedRow(e.Lists().Once()->FindRow(1, focusedId));
        QSignalSpy resets(e.Lists().Once(), &QAbstractItemModel::modelReset);

        const std::pair<size_t, QString> changes[] = {
            {0, PlanWords::Waiting},  {3, PlanWords::Playing},       {0, PlanWords::Completed},
            {6, PlanWords::Disabled}, {4, PlanWords::StoppedByUser}, {3, PlanWords::Enabled},
            {2, PlanWords::Waiting},
        };
        for (const auto& [which, status] : changes) {
            e.SetPlanStatusByID(PlanWords::Once, e.Lists().Once(), QString::number(ids[which]), status);
            ref.engine.GetPlanList(ref.engine.Lists().Once(), PlanWords::Once);
            ASSERT_EQ(Rows(e.Lists().Once()), Rows(ref.engine.Lists().Once())) << "after " << which << " -> " << status.toStdString();
            EXPECT_EQ(rig.PlanStatus(ids[which]), status);
            EXPECT_EQ(e.Lists().Once()->GetCell(1, e.Lists().Once()->FocusedRow()), focusedId);
        }
        EXPECT_EQ(resets.count(), 0) << "a list was read whole";
        EXPECT_TRUE(rig.boxes.Shown.isEmpty());
    }
}

TEST(ListInPlace, PlanStatusOfARowTheListLacksReadsTheListWhole)
{
    EngineRig rig;
    TScheduleEngine& e = *rig.engine;
    rig.Add(EngineRig::Plan(PlanWords::Once, "A", "2019-04-02", "08:00:00", "09:00:00"));
    // Added behind the list's back: the list no longer matches the table.
    const qint64 b = InsertPlan(*rig.db, EngineRig::Plan(PlanWords::Once, "B", "2019-04-02", "08:00:00", "09:00:00"));
    e.SetPlanStatusByID(PlanWords::Once, e.Lists().Once(), QString::number(b), PlanWords::Disabled);
    ReloadRig ref(rig);
    ref.engine.GetPlanList(ref.engine.Lists().Once(), PlanWords::Once);
    EXPECT_EQ(e.Lists().Once()->RowCount(), 2);
    EXPECT_EQ(Rows(e.Lists().Once()), Rows(ref.engine.Lists().Once()));
}

TEST(ListInPlace, FailedStatusUpdateLeavesTheListAsItWas)
{
    EngineRig rig;
    TScheduleEngine& e = *rig.engine;
    const qint64 a = rig.Add(EngineRig::Plan(PlanWords::Once, "A", "2019-04-02", "08:00:00", "09:00:00"));
    const QStringList before = Rows(e.Lists().Once());
    QFile::remove(rig.db->GetDatabasePath(DataDbFile));
    rig.db->ExecScript(rig.db->GetDatabasePath(DataDbFile), QStringLiteral("create table t(x);"));  // no tb_Plan
    e.SetPlanStatusByID(PlanWords::Once, e.Lists().Once(), QString::number(a), PlanWords::Disabled);
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Plain: ")), 1);
    EXPECT_EQ(Rows(e.Lists().Once()), before);
}

namespace {
TPlanRecord LoggedPlan(const QString& name)
{
    const bool limited = name == QStringLiteral("L");
    return {{},
            PlanWords::Day,
            PlanWords::Enabled,
            name,
            PlanWords::EveryDay,
            QStringLiteral("08:00:00"),
            QStringLiteral("08:05:00"),
            QStringLiteral("/m/") + name + QStringLiteral(".mp3"),
            limited ? QStringLiteral("2019-04-01") : PlanWords::NoLimit,
            limited ? QStringLiteral("2019-04-30") : PlanWords::NoLimit};
}

void EndEntry(EngineRig& rig, const char* moment, const QString& name, const QString& status)
{
    rig.clock.Set(QString::fromUtf8(moment));
    TScheduleEngine& e = *rig.engine;
    // What the end of an entry does.
    e.WriteLog(LoggedPlan(name), status);
    e.GetLogList(true);
}
}  // namespace

TEST(ListInPlace, NewLogRowMatchesAReload)
{
    const TSortCase cases[] = {
        {"unsorted", {}},
        {"time ascending", {2}},
        {"status descending", {4, 4}},
        {"name after status", {4, 5}},
        {"number descending", {0, 0}},
    };
    for (const TSortCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        EngineRig rig;
        TScheduleEngine& e = *rig.engine;
        EndEntry(rig, "2019-04-01 23:59:59", "Yesterday", PlanWords::Completed);
        EndEntry(rig, "2019-04-02 08:00:00", "A", PlanWords::Completed);
        ReloadRig ref(rig);
        Click({e.Lists().Log(), ref.engine.Lists().Log()}, sc.clicks);
        QSignalSpy resets(e.Lists().Log(), &QAbstractItemModel::modelReset);
        // Rows of one second, a row after the newest, a clock set back, a limited plan.
        const std::pair<const char*, const char*> entries[] = {
            {"2019-04-02 09:00:00", "B"}, {"2019-04-02 09:00:00", "C"}, {"2019-04-02 09:00:00", "A"},
            {"2019-04-02 10:00:00", "L"}, {"2019-04-02 08:30:00", "D"}, {"2019-04-02 08:00:00", "E"},
        };
        int n = 0;
        for (const auto& [moment, name] : entries) {
            EndEntry(rig, moment, QString::fromLatin1(name),
                     ++n % 2 ? PlanWords::Completed : PlanWords::StoppedByUser);
            rig.Settle();
            // Read whole: the reference list keeps no rows of its own in place.
            ref.engine.GetLogList(false);
            ref.engine.GetLogList(true);
            ASSERT_EQ(Rows(e.Lists().Log()), Rows(ref.engine.Lists().Log())) << moment << ' ' << name;
        }
        EXPECT_EQ(e.Lists().Log()->RowCount(), 7);
        EXPECT_EQ(resets.count(), 0) << "the log was read whole";
        EXPECT_TRUE(rig.boxes.Shown.isEmpty());
    }
}

TEST(ListInPlace, LogListNotShowingTodayIsReadWhole)
{
    struct TCase {
        const char* name;
        std::function<void(EngineRig&)> before;  // after the list was loaded at 23:59:58
        const char* endsAt;
    };
    const TCase cases[] = {
        {"midnight passed", [](EngineRig&) {}, "2019-04-03 00:00:00"},
        {"whole log shown", [](EngineRig& r) { r.engine->GetLogList(false); }, "2019-04-02 23:59:59"},
        {"two rows written", [](EngineRig& r) { r.engine->WriteLog(LoggedPlan("A"), PlanWords::Completed); },
         "2019-04-02 23:59:59"},
        {"log deleted", [](EngineRig& r) { r.engine->DeleteAllLog(); }, "2019-04-02 23:59:59"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        EndEntry(rig, "2019-04-02 23:59:58", "A", PlanWords::Completed);
        c.before(rig);
        EndEntry(rig, c.endsAt, "B", PlanWords::Completed);
        ReloadRig ref(rig);
        ref.engine.GetLogList(true);
        EXPECT_EQ(Rows(rig.engine->Lists().Log()), Rows(ref.engine.Lists().Log()));
        EXPECT_GT(rig.engine->Lists().Log()->RowCount(), 0);
    }
}

TEST(ListInPlace, TodaysLogRangeReturnsTheRowsOfTheOldLike)
{
    EngineRig rig;
    // Moments around the ends of days, months and years, and texts that are
    // no moments but share a date's first characters.
    const char* times[] = {
        "2019-04-01 23:59:59", "2019-04-02 00:00:00", "2019-04-02 12:00:00", "2019-04-02 23:59:59",
        "2019-04-03 00:00:00", "2019-04-02",          "2019-04-02x",         "2019-04-0",
        "2019-04-020",         "2019-04-1",           "2019-04-30 23:59:59", "2019-04-31 00:00:00",
        "2019-05-01 00:00:00", "2019-12-31 23:59:59", "2019-12-32",          "2020-01-01 00:00:00",
        "2020-02-29 23:59:59", "2020-03-01 00:00:00", "",
    };
    for (const char* t : times)
        ASSERT_TRUE(rig.db->InsertData(QStringLiteral("insert into tb_Log (CreateTime, PlanName) values (?, ?)"),
                                       {QString::fromLatin1(t), QString::fromLatin1(t)}));
    ASSERT_TRUE(rig.db->InsertData(QStringLiteral("insert into tb_Log (CreateTime) values (null)"), {}));
    for (const char* day : {"2019-04-01", "2019-04-02", "2019-04-30", "2019-12-31", "2020-01-01", "2020-02-29"}) {
        SCOPED_TRACE(day);
        rig.clock.Set(QString::fromLatin1(day) + QStringLiteral(" 12:00:00"));
        rig.engine->GetLogList(true);
        QStringList shown;
        for (int i = 0; i < rig.engine->Lists().Log()->RowCount(); ++i)
            shown << rig.engine->Lists().Log()->GetCell(1, i);
        auto r = rig.db->QueryTable(QStringLiteral("select ID from tb_Log where CreateTime like ? "
                                                   "order by CreateTime desc, ID desc"),
                                    {QString::fromLatin1(day) + u'%'});
        QStringList expected;
        for (; !r->Eof(); r->Next())
            expected << r->FieldAsString(QStringLiteral("ID"));
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(shown, expected);
    }
}

TEST(ListInPlace, OlderFileGetsItsIndexesOnFirstOpen)
{
    TestProgramFolder folder(false);
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    // The tables alone, as an older installation made them.
    QFile schema(QStringLiteral(":/model/schema.sql"));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    const QString tables = QString::fromUtf8(schema.readAll());
    ASSERT_FALSE(tables.contains(QStringLiteral("INDEX"), Qt::CaseInsensitive));
    db->ExecScript(db->GetDatabasePath(DataDbFile),
                   tables + QStringLiteral("insert into tb_Plan (PlanType, PlanName) values ('一次性定时播放', 'A');"));

    auto r = db->QueryTable(QStringLiteral("select * from tb_Plan"), {});
    EXPECT_EQ(r->RowCount(), 1);
    auto names = [&](const QString& type) {
        QStringList out;
        for (auto q = db->QueryTable(QStringLiteral("select name from sqlite_master where type = ? "
                                                    "and name not like 'sqlite_%' order by name"),
                                     {type});
             !q->Eof(); q->Next())
            out << q->FieldAsString(QStringLiteral("name"));
        return out;
    };
    EXPECT_EQ(names(QStringLiteral("index")), (QStringList{"ix_Holiday_BeginDate", "ix_Log_CreateTime", "ix_Plan_Time"}));
    EXPECT_EQ(names(QStringLiteral("table")), (QStringList{"tb_Holiday", "tb_Log", "tb_Mark", "tb_Plan", "tb_State"}));
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

TEST(ListInPlace, FileWithoutTablesIsUsedAsItIs)
{
    TestProgramFolder folder(false);
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    db->ExecScript(db->GetDatabasePath(DataDbFile), QStringLiteral("create table t (x); insert into t values (1);"));
    // The indexes cannot be made; the statement runs all the same, once and without a box.
    EXPECT_EQ(db->QueryTable(QStringLiteral("select x from t"), {})->RowCount(), 1);
    EXPECT_TRUE(db->ExecuteSQL(QStringLiteral("insert into t values (2)"), {}));
    EXPECT_EQ(db->QueryTable(QStringLiteral("select x from t"), {})->RowCount(), 2);
    EXPECT_TRUE(boxes.Shown.isEmpty());
}
