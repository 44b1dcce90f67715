/*
 * Edits one-time plans on top of the shared plan editor: a name row and a single date field in the
 * time grid. The limit range is switched off because the plan has only one play date. InitData
 * reads the stored date back into the field, and GetContent writes it out in the shared date
 * format. A confirm press runs the base countdown, then the shared confirm against the one-time
 * list.
 */
#include "forms/EditOnceFrm.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "model/PlanTypes.h"

TfrmEditOnce::TfrmEditOnce(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                           QWidget* parent)
    : TfrmEditMaster(engine, db, boxes, clock, parent)
{
    setWindowTitle(QStringLiteral("添加: 一次性定时播放"));
    edtPlanName = CreatePlanNameRow();
    deDate = CreateDateField(gbTime);
    deDate->setAccessibleName(QStringLiteral("播放日期"));
    auto* label = new QLabel(QStringLiteral("播放日期(&D):"), gbTime);
    label->setBuddy(deDate);
    TimeLayout()->addWidget(label, 1, 0);
    TimeLayout()->addWidget(deDate, 1, 1, Qt::AlignLeft);

    // A one-time plan has no limit range: both columns are always "无限制".
    chkLimitDate->setEnabled(false);
    deLimitBeginDate->setEnabled(false);
    deLimitEndDate->setEnabled(false);
    // A new plan starts on today's date as the editor's clock gives it.
    deDate->setDate(FClock.Now().date());
}

void TfrmEditOnce::InitData(PGridData AData)
{
    LoadPlanFields(AData, false);
    edtPlanName->setText(FPlanName);
    // DateFromText raises when the stored text is not a date, so a bad row stops the load before
    // ShowLoadedShared runs.
    deDate->setDate(DateFromText(FPlayDate));
    ShowLoadedShared(false);
}

bool TfrmEditOnce::GetContent()
{
    if (!GatherPlanName(edtPlanName))
        return false;
    FPlayDate = deDate->date().toString(TimeFormats::Date);
    return true;
}

void TfrmEditOnce::btnOKClick()
{
    TfrmEditMaster::btnOKClick();
    ConfirmPlan(PlanWords::Once, FEngine.Lists().Once());
}
