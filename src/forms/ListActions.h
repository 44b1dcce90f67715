#pragma once
// The popup menus of the plan and holiday lists and what their items do:
// preview, open the editors, delete, enable and disable one row or all rows.
// One-row actions act on the list's focused row and do nothing without one.

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStyle>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QWidget;

class TScheduleEngine;
class TSqliteHelper;
class TMessageBoxes;
class TUrlOpener;
class TVirtualTreeAdapter;
class TfrmEditMaster;
class TfrmEditOnce;
class TfrmEditDay;
class TfrmEditWeek;
class TfrmEditMonth;
class TfrmEditHoliday;
class TPlanUndo;
class QLabel;
class QProgressBar;
class QPushButton;
namespace PlanTransfer {
class TImportJob;
struct TImportResult;
}

// A style icon at the sizes menus and buttons draw (1x and 2x screens),
// made once and shared.
QIcon SmallStyleIcon(QStyle::StandardPixmap which);

class TListActions : public QObject {
    Q_OBJECT
public:
    TListActions(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TUrlOpener& urls,
                 QString webSite, QObject* parent = nullptr);
    ~TListActions() override;

    // The window the import's progress dialog belongs to.
    void SetWindow(QWidget* window) { FWindow = window; }

    void SetEditors(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                    TfrmEditHoliday* holiday);
    // Makes the editors when one is first needed (it calls SetEditors): a
    // program left running for weeks may never open one.
    void SetEditorMaker(std::function<void()> make) { FMakeEditors = std::move(make); }

    // Items that act on the chosen row, and items that act on every row.
    static bool NeedsChosenRow(const QString& caption);
    static bool NeedsRows(const QString& caption);
    // The menus; items are told apart by their captions.
    static QMenu* CreatePlanMenu(QWidget* parent);
    static QMenu* CreateHolidayMenu(QWidget* parent);

    // One handler per menu, given the clicked item's caption.
    void mniOnceClick(const QString& caption);
    void mniDayClick(const QString& caption);
    void mniWeekClick(const QString& caption);
    void mniMonthClick(const QString& caption);
    void mniHolidayClick(const QString& caption);
    // The main menu ("官方网站").
    void mniMenuClick(const QString& caption);

    void DeletePlans(const QString& APlanType, TVirtualTreeAdapter* AFVST, bool AOneRow);
    void SetFocusedPlanStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AStatus);
    void SetAllPlansStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AStatus);
    void DeleteHolidays(bool AOneRow);
    void SetHolidayStatus(bool AEnable, bool AOneRow);

    // Ctrl+Z: the last deletion, change of status or edit of a plan put back.
    TPlanUndo& Undo() { return *FUndo; }
    void UndoLast();

    // "修改" for the given list: opens its editor on the focused row.
    void EditFocused(TVirtualTreeAdapter* list);
    // "立即播放": the focused plan joins the queue now.
    void PlayNow(TVirtualTreeAdapter* AFVST);
    // "立即播放文件…": a music file the user chooses, once, now.
    void PlayFile();
    // "复制": the kind's editor, for adding, filled with the focused plan.
    void CopyPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST);

    // "导出计划…" and "导入计划…": all plans and periods to or from a CSV file.
    // The import runs on a thread of its own behind a progress dialog that
    // blocks the window's input but not its timers; the lists are reloaded
    // and the result box shown when it is done.
    void ExportPlans();
    void ImportPlans();
    bool Importing() const { return FImport != nullptr || FImportDone != nullptr; }
    // Whether the window's thread may be busy for a while now: the list
    // reload after a large import waits for a moment without a bell in the
    // next seconds. Unset: any moment.
    std::function<bool()> FQuietMoment;
    // The import's progress dialog while it runs (tests).
    QDialog* ImportDialog() const { return FImportDialog; }
    // The file choosers; empty text when the user cancels. Tests stand in
    // for the user here.
    std::function<QString()> FChooseExportFile;
    std::function<QString()> FChooseImportFile;
    std::function<QString()> FChoosePlayFile;

    const QString& WebSite() const { return FWebSite; }

signals:
    // An import has ended (done, refused, failed or cancelled) and its box
    // has been shown.
    void ImportFinished();

private:
    void ImportTick();
    void CancelImport();
    void EndImport();
    void ReloadAndReport();
    void PlanMenuClick(const QString& caption, const QString& APlanType, TVirtualTreeAdapter* AFVST);
    void OpenPlanEditor(const QString& APlanType, TVirtualTreeAdapter* AFVST, TfrmEditMaster* editor,
                        bool forChange);
    void OpenHolidayEditor(bool forChange);
    TfrmEditMaster* PlanEditor(const QString& APlanType);
    void EnsureEditors();
    bool TransferClick(const QString& caption);

    TScheduleEngine& FEngine;
    TSqliteHelper& FDb;
    TMessageBoxes& FBoxes;
    TUrlOpener& FUrls;
    QString FWebSite;
    TfrmEditOnce* FEditOnce = nullptr;
    TfrmEditDay* FEditDay = nullptr;
    TfrmEditWeek* FEditWeek = nullptr;
    TfrmEditMonth* FEditMonth = nullptr;
    TfrmEditHoliday* FEditHoliday = nullptr;
    std::function<void()> FMakeEditors;
    QWidget* FWindow = nullptr;
    std::unique_ptr<TPlanUndo> FUndo;
    std::unique_ptr<PlanTransfer::TImportJob> FImport;
    QString FImportFile;
    // The finished import's result while the reload waits for a quiet moment.
    std::unique_ptr<PlanTransfer::TImportResult> FImportDone;
    QElapsedTimer FImportDoneAt;
    QTimer FImportTimer;
    QPointer<QDialog> FImportDialog;
    QLabel* FImportLabel = nullptr;
    QProgressBar* FImportBar = nullptr;
    QPushButton* FImportCancel = nullptr;
};
