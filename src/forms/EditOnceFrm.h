#pragma once
// Adds and changes one-time plans: a name and a single play date; no limit range.

#include "forms/EditMasterFrm.h"

class TfrmEditOnce : public TfrmEditMaster {
    Q_OBJECT
public:
    TfrmEditOnce(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                 QWidget* parent = nullptr);

    QLineEdit* edtPlanName;
    QDateEdit* deDate;

    // Loads a row of the one-time list for a change; raises when a stored
    // date cannot be read.
    void InitData(PGridData AData) override;
    bool GetContent() override;
    int KindIndex() const override { return 0; }
    void btnOKClick() override;
};
