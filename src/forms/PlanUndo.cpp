/*
 * Keeps a stack of undo steps for plans, used together with the plan change it records. Before a
 * delete, a status change or an edit, Keep reads the affected tb_Plan rows in the fixed column
 * order and pushes them as one step. Undo turns the newest step back into SQL that runs in one
 * transaction, pops the step only if that succeeds, and then reloads that kind's list. Forget
 * drops the newest step when the change it was kept for failed. Changed is emitted whenever the
 * stack grows or shrinks.
 */
#include "forms/PlanUndo.h"

#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"

namespace {
// This is the column order of each kept row. Undo reads values by index (0 ID, 2 Status, 3 to 9
// the editable fields), so this list and the statements in Undo must change together.
const QStringList Fields = {QStringLiteral("ID"),        QStringLiteral("PlanType"),  QStringLiteral("Status"),
                            QStringLiteral("PlanName"),  QStringLiteral("PlayDate"),  QStringLiteral("BeginTime"),
                            QStringLiteral("EndTime"),   QStringLiteral("MusicUrl"),  QStringLiteral("LimitBeginDate"),
                            QStringLiteral("LimitEndDate")};
}  // namespace

TPlanUndo::TPlanUndo(TScheduleEngine& engine, TSqliteHelper& db, QObject* parent)
    : QObject(parent), FEngine(engine), FDb(db)
{
}

bool TPlanUndo::Keep(TKind kind, const QString& planType, const QStringList& ids, const QString& what,
                     const QString& newStatus)
{
    // Builds "select … where PlanType =?" and, when IDs are given, adds one placeholder per ID.
    // For example, ids {"3","7"} adds " and ID in (?,?)" with the params planType, 3 and 7. With
    // no IDs, every plan of the kind is kept.
    QStringList sql{QStringLiteral(" select ") + Fields.join(u','), QStringLiteral(" from tb_Plan "),
                    QStringLiteral(" where PlanType =?")};
    TSqlParams params{planType};
    if (!ids.isEmpty()) {
        QStringList marks;
        for (const QString& id : ids) {
            marks << QStringLiteral("?");
            params << IdParameter(id);
        }
        sql << QStringLiteral(" and ID in (") + marks.join(u',') + u')';
    }
    TQueryResultPtr r;
    try {
        r = FDb.QueryTable(JoinSql(sql), params, DataDbFile);
    } catch (const EDatabaseError&) {
        // The file cannot be read now (another program holds it): the change
        // itself says what comes of it; it only cannot be undone.
        return false;
    }
    TStep step{kind, planType, what, newStatus, {}};
    for (int row = 0; row < r->RowCount(); ++row) {
        QStringList values;
        for (int c = 0; c < Fields.size(); ++c)
            values << r->Value(row, c);
        step.Rows.push_back(std::move(values));
    }
    // When no rows matched (the plans are already gone), nothing is pushed and false tells the
    // caller there is nothing to undo.
    if (step.Rows.empty())
        return false;
    FSteps.push_back(std::move(step));
    // Only the newest MaxSteps (20) steps are kept, so pushing a 21st step drops the oldest one
    // from the front.
    if (int(FSteps.size()) > MaxSteps)
        FSteps.erase(FSteps.begin());
    emit Changed();
    return true;
}

bool TPlanUndo::BeforeDelete(const QString& planType, const QStringList& ids, const QString& what)
{
    return Keep(TKind::Deleted, planType, ids, what);
}

bool TPlanUndo::BeforeStatus(const QString& planType, const QStringList& ids, const QString& newStatus,
                             const QString& what)
{
    return Keep(TKind::Status, planType, ids, what, newStatus);
}

bool TPlanUndo::BeforeEdit(const QString& planType, const QString& id, const QString& what)
{
    return Keep(TKind::Edited, planType, {id}, what);
}

void TPlanUndo::Forget()
{
    if (FSteps.empty())
        return;
    // Drops the newest step without checking which change it belongs to, so it must be called
    // right after the Keep whose change failed.
    FSteps.pop_back();
    emit Changed();
}

QString TPlanUndo::Undo()
{
    if (FSteps.empty())
        return {};
    // A copy, because the step is popped before step.What and step.PlanType are used to reload and
    // to answer.
    const TStep step = FSteps.back();
    std::vector<TSqlStatement> statements;
    for (const QStringList& v : step.Rows) {
        switch (step.Kind) {
        case TKind::Deleted: {
            // Under its own ID again, unless a plan added since has taken it.
            const bool free = !FDb.RecordExists(
                JoinSql({QStringLiteral(" select ID from tb_Plan where ID =?")}), {IdParameter(v[0])});
            QStringList fields = Fields;
            TSqlParams params;
            // If the old ID is free, all ten columns are inserted. Otherwise column 0 is dropped
            // from both the field list and the params, so the insert leaves ID out. For example, a
            // deleted plan 12 whose ID is now taken comes back with its other nine values.
            for (int c = free ? 0 : 1; c < v.size(); ++c)
                params << (c == 0 ? IdParameter(v[0]) : QVariant(v[c]));
            if (!free)
                fields.removeFirst();
            QStringList marks;
            for (int i = 0; i < fields.size(); ++i)
                marks << QStringLiteral("?");
            statements.push_back({JoinSql({QStringLiteral(" insert into tb_Plan (") + fields.join(u',') + u')',
                                           QStringLiteral(" values (") + marks.join(u',') + u')'}),
                                  params});
            break;
        }
        case TKind::Status:
            // Only where the status is still the one set: a one-time plan
            // that has played since keeps what its run gave it.
            statements.push_back({JoinSql({QStringLiteral(" update tb_Plan set Status =?"),
                                           QStringLiteral(" where ID =? and Status =?")}),
                                  {v[2], IdParameter(v[0]), step.NewStatus}});
            break;
        // Writes back the seven editable fields by ID. PlanType and the current Status are left as
        // they are.
        case TKind::Edited:
            statements.push_back(
                {JoinSql({QStringLiteral(" update tb_Plan set PlanName =?, PlayDate =?, BeginTime =?, EndTime =?,"),
                          QStringLiteral(" MusicUrl =?, LimitBeginDate =?, LimitEndDate =?"),
                          QStringLiteral(" where ID =?")}),
                 {v[3], v[4], v[5], v[6], v[7], v[8], v[9], IdParameter(v[0])}});
            break;
        }
    }
    // On failure the step stays on the stack, so the user can try again, and the message names
    // what failed.
    if (!FDb.ExecuteInTransaction(statements))
        return QStringLiteral("撤销失败：%1").arg(step.What);
    FSteps.pop_back();
    emit Changed();
    // Reloaded only after a successful undo, so the list shows the restored rows.
    FEngine.GetPlanList(FEngine.Lists().Plan(step.PlanType), step.PlanType);
    return QStringLiteral("已撤销：%1").arg(step.What);
}
