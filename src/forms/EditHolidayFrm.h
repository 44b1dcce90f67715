#pragma once
// Adds a no-play period (holiday) or changes the name and dates of one.
// The mode is only the caption of btnOk ("添加" adds).

#include <QDialog>
#include <QString>

#include "helpers/uVirtualTreeHelper.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class TScheduleEngine;
class TSqliteHelper;
class TMessageBoxes;
class TClock;

class TfrmEditHoliday : public QDialog {
    Q_OBJECT
public:
    TfrmEditHoliday(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                    QWidget* parent = nullptr);

    QLineEdit* edtHolidayName;
    QDateEdit* deBeginDate;
    QDateEdit* deEndDate;
    QLabel* lblMsg;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // Plain texts; after validation the trimmed name and "yyyy-MM-dd" dates.
    QString FID;
    QString FHolidayName;
    QString FStatus;
    QString FBeginDate;
    QString FEndDate;

    // Takes a holiday row for a change; raises when a stored date cannot be read.
    void InitData(PGridData AData);
    void btnOkClick();
    void btnCancelClick();

    bool GetHolidayContent();
    bool IsHolidayExists(const QString& AName);
    bool AddHoliday();
    bool EditHoliday(const QString& AID);
    void ClearHolidayName();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TScheduleEngine& FEngine;
    TSqliteHelper& FDb;
    TMessageBoxes& FBoxes;
    TClock& FClock;
    bool FWatching = false;
};
