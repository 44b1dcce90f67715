// Lists changed in place after a one-row change of the table, so that the
// pass in which a plan falls due or an entry ends reads no whole list.

#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"

namespace {
constexpr int CID = 1, CPlanType = 2, CStatus = 3;
}  // namespace

void TScheduleEngine::ShowPlanStatus(TVirtualTreeAdapter* AFVST, const QString& APlanType, const QString& AID,
                                     const QString& AStatus)
{
    if (!AFVST)
        return;
    // The list holds the kind's rows as the table does. A row it lacks means
    // it does not: then it is read whole, as before.
    const int row = AFVST->FindRow(CID, AID);
    if (row < 0 || AFVST->GetCell(CPlanType, row) != APlanType) {
        GetPlanList(AFVST, APlanType);
        return;
    }
    AFVST->UpdateCell(row, CStatus, AStatus);
}

void TScheduleEngine::SetPlanStatusByID(const QString& APlanType, TVirtualTreeAdapter* AFVST,
                                        const QString& AID, const QString& AStatus)
{
    const TSqlStatement st = StatusStatement(AID, AStatus);
    if (FDb.UpdateData(st.sql, st.params, DataDbFile))
        ShowPlanStatus(AFVST, APlanType, AID, AStatus);
    else if (FDb.LastChangedRows() == 0)
        GetPlanList(AFVST, APlanType);
}
