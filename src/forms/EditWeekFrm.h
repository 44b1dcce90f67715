#pragma once
// Adds and changes weekly plans: a name and the weekdays, Monday to Sunday.

#include "forms/EditMasterFrm.h"

class TfrmEditWeek : public TfrmEditMaster {
    Q_OBJECT
public:
    TfrmEditWeek(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                 QWidget* parent = nullptr);

    QLineEdit* edtPlanName;
    QCheckBox* chk1;
    QCheckBox* chk2;
    QCheckBox* chk3;
    QCheckBox* chk4;
    QCheckBox* chk5;
    QCheckBox* chk6;
    QCheckBox* chk7;

    void InitData(PGridData AData) override;
    bool GetContent() override;
    int KindIndex() const override { return 2; }
    // After a change: the name and the days cleared.
    void ClearAfterChange() override;
    void btnOKClick() override;

private:
    QList<QCheckBox*> DayBoxes() const { return {chk1, chk2, chk3, chk4, chk5, chk6, chk7}; }
};
