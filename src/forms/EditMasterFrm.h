#pragma once
// The dialog every plan editor derives from: music file (chooser and drop),
// begin and end time with the duration line, the optional limit range, the
// message line with its automatic reset, and the statements that add or
// change one tb_Plan row. The add/change mode is only the OK button's caption.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

#include "helpers/uVirtualTreeHelper.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

class TScheduleEngine;
class TSqliteHelper;
class TMessageBoxes;
class TClock;
class TMusicLengths;
class TTimeField;
class TPlanUndo;
struct TMusicProbe;

// A pick-only date field showing "yyyy-MM-dd" with a drop-down calendar.
QDateEdit* CreateDateField(QWidget* parent);
// A stored "yyyy-MM-dd" text as a date; raises EAppError when it is not one.
QDate DateFromText(const QString& text);

class TfrmEditMaster : public QDialog {
    Q_OBJECT
public:
    TfrmEditMaster(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
                   QWidget* parent = nullptr);
    ~TfrmEditMaster() override;

    // ---- controls ----
    QGroupBox* gbTime;
    QGroupBox* gbMusicUrl;
    QLineEdit* edtMusicUrl;
    QToolButton* btnSelectFile;
    QGroupBox* gbPlayType;
    // Typed times ("8:45", "0845" ...); the end follows the begin.
    TTimeField* edtBeginTime;
    TTimeField* edtEndTime;
    QLabel* lblPlanLong;
    QGroupBox* gbLimitDate;
    QCheckBox* chkLimitDate;
    QDateEdit* deLimitBeginDate;
    QDateEdit* deLimitEndDate;
    QLabel* lblMsg;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QTimer* tmrAutoCleanMsg;

    // The file chooser; given the filter, returns the chosen path or empty
    // text when the user cancels. Tests stand in for the user here.
    std::function<QString(const QString& filter)> FSelectFile;

    // How the music file is looked at before a save: done gets what was
    // found, at once or later (a worker opens the file; the window never
    // waits for it). Made from DefaultMusicCheck when the editor is made.
    using TMusicCheck = std::function<void(const QString& path, std::function<void(const TMusicProbe&)> done)>;
    TMusicCheck FCheckMusic;
    // Null (the usual): the editor's music lengths probe the file on a worker.
    static TMusicCheck& DefaultMusicCheck();
    // The lengths the day view knows too (else the editor keeps its own).
    void SetMusicLengths(TMusicLengths* lengths) { FMusic = lengths; }
    // Where a change is kept for Ctrl+Z (none: not kept).
    void SetUndo(TPlanUndo* undo) { FUndo = undo; }
    // The name field focused with its text selected, to be typed over.
    void SelectPlanName() { CleanContent(); }
    // What the last confirm press warned of; empty when it saved or failed.
    const QStringList& Warnings() const { return FWarnings; }

    // ---- values: plain texts (trimmed after a successful gather) ----
    QString FID;
    QString FPlanName;
    QString FPlayDate;
    QString FBeginTime;
    QString FEndTime;
    QString FMusicUrl;
    QString FLimitBeginDate;
    QString FLimitEndDate;
    // The loaded plan's status (a change keeps it).
    QString FStatus;
    // The statement being built; empty between statements.
    QStringList FSQL;
    // Ticks left before the message line is reset.
    int FAutoCleanCount = 5;

    // ---- operations ----
    // Loads a row of the kind's list for a change (the kind editors add their
    // own inputs); raises EAppError when a stored date cannot be read, before
    // the dialog is shown.
    virtual void InitData(PGridData AData);
    void ComputePlanLong();
    bool GetContentMaster();
    bool IsExists(const QString& APlanType, const QString& APlanName);
    bool AddPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST);
    bool EditPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AID);

    // ---- handlers ----
    void btnSelectFileClick();
    // The user changed the begin time: the end follows it by the plan's
    // length; then the duration line.
    void edtBeginTimeChange();
    // The user changed the end time: its length is kept for the next begin.
    void edtEndTimeChange();
    void chkLimitDateClick();
    void DragFiles(const QList<QUrl>& urls);
    void DragFiles(const QStringList& fileNames);
    // Base part of a confirm press: starts the message countdown.
    virtual void btnOKClick();
    void btnCancelClick();
    void tmrAutoCleanMsgTimer();

    // The file filter of the chooser.
    static QString MusicFileFilter();

protected:
    // Kind editors: their name and play-date inputs go into this grid of gbTime.
    QGridLayout* TimeLayout() const { return FTimeLayout; }
    // Adds the "计划名称:" row to gbTime and returns its text field, which
    // has the focus whenever the dialog opens.
    QLineEdit* CreatePlanNameRow();
    // The kind's place among the lists: 0 one-time .. 3 monthly.
    virtual int KindIndex() const { return 1; }
    // Name part of a kind's gather: FPlanName := trimmed name, or the message.
    bool GatherPlanName(QLineEdit* edit);
    // Loading a row for a change: the cells into the fields (limits optional),
    // then, after the kind's own inputs, the shared inputs.
    void LoadPlanFields(PGridData AData, bool withLimits);
    void ShowLoadedShared(bool withLimits);

    // The rest of a confirm press after the countdown: the kind's gather, the
    // shared gather, then add or change by the OK caption.
    void ConfirmPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST);
    virtual bool GetContent() { return false; }
    // After a successful add: the name selected with the focus in it, the
    // rest kept, so the next plan needs only a name typed over it.
    virtual void CleanContent();
    // The weekly editor clears its name and days after a successful change.
    virtual void ClearAfterChange() {}
    bool FCleanAfterChange = false;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    TScheduleEngine& FEngine;
    TSqliteHelper& FDb;
    TMessageBoxes& FBoxes;
    TClock& FClock;

private:
    // What the press would save, with its mode: a second press on the same
    // inputs saves in spite of the warnings of the first.
    QString Signature(const QString& APlanType) const;
    // silent: a plan would not sound at all (its end passes while it waits).
    QStringList WarningsFor(const QString& APlanType, const TMusicProbe& music, bool& silent);
    void AskToSave(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& signature,
                   const QStringList& warnings);
    void SavePlan(const QString& APlanType, TVirtualTreeAdapter* AFVST);
    TMusicLengths* MusicLengths();

    // The length the end keeps from the begin: the last one shown, else
    // (a new plan) the music's when it is known; 0 when there is none.
    int KeptLength();
    void MusicMayBeKnown();

    QStringList FWarnings;
    QString FArmed;         // the inputs whose warnings have been shown
    bool FAsking = false;   // the question whether to save a plan that will not sound is open
    quint64 FHides = 0;     // times the dialog was closed
    int FLength = 0;        // the length the end keeps from the begin; 0: none yet
    bool FBeginSet = false; // a begin has been typed or loaded: an end typed since gives the length
    quint64 FConfirmTicket = 0;
    TMusicLengths* FMusic = nullptr;
    TPlanUndo* FUndo = nullptr;
    std::unique_ptr<TMusicLengths> FOwnMusic;

    void WatchChildren();
    QString BeginText() const;
    QString EndText() const;
    // The time field's time, or the message that it is none (focus given to it).
    bool GatherTime(TTimeField* field, const QString& what, QString& out);

    QGridLayout* FTimeLayout;
    QLineEdit* FNameField = nullptr;
    bool FWatching = false;
};
