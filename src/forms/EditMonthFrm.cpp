/*
 * Edits monthly plans on top of the shared plan editor. The constructor adds the name row and a
 * read-only day-of-month combo to the shared time grid. InitData loads a stored row into these
 * inputs before the shared inputs are shown. GetContent gathers the name and turns the chosen day
 * into the play-date text through PlanRules. A confirm press runs the base countdown first, then
 * the shared confirm against the monthly list.
 */
#include "forms/EditMonthFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "engine/ScheduleEngine.h"
#include "helpers/ComboHelper.h"
#include "helpers/TextHelper.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"

TfrmEditMonth::TfrmEditMonth(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                             QWidget* parent)
    : TfrmEditMaster(engine, db, boxes, clock, parent)
{
    setWindowTitle(QStringLiteral("添加: 每月定时播放"));
    edtPlanName = CreatePlanNameRow();
    auto* label = new QLabel(QStringLiteral("播放日期(&D):"), gbTime);
    TimeLayout()->addWidget(label, 1, 0);
    auto* row = new QHBoxLayout();
    cbbDay = new QComboBox(gbTime);
    label->setBuddy(cbbDay);
    cbbDay->setAccessibleName(QStringLiteral("播放日期 每月几号"));
    cbbDay->setEditable(false);
    row->addWidget(new QLabel(QStringLiteral("每月"), gbTime));
    row->addWidget(cbbDay);
    row->addWidget(new QLabel(QStringLiteral("号"), gbTime));
    row->addStretch(1);
    TimeLayout()->addLayout(row, 1, 1);
    // Filled once at construction, so a new plan starts on day 1.
    FillDayItems();
}

void TfrmEditMonth::FillDayItems()
{
    // The blocker keeps the clear and the refill from emitting index-change signals while the list
    // is rebuilt.
    const QSignalBlocker block(cbbDay);
    cbbDay->clear();
    for (int d = 1; d <= 31; ++d)
        cbbDay->addItem(QString::number(d));
    cbbDay->setCurrentIndex(0);
}

void TfrmEditMonth::InitData(PGridData AData)
{
    LoadPlanFields(AData, true);
    edtPlanName->setText(FPlanName);
    // The day is read back as the trimmed text between the 每月 and 号 markers of the stored play
    // date, then picked in the combo by that text.
    SelectItemByText(cbbDay, TextBetween(FPlayDate, QStringLiteral("每月"), QStringLiteral("号")).trimmed());
    ShowLoadedShared(true);
}

bool TfrmEditMonth::GetContent()
{
    if (!GatherPlanName(edtPlanName))
        return false;
    // The combo is not editable and holds only "1" to "31", so toInt always gets a number from 1
    // to 31.
    FPlayDate = PlanRules::MonthPlayDate(cbbDay->currentText().toInt());
    return true;
}

void TfrmEditMonth::btnOKClick()
{
    TfrmEditMaster::btnOKClick();
    ConfirmPlan(PlanWords::Month, FEngine.Lists().Month());
}
