/*
 * Provides the dialog for adding and changing daily plans on top of the shared master form. It
 * adds a name row and a fixed play-date label, and loads a plan's fields into them. On OK it
 * gathers the name, sets the every-day play date and confirms against the daily list.
 */
#include "forms/EditDayFrm.h"

#include <QGridLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>

#include "engine/ScheduleEngine.h"
#include "model/PlanTypes.h"

TfrmEditDay::TfrmEditDay(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                         QWidget* parent)
    : TfrmEditMaster(engine, db, boxes, clock, parent)
{
    setWindowTitle(QStringLiteral("添加: 每天定时播放"));
    edtPlanName = CreatePlanNameRow();
    TimeLayout()->addWidget(new QLabel(QStringLiteral("播放日期:  每天"), gbTime), 1, 0, 1, 2);
}

void TfrmEditDay::InitData(PGridData AData)
{
    LoadPlanFields(AData, true);
    edtPlanName->setText(FPlanName);
    ShowLoadedShared(true);
}

bool TfrmEditDay::GetContent()
{
    if (!GatherPlanName(edtPlanName))
        return false;
    // The play date is never read from a control; every daily plan gets the same every-day word.
    FPlayDate = PlanWords::EveryDay;
    return true;
}

void TfrmEditDay::btnOKClick()
{
    // The master's OK handling runs first, then the plan is confirmed as a daily plan against the
    // engine's daily list.
    TfrmEditMaster::btnOKClick();
    ConfirmPlan(PlanWords::Day, FEngine.Lists().Day());
}
