/*
 * Sets up the editor tests' engine and reads its tables back. The constructor sets the columns of
 * the four plan lists and the holiday list before any test loads them. PlanRows and HolidayRows
 * flatten table rows into pipe-joined text through one shared reader. FailStatement makes chosen
 * writes abort, LoadAllLists reloads every list, and MakePlan fills the fields a test leaves out.
 */
#include "support/EditorsFixture.h"

TEditorsEnv::TEditorsEnv()
{
    // The playing queue and the log are not given columns here, only the four plan lists and the
    // holidays.
    for (TVirtualTreeAdapter* a : {Engine.Lists().Once(), Engine.Lists().Day(), Engine.Lists().Week(), Engine.Lists().Month()})
        Engine.Lists().InitPlanColumns(a);
    Engine.Lists().InitHolidayColumns();
}

namespace {
// Each row becomes its fields' text in the order given, joined by '|'. For example, fields {ID,
// HolidayName} on a row with ID 1 and name "A" give "1|A"; an empty result gives an empty list.
QStringList Rows(TSqliteHelper& db, const QString& sql, const QStringList& fields)
{
    QStringList out;
    auto r = db.QueryTable(sql, {});
    for (; !r->Eof(); r->Next()) {
        QStringList cells;
        for (const QString& f : fields)
            cells << r->FieldAsString(f);
        out << cells.join(u'|');
    }
    return out;
}
}  // namespace

QStringList TEditorsEnv::PlanRows()
{
    return Rows(*Db, QStringLiteral("select * from tb_Plan order by ID"),
                {QStringLiteral("ID"), QStringLiteral("PlanType"), QStringLiteral("Status"),
                 QStringLiteral("PlanName"), QStringLiteral("PlayDate"), QStringLiteral("BeginTime"),
                 QStringLiteral("EndTime"), QStringLiteral("MusicUrl"), QStringLiteral("LimitBeginDate"),
                 QStringLiteral("LimitEndDate")});
}

QStringList TEditorsEnv::HolidayRows()
{
    return Rows(*Db, QStringLiteral("select * from tb_Holiday order by ID"),
                {QStringLiteral("ID"), QStringLiteral("HolidayName"), QStringLiteral("Status"),
                 QStringLiteral("BeginDate"), QStringLiteral("EndDate")});
}

int TEditorsEnv::Count(const QString& table)
{
    // The table name is pasted into the SQL, so it must be a bare table name; the count is read
    // from the N column of the single row.
    auto r = Db->QueryTable(QStringLiteral("select count(*) as N from ") + table, {});
    return r->FieldAsString(QStringLiteral("N")).toInt();
}

void TEditorsEnv::FailStatement(const QString& table, const QString& statement)
{
    // FailStatement("tb_Plan", "insert") creates trigger fail_tb_Plan_insert before insert on
    // tb_Plan, and any such statement then aborts with 'refused by test'.
    const QString sql = QStringLiteral("create trigger fail_%1_%2 before %2 on %1 begin select raise(abort, 'refused by test'); end")
                            .arg(table, statement);
    Db->ExecuteSQL(sql, {});
}

void TEditorsEnv::LoadAllLists()
{
    // Each kind is reloaded into its own adapter from Lists().Plan(k); holidays come last.
    for (const QString& k : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
        Engine.GetPlanList(Engine.Lists().Plan(k), k);
    Engine.GetHolidayList();
}

TPlanRecord MakePlan(const QString& kind, const QString& name, const QString& status, const QString& playDate)
{
    TPlanRecord p;
    p.PlanType = kind;
    p.Status = status;
    p.PlanName = name;
    // A given playDate always wins; otherwise Once gets a fixed date, Day gets EveryDay, Week gets
    // three weekdays, and any other kind falls to the monthly text.
    p.PlayDate = !playDate.isEmpty() ? playDate
                 : kind == PlanWords::Once ? QStringLiteral("2019-04-03")
                 : kind == PlanWords::Day  ? PlanWords::EveryDay
                 : kind == PlanWords::Week ? QStringLiteral("周一、三、五")
                                           : QStringLiteral("每月 5 号");
    p.BeginTime = QStringLiteral("07:30:00");
    p.EndTime = QStringLiteral("08:15:00");
    // The music path follows the name: "Bell" gives "/music/Bell.mp3".
    p.MusicUrl = QStringLiteral("/music/") + name + QStringLiteral(".mp3");
    p.LimitBeginDate = PlanWords::NoLimit;
    p.LimitEndDate = PlanWords::NoLimit;
    return p;
}
