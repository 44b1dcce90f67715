#pragma once
// Adds and changes monthly plans: a name and the day of the month, 1 to 31.

#include "forms/EditMasterFrm.h"

class TfrmEditMonth : public TfrmEditMaster {
    Q_OBJECT
public:
    TfrmEditMonth(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                  QWidget* parent = nullptr);

    QLineEdit* edtPlanName;
    QComboBox* cbbDay;

    void InitData(PGridData AData) override;
    bool GetContent() override;
    int KindIndex() const override { return 3; }
    void btnOKClick() override;
    // "1" to "31", the first selected.
    void FillDayItems();
};
