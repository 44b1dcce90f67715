#pragma once
// "粘贴作息时间表…": a timetable pasted as text becomes plans in one step.
// The lines are read as they are typed or pasted and shown in a preview,
// each with what becomes of it: a plan, a plan that would wait behind
// another or not sound at all (said as the time table says it), or a line
// that cannot be read and why. One press adds every good line as a weekly
// plan for the chosen weekdays, a daily plan or a one-time plan, with one
// music file for the lines that name none.

#include <QDialog>
#include <QString>

#include <vector>

#include "forms/TimetablePaste.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QToolButton;
class TClock;
class TMessageBoxes;
class TMusicLengths;
class TScheduleEngine;
class TSqliteHelper;

class TfrmPasteTimetable : public QDialog {
    Q_OBJECT
public:
    TfrmPasteTimetable(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                       TMusicLengths* lengths, QWidget* parent = nullptr);

    // Opens with the clipboard's text (when it holds any) and the kind of
    // the page it was opened from (0 one-time, 1 daily, 2 weekly; a monthly
    // page gives weekly).
    void Open(int kind);

    // One row of the preview: a line of the text as it would be added.
    struct TRow {
        TTimetableLine Line;
        QString Name;      // unique among the rows and the kind's plans
        QString Music;
        int End = -1;
        QString Verdict;   // "晚 5 分（等“…”）", "不会播放（等“…”）" or empty
        bool Silent = false;  // it would not sound at all on some day
        QString Error;     // why it is not added; empty when it is
    };
    // The preview as it stands (built first when the text or a choice changed).
    const std::vector<TRow>& Rows();
    // The plan kind chosen: 0 one-time, 1 daily, 2 weekly.
    int Kind() const;

    QPlainTextEdit* edtText = nullptr;
    QTableWidget* tblPreview = nullptr;
    QRadioButton* rbWeek = nullptr;
    QRadioButton* rbDay = nullptr;
    QRadioButton* rbOnce = nullptr;
    QCheckBox* chkDays[7] = {};
    QDateEdit* deDate = nullptr;
    QLineEdit* edtMusicUrl = nullptr;
    QToolButton* btnSelectFile = nullptr;
    QSpinBox* spnLength = nullptr;
    QLabel* lblMsg = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // The file chooser; tests stand in for the user here.
    std::function<QString(const QString& filter)> FSelectFile;

signals:
    // Plans were added: the kind's list has been read again.
    void PlansAdded(int kind, int count);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Changed();
    void Rebuild();
    void ShowRows();
    void Confirm();
    void Add();
    QString PlayDate() const;
    int DefaultLength() const;
    void MusicChanged();
    void TakeMusicLength();

    TScheduleEngine& FEngine;
    TSqliteHelper& FDb;
    TMessageBoxes& FBoxes;
    TClock& FClock;
    TMusicLengths* FLengths;
    QTimer* FRebuild = nullptr;
    std::vector<TRow> FRows;
    bool FDirty = true;
    bool FLengthTouched = false;  // the user set the length: the music's no longer fills it
    bool FAsking = false;
    bool FMusicDirty = false;  // the music changed: its length is looked at again
};
