#pragma once
// Adds and changes daily plans: a name; the play date is always "每天".

#include "forms/EditMasterFrm.h"

class TfrmEditDay : public TfrmEditMaster {
    Q_OBJECT
public:
    TfrmEditDay(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                QWidget* parent = nullptr);

    QLineEdit* edtPlanName;

    void InitData(PGridData AData) override;
    bool GetContent() override;
    int KindIndex() const override { return 1; }
    void btnOKClick() override;
};
