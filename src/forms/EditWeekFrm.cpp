/*
 * Edits weekly plans on top of the shared plan editor: a name row and seven day boxes, Monday
 * first, in the time grid. InitData ticks each day whose character appears in the stored play
 * date. GetContent builds the play-date text from the ticks through PlanRules and refuses it when
 * PlanRules::WeekDays has a complaint. After a successful change the name and the ticks are
 * cleared, because the constructor turns on the base's clear-after-change.
 */
#include "forms/EditWeekFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>

#include "engine/ScheduleEngine.h"
#include "helpers/InputHelper.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"

namespace {
// Day characters of chk1..chk7, Monday to Sunday.
const QString DayChars = QStringLiteral("一二三四五六日");
}  // namespace

TfrmEditWeek::TfrmEditWeek(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                           QWidget* parent)
    : TfrmEditMaster(engine, db, boxes, clock, parent)
{
    setWindowTitle(QStringLiteral("添加: 每周定时播放"));
    edtPlanName = CreatePlanNameRow();
    // Alt+D moves to Monday; Space ticks a day.
    auto* label = new TFocusLabel(QStringLiteral("播放日期(&D):"), gbTime);
    TimeLayout()->addWidget(label, 1, 0);
    auto* row = new QHBoxLayout();
    // The array holds the addresses of the seven fields, so one loop can both create each box and
    // store it in its named member.
    QCheckBox** boxes7[] = {&chk1, &chk2, &chk3, &chk4, &chk5, &chk6, &chk7};
    for (int i = 0; i < 7; ++i) {
        *boxes7[i] = new QCheckBox(QStringLiteral("周") + DayChars[i], gbTime);
        row->addWidget(*boxes7[i]);
    }
    row->addStretch(1);
    // The label's mnemonic moves the focus to the first day box.
    label->setBuddy(chk1);
    TimeLayout()->addLayout(row, 1, 1);
    // Makes the base call ClearAfterChange after a successful change, which this editor overrides.
    FCleanAfterChange = true;
}

void TfrmEditWeek::InitData(PGridData AData)
{
    LoadPlanFields(AData, true);
    edtPlanName->setText(FPlanName);
    const QList<QCheckBox*> days = DayBoxes();
    for (int i = 0; i < 7; ++i)
        days[i]->setChecked(FPlayDate.contains(DayChars[i]));
    ShowLoadedShared(true);
}

bool TfrmEditWeek::GetContent()
{
    if (!GatherPlanName(edtPlanName))
        return false;
    std::array<bool, 7> days{};
    const QList<QCheckBox*> boxes7 = DayBoxes();
    for (int i = 0; i < 7; ++i)
        days[size_t(i)] = boxes7[i]->isChecked();
    const QString playDate = PlanRules::WeekPlayDate(days);
    // A non-empty text from WeekDays is a complaint about the chosen days. It is shown on the
    // message line, and FPlayDate is left as it was.
    if (const QString m = PlanRules::WeekDays(playDate); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        return false;
    }
    FPlayDate = playDate;
    return true;
}

void TfrmEditWeek::ClearAfterChange()
{
    edtPlanName->clear();
    // Clears every QCheckBox that is a direct child of gbTime, which takes in the seven day boxes
    // made in the constructor.
    for (QCheckBox* c : gbTime->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly))
        c->setChecked(false);
}

void TfrmEditWeek::btnOKClick()
{
    TfrmEditMaster::btnOKClick();
    ConfirmPlan(PlanWords::Week, FEngine.Lists().Week());
}
