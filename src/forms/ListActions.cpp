/*
 * Carries out the entries of the plan and holiday lists' context menus. It builds the menus with
 * their shortcut keys and sends a clicked caption on to add, change, copy, delete, enable or
 * disable, play, export or import. Plan changes go through the kind editors, which FMakeEditors
 * makes on first use, and through the shared undo record. That record is taken before each plan
 * delete or status change and dropped when the write fails. An import runs as a job polled every
 * 50 ms: the poll drives a window-modal progress dialog, then reloads the lists at a quiet moment
 * and reports the outcome.
 */
#include "forms/ListActions.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <map>
#include <utility>

#include "engine/PlanTransfer.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMasterFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/PlanUndo.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "model/PlanTypes.h"
#include "system/UrlOpener.h"

namespace {
namespace Caption {
// Each caption is both the menu text and the key the click handlers compare with, so renaming one
// changes both.
const QString Preview = QStringLiteral("试听");
const QString PlayNow = QStringLiteral("立即播放");
const QString Add = QStringLiteral("添加");
const QString Edit = QStringLiteral("修改");
const QString Copy = QStringLiteral("复制");
const QString Delete = QStringLiteral("删除");
const QString Enable = QStringLiteral("启用");
const QString Disable = QStringLiteral("禁用");
const QString EnableAll = QStringLiteral("启用全部");
const QString DisableAll = QStringLiteral("禁用全部");
const QString DeleteAll = QStringLiteral("删除全部");
const QString WebSite = QStringLiteral("官方网站");
const QString Export = QStringLiteral("导出计划…");
const QString Import = QStringLiteral("导入计划…");
}  // namespace Caption

const QString HolidayTitle = QStringLiteral("排除节假日");

// The one-row and all-row entries shared by both menus; a plan can also be
// copied into a new one.
void AddEditEntries(QMenu* menu, bool plans)
{
    // The keys act on the list that has the focus; the menu shows them.
    auto keyed = [](QAction* a, QList<QKeySequence> keys) {
        // With Qt::WidgetShortcut the key fires only while a widget the action belongs to has the
        // focus, so the same key in several lists' menus does not clash.
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WidgetShortcut);
    };
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_FileDialogNewFolder), Caption::Add), {Qt::Key_Insert});
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_FileDialogDetailedView), Caption::Edit),
          {Qt::Key_Return, Qt::Key_Enter});
    // Only plan menus offer Copy; the holiday menu passes false.
    if (plans)
        keyed(menu->addAction(SmallStyleIcon(QStyle::SP_FileDialogContentsView), Caption::Copy),
              {QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_TrashIcon), Caption::Delete), {Qt::Key_Delete});
    menu->addSeparator();
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_DialogApplyButton), Caption::Enable),
          {QKeySequence(Qt::CTRL | Qt::Key_E)});
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_DialogCancelButton), Caption::Disable),
          {QKeySequence(Qt::CTRL | Qt::Key_D)});
    menu->addSeparator();
    // The all-row entries have no keys.
    menu->addAction(Caption::EnableAll);
    menu->addAction(Caption::DisableAll);
    menu->addAction(Caption::DeleteAll);
    // The file holds every list, so every list's menu offers it.
    menu->addSeparator();
    menu->addAction(Caption::Export);
    menu->addAction(Caption::Import);
}

const QString CsvFilter = QStringLiteral("CSV 文件 (*.csv)");

QString DeleteAllQuestion(const QString& what, const QString& unit)
{
    // Used for holidays, which have no undo, so unlike the plan questions it says the deletion is
    // final.
    return QStringLiteral("即将删除【") + what + QStringLiteral("】的全部") + unit + QStringLiteral("，") +
           QStringLiteral("删除后不能恢复！") + QStringLiteral("\r\r") +
           QStringLiteral("选择【是】继续删除，选择【否】取消操作。");
}

// Plans deleted can be put back with Ctrl+Z while the program runs.
QString DeleteAllPlansQuestion(const QString& kind)
{
    return QStringLiteral("即将删除【%1】的全部计划。\r\r选择【是】继续删除（可用 Ctrl+Z 撤销），选择【否】取消操作。")
        .arg(kind);
}
}  // namespace

QIcon SmallStyleIcon(QStyle::StandardPixmap which)
{
    // The style's own icon carries large images too, and each call loads
    // them anew: the menus and buttons would hold about a megabyte of
    // pictures nobody sees.
    // Never destroyed: pixmaps must not outlive the application object.
    static auto* made = new std::map<QStyle::StandardPixmap, QIcon>;
    // try_emplace adds an empty icon only on the first request for a pixmap; later calls find the
    // filled one.
    auto [it, added] = made->try_emplace(which);
    if (added) {
        const QIcon full = QApplication::style()->standardIcon(which);
        const int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
        // Two sizes are kept, the small-icon metric and twice it (16 and 32 when the metric is
        // 16), at device ratio 1.0 so the sizes are plain pixels.
        for (const int px : {size, size * 2})
            it->second.addPixmap(full.pixmap(QSize(px, px), 1.0));
    }
    return it->second;
}

// The undo record is owned here and lent to the plan editors in SetEditors.
TListActions::TListActions(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TUrlOpener& urls,
                           QString webSite, QObject* parent)
    : QObject(parent),
      FEngine(engine),
      FDb(db),
      FBoxes(boxes),
      FUrls(urls),
      FWebSite(std::move(webSite)),
      FUndo(std::make_unique<TPlanUndo>(engine, db))
{
    // The choosers are replaceable members. Each returns an empty path on cancel, and the callers
    // take that as nothing to do.
    FChooseExportFile = [] {
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), QStringLiteral("导出计划"),
                                            QDir::home().filePath(QStringLiteral("定时播放计划.csv")), CsvFilter);
    };
    FChoosePlayFile = [] {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), QStringLiteral("立即播放文件"),
                                            QDir::homePath(),
                                            TfrmEditMaster::MusicFileFilter() + QStringLiteral(";;所有文件 (*)"));
    };
    FChooseImportFile = [] {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), QStringLiteral("导入计划"), QDir::homePath(),
                                            CsvFilter);
    };
}

TListActions::~TListActions()
{
    // The timer stops first, so no tick reaches the job while it is being torn down.
    FImportTimer.stop();
    // The import is cancelled and its thread waited for (TImportJob).
    FImport.reset();
    // The check skips a dialog that has already been destroyed, for example by its
    // delete-on-close.
    if (FImportDialog)
        delete FImportDialog;
}

void TListActions::SetEditors(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                              TfrmEditHoliday* holiday)
{
    FEditOnce = once;
    FEditDay = day;
    FEditWeek = week;
    FEditMonth = month;
    FEditHoliday = holiday;
    // Only the four plan editors share the undo record; the holiday editor gets none, and null
    // editors are skipped.
    for (TfrmEditMaster* e : std::initializer_list<TfrmEditMaster*>{once, day, week, month})
        if (e)
            e->SetUndo(FUndo.get());
}

void TListActions::UndoLast()
{
    // Undo returns a text saying what was put back; an empty text means there was nothing to undo,
    // and no box is shown.
    const QString text = FUndo->Undo();
    if (!text.isEmpty())
        FBoxes.Information(text);
}

bool TListActions::NeedsChosenRow(const QString& caption)
{
    // Tells callers which captions act on the focused row. It also covers 停止所选计划, which these
    // menus do not add.
    return caption == Caption::Preview || caption == Caption::PlayNow || caption == Caption::Edit ||
           caption == Caption::Copy || caption == Caption::Delete || caption == Caption::Enable ||
           caption == Caption::Disable || caption == QStringLiteral("停止所选计划");
}

bool TListActions::NeedsRows(const QString& caption)
{
    // Captions that need at least one row in the list; 删除全部运行日志 is not added by these menus
    // either.
    return caption == Caption::EnableAll || caption == Caption::DisableAll || caption == Caption::DeleteAll ||
           caption == QStringLiteral("删除全部运行日志");
}

QMenu* TListActions::CreatePlanMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->addAction(SmallStyleIcon(QStyle::SP_MediaPlay), Caption::Preview);
    // A bell by hand: the chosen plan rings now, disabled or not.
    QAction* now = menu->addAction(SmallStyleIcon(QStyle::SP_MediaSeekForward), Caption::PlayNow);
    // Ctrl+P, keyed to the focused list like the edit entries.
    now->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    now->setShortcutContext(Qt::WidgetShortcut);
    menu->addSeparator();
    AddEditEntries(menu, true);
    return menu;
}

QMenu* TListActions::CreateHolidayMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    AddEditEntries(menu, false);
    return menu;
}

void TListActions::mniOnceClick(const QString& caption)
{
    // Each plan list sends its captions to PlanMenuClick with its kind word and its list; the day,
    // week and month handlers below do the same.
    PlanMenuClick(caption, PlanWords::Once, FEngine.Lists().Once());
}

void TListActions::mniDayClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Day, FEngine.Lists().Day());
}

void TListActions::mniWeekClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Week, FEngine.Lists().Week());
}

void TListActions::mniMonthClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Month, FEngine.Lists().Month());
}

void TListActions::PlanMenuClick(const QString& caption, const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
    // Export and import come first because every menu carries them, whatever its list.
    if (TransferClick(caption))
        return;
    if (caption == Caption::Preview)
        FEngine.PreviewPlan(AFVST);
    else if (caption == Caption::PlayNow)
        PlayNow(AFVST);
    else if (caption == Caption::Add)
        OpenPlanEditor(APlanType, AFVST, PlanEditor(APlanType), false);
    else if (caption == Caption::Edit)
        OpenPlanEditor(APlanType, AFVST, PlanEditor(APlanType), true);
    else if (caption == Caption::Copy)
        CopyPlan(APlanType, AFVST);
    else if (caption == Caption::Delete)
        DeletePlans(APlanType, AFVST, true);
    else if (caption == Caption::Enable)
        SetFocusedPlanStatus(APlanType, AFVST, PlanWords::Enabled);
    else if (caption == Caption::Disable)
        SetFocusedPlanStatus(APlanType, AFVST, PlanWords::Disabled);
    else if (caption == Caption::EnableAll)
        SetAllPlansStatus(APlanType, AFVST, PlanWords::Enabled);
    else if (caption == Caption::DisableAll)
        SetAllPlansStatus(APlanType, AFVST, PlanWords::Disabled);
    else if (caption == Caption::DeleteAll)
        DeletePlans(APlanType, AFVST, false);
}

void TListActions::mniHolidayClick(const QString& caption)
{
    if (TransferClick(caption))
        return;
    // The holiday list has no preview, play or copy entries, and its status changes are all
    // handled by SetHolidayStatus.
    if (caption == Caption::Add)
        OpenHolidayEditor(false);
    else if (caption == Caption::Edit)
        OpenHolidayEditor(true);
    else if (caption == Caption::Delete)
        DeleteHolidays(true);
    else if (caption == Caption::Enable)
        SetHolidayStatus(true, true);
    else if (caption == Caption::Disable)
        SetHolidayStatus(false, true);
    else if (caption == Caption::EnableAll)
        SetHolidayStatus(true, false);
    else if (caption == Caption::DisableAll)
        SetHolidayStatus(false, false);
    else if (caption == Caption::DeleteAll)
        DeleteHolidays(false);
}

bool TListActions::TransferClick(const QString& caption)
{
    if (caption == Caption::Export)
        ExportPlans();
    else if (caption == Caption::Import)
        ImportPlans();
    else
        return false;
    // True tells the caller the caption was export or import and has been handled.
    return true;
}

void TListActions::ExportPlans()
{
    // A missing chooser counts as a cancel.
    const QString file = FChooseExportFile ? FChooseExportFile() : QString();
    if (file.isEmpty())
        return;
    // The same report text goes into an information box or an error box, chosen by r.Ok.
    const PlanTransfer::TExportResult r = PlanTransfer::Export(FDb, file);
    if (r.Ok)
        FBoxes.Information(PlanTransfer::ExportReport(r, file));
    else
        FBoxes.Error(PlanTransfer::ExportReport(r, file));
}

namespace {
// The import's progress: its bar and its cancel button. Esc and the window's
// close button cancel too.
class TImportDialog final : public QDialog {
public:
    using QDialog::QDialog;
    std::function<void()> OnCancel;
    void reject() override
    {
        // Esc and the close button go to OnCancel while it is set, so the dialog stays open until
        // the import ends. Once ReloadAndReport clears OnCancel, reject closes the dialog as
        // usual.
        if (OnCancel)
            OnCancel();
        else
            QDialog::reject();
    }
};

// Shares of the bar: reading the file, checking its rows, adding them, the commit.
constexpr int ReadShare = 50, CheckShare = 450, StoreShare = 450;
// A schedule that never leaves a quiet moment gets its lists all the same.
constexpr qint64 MaxReloadWaitMs = 30000;
// How long a reload that finds the file locked is tried again.
constexpr qint64 ReloadRetryMs = 10000;
}  // namespace

void TListActions::ImportPlans()
{
    // A second import request brings the running dialog to the front instead of starting another.
    if (Importing()) {
        if (FImportDialog) {
            FImportDialog->raise();
            FImportDialog->activateWindow();
        }
        return;
    }
    const QString file = FChooseImportFile ? FChooseImportFile() : QString();
    if (file.isEmpty())
        return;
    FImportFile = file;
    FImport = std::make_unique<PlanTransfer::TImportJob>(FDb.ForWorker(), file);

    auto* dialog = new TImportDialog(FWindow);
    // With WA_DeleteOnClose the dialog can be destroyed outside this class, so every use checks
    // FImportDialog first.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("导入计划"));
    // The window takes no input meanwhile (no edit can meet the import half
    // way), but its timers and the music go on: no event loop of its own.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->OnCancel = [this] { CancelImport(); };
    auto* layout = new QVBoxLayout(dialog);
    FImportLabel = new QLabel(QStringLiteral("正在读取文件…"), dialog);
    FImportLabel->setMinimumWidth(360);
    FImportBar = new QProgressBar(dialog);
    FImportBar->setRange(0, 1000);
    FImportBar->setValue(0);
    FImportCancel = new QPushButton(QStringLiteral("取消"), dialog);
    connect(FImportCancel, &QPushButton::clicked, this, [this] { CancelImport(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FImportCancel);
    layout->addWidget(FImportLabel);
    layout->addWidget(FImportBar);
    layout->addLayout(buttons);
    FImportDialog = dialog;
    dialog->show();

    // UniqueConnection keeps a later import from connecting ImportTick a second time.
    FImportTimer.setInterval(50);
    connect(&FImportTimer, &QTimer::timeout, this, &TListActions::ImportTick, Qt::UniqueConnection);
    FImportTimer.start();
}

void TListActions::ImportTick()
{
    // Once the job has ended, each tick retries the reload until ReloadAndReport finishes.
    // RunGuarded runs it with the message boxes.
    if (FImportDone) {
        RunGuarded(FBoxes, [this] { ReloadAndReport(); });
        return;
    }
    if (!FImport)
        return;
    // A finished job hands its result to EndImport, which also runs a tick at once.
    if (FImport->Finished()) {
        EndImport();
        return;
    }
    // Without the dialog the job keeps running, but its progress is not shown.
    if (!FImportDialog)
        return;
    using P = PlanTransfer::TImportProgress;
    const P& p = FImport->Progress();
    const qint64 total = p.Total.load(), done = p.Done.load();
    // The part is the stage's progress per thousand: 30 of 120 done gives 250. A total of 0 gives
    // 0, and the value is capped at 1000.
    const int part = total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : 0;
    int value = 0;
    QString text;
    const bool cancelling = p.Cancelled.load();
    switch (p.Stage.load()) {
    case P::Reading:
        value = part * ReadShare / 1000;
        text = QStringLiteral("正在读取文件…");
        break;
    case P::Checking:
        value = ReadShare + part * CheckShare / 1000;
        text = QStringLiteral("正在检查第 %1 行…").arg(p.Rows.load());
        break;
    case P::Waiting:
        // While the database file is held elsewhere, the bar stays where it is.
        value = FImportBar->value();
        text = QStringLiteral("数据库文件正被其他程序占用，正在等待…");
        break;
    case P::Storing:
        value = ReadShare + CheckShare + part * StoreShare / 1000;
        text = QStringLiteral("正在添加，%1 / %2 行…").arg(done).arg(total);
        break;
    case P::Saving:
        value = ReadShare + CheckShare + StoreShare;
        text = QStringLiteral("正在保存…");
        // Past the point of no return: the rows are being stored.
        FImportCancel->setEnabled(false);
        break;
    }
    // A cancel under way replaces the stage text, except during the commit, which is not
    // cancelled.
    if (cancelling && p.Stage.load() != P::Saving)
        text = QStringLiteral("正在取消…");
    // The bar never moves backwards, even when a stage's count starts again.
    FImportBar->setValue(std::max(value, FImportBar->value()));
    FImportLabel->setText(text);
}

void TListActions::CancelImport()
{
    // Nothing happens without a job, or when the button is already off (a cancel already asked
    // for, or the commit under way).
    if (!FImport || !FImportCancel || !FImportCancel->isEnabled())
        return;
    using P = PlanTransfer::TImportProgress;
    FImport->Cancel();
    // The commit under way finishes; its box tells what came of it.
    if (FImport->Progress().Stage.load() == P::Saving)
        return;
    // The button is switched off so a second press, or Esc, does not cancel again.
    FImportCancel->setEnabled(false);
    FImportLabel->setText(QStringLiteral("正在取消…"));
    // A file that does not answer (a hung network folder) is not waited for;
    // nothing has touched the database yet.
    if (FImport->Progress().Stage.load() == P::Reading && !FImport->Finished())
        EndImport();
}

void TListActions::EndImport()
{
    using R = PlanTransfer::TImportResult;
    // The result is read only from a finished job; ending an unfinished one, as a cancel while
    // reading does, counts as Cancelled.
    auto r = std::make_unique<R>();
    if (FImport->Finished())
        *r = FImport->Result();
    else
        r->Outcome = R::Cancelled;
    FImport.reset();
    FImportDone = std::move(r);
    // Starts the clock that MaxReloadWaitMs and ReloadRetryMs are measured against in
    // ReloadAndReport.
    FImportDoneAt.start();
    // Only a successful import that added rows reloads the lists, so only then is the bar filled
    // and the loading text shown.
    if (FImportDone->Outcome == R::Done && FImportDone->Plans + FImportDone->Holidays > 0 && FImportDialog) {
        FImportBar->setValue(FImportBar->maximum());
        FImportLabel->setText(QStringLiteral("正在载入列表…"));
        FImportCancel->setEnabled(false);
    }
    // Reloads or reports at once rather than one interval later.
    ImportTick();
}

void TListActions::ReloadAndReport()
{
    using R = PlanTransfer::TImportResult;
    const R& r = *FImportDone;
    const bool reloads = r.Outcome == R::Done && r.Plans + r.Holidays > 0;
    const qint64 waited = FImportDoneAt.elapsed();
    // The reload keeps the window's thread busy for a moment with many rows:
    // not in the seconds before a bell, unless that moment never comes.
    if (reloads && waited < MaxReloadWaitMs && FQuietMoment && !FQuietMoment())
        return;
    // Tears down the dialog and hands back the result. OnCancel is cleared first, so hiding and
    // deleting the dialog no longer count as a cancel. deleteLater is used because this can run
    // inside the dialog's own reject, through CancelImport and EndImport.
    const auto end = [this] {
        FImportTimer.stop();
        if (FImportDialog) {
            static_cast<TImportDialog*>(FImportDialog.data())->OnCancel = nullptr;
            FImportDialog->hide();
            FImportDialog->deleteLater();
        }
        FImportDialog = nullptr;
        FImportLabel = nullptr;
        FImportBar = nullptr;
        FImportCancel = nullptr;
        // Moving FImportDone out empties it, so later ticks no longer treat the import as ended.
        // `r` still refers to the moved object, which the caller keeps alive.
        return std::move(FImportDone);
    };
    if (reloads) {
        try {
            // Plans of any kind make all four plan lists reload, because the result gives one
            // count for all kinds.
            if (r.Plans > 0) {
                FEngine.GetPlanList(FEngine.Lists().Once(), PlanWords::Once);
                FEngine.GetPlanList(FEngine.Lists().Day(), PlanWords::Day);
                FEngine.GetPlanList(FEngine.Lists().Week(), PlanWords::Week);
                FEngine.GetPlanList(FEngine.Lists().Month(), PlanWords::Month);
            }
            if (r.Holidays > 0)
                FEngine.GetHolidayList();
        } catch (const EDatabaseError& e) {
            // The file held by another connection for a moment (a commit of
            // the writer's): the next tick reads again.
            if (IsPassingDatabaseFailure(e.Code) && waited < MaxReloadWaitMs + ReloadRetryMs)
                return;
            // Any other failure, or one that lasts past 40 s (MaxReloadWaitMs + ReloadRetryMs),
            // ends the import, signals it and rethrows to RunGuarded. A lock seen at 35 s is
            // simply retried on the next tick.
            end();
            emit ImportFinished();
            throw;
        }
    }
    // `done` owns the result while `r` is read below and frees it when the method returns.
    const std::unique_ptr<R> done = end();
    const QString& file = FImportFile;
    // A failed store shows the engine's own text. Every other outcome shows the import report, in
    // an error box only when the outcome is neither Done nor Cancelled.
    if (r.Outcome == R::StoreFailed)
        FBoxes.Plain(r.Error);  // the engine's error, as every failed write shows it
    else if (r.Outcome == R::Cancelled)
        FBoxes.Information(PlanTransfer::ImportReport(r, file));
    else if (r.Outcome != R::Done)
        FBoxes.Error(PlanTransfer::ImportReport(r, file));
    else
        FBoxes.Information(PlanTransfer::ImportReport(r, file));
    // Every path out of the import, whether it failed, was cancelled or succeeded, emits
    // ImportFinished exactly once, here or before the rethrow.
    emit ImportFinished();
}

void TListActions::mniMenuClick(const QString& caption)
{
    // This menu handles only the website entry.
    if (caption != Caption::WebSite)
        return;
    const QString address = FWebSite;
    // The callback may come after this object is gone; the QPointer then turns it into a no-op.
    QPointer<TListActions> self(this);
    // fromUserInput also accepts an address given without a scheme.
    FUrls.Open(QUrl::fromUserInput(address), [self, address](bool opened, const QString& reason) {
        // Nothing visible happens otherwise: say why, and where to go by hand.
        if (!opened && self)
            self->FBoxes.Error(QStringLiteral("无法打开官方网站 %1\n%2").arg(address, reason));
    });
}

void TListActions::OpenPlanEditor(const QString& APlanType, TVirtualTreeAdapter* AFVST, TfrmEditMaster* editor,
                                  bool forChange)
{
    // A kind with no editor made opens nothing.
    if (!editor)
        return;
    if (forChange) {
        const PGridData data = AFVST->FocusedData();
        if (!data)
            return;
        // A row whose dates cannot be read raises here, before the dialog shows.
        editor->InitData(data);
    }
    // The OK caption is what makes the shared confirm add or change, so it must be set on every
    // open, along with the title.
    const QString mode = forChange ? Caption::Edit : Caption::Add;
    editor->setWindowTitle(mode + QStringLiteral(": ") + APlanType);
    editor->btnOK->setText(mode);
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void TListActions::PlayNow(TVirtualTreeAdapter* AFVST)
{
    // Nothing plays when there is no list or no focused row.
    if (const PGridData data = AFVST ? AFVST->FocusedData() : nullptr)
        FEngine.PlayNow(*data);
}

void TListActions::PlayFile()
{
    const QString file = FChoosePlayFile ? FChoosePlayFile() : QString();
    if (!file.isEmpty())
        FEngine.PlayFileNow(file);
}

void TListActions::CopyPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
    const PGridData data = AFVST->FocusedData();
    TfrmEditMaster* editor = PlanEditor(APlanType);
    if (!data || !editor)
        return;
    // Filled with the plan, opened for adding: a new plan, not this one.
    editor->InitData(data);
    editor->FID.clear();
    editor->FStatus.clear();
    OpenPlanEditor(APlanType, AFVST, editor, false);
    // Called after the show, so the focus lands in the visible name field.
    editor->SelectPlanName();
}

void TListActions::OpenHolidayEditor(bool forChange)
{
    EnsureEditors();
    if (!FEditHoliday)
        return;
    if (forChange) {
        const PGridData data = FEngine.Lists().Holiday()->FocusedData();
        if (!data)
            return;
        FEditHoliday->InitData(data);
    }
    const QString mode = forChange ? Caption::Edit : Caption::Add;
    FEditHoliday->setWindowTitle(mode + QStringLiteral(": ") + HolidayTitle);
    // The holiday editor's OK button is named btnOk, not btnOK.
    FEditHoliday->btnOk->setText(mode);
    FEditHoliday->show();
    FEditHoliday->raise();
    FEditHoliday->activateWindow();
}

void TListActions::EnsureEditors()
{
    // std::exchange empties the factory before calling it, so the editors are made once, even if
    // making them comes back into this method.
    if (FMakeEditors)
        std::exchange(FMakeEditors, nullptr)();
}

TfrmEditMaster* TListActions::PlanEditor(const QString& APlanType)
{
    EnsureEditors();
    if (APlanType == PlanWords::Once)
        return FEditOnce;
    if (APlanType == PlanWords::Day)
        return FEditDay;
    if (APlanType == PlanWords::Week)
        return FEditWeek;
    if (APlanType == PlanWords::Month)
        return FEditMonth;
    // An unknown kind word gives null, which the callers take as nothing to open.
    return nullptr;
}

void TListActions::EditFocused(TVirtualTreeAdapter* list)
{
    if (!list)
        return;
    // Lists are told apart by pointer: the holiday list first, then each plan kind's list.
    if (list == FEngine.Lists().Holiday()) {
        OpenHolidayEditor(true);
        return;
    }
    for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
        if (FEngine.Lists().Plan(kind) == list) {
            OpenPlanEditor(kind, list, PlanEditor(kind), true);
            return;
        }
}

void TListActions::DeletePlans(const QString& APlanType, TVirtualTreeAdapter* AFVST, bool AOneRow)
{
    // Deleting all rows asks first; a single row is asked about after it has been found.
    if (!AOneRow && !FBoxes.Question(DeleteAllPlansQuestion(APlanType)))
        return;
    if (AOneRow) {
        const int row = AFVST->FocusedRow();
        if (row < 0)
            return;
        // The row may be out of view (End, then Delete): the question names it.
        const QString name = AFVST->GetCell(4, row);
        if (!FBoxes.Question(QStringLiteral("即将删除【%1】的计划“%2”（%3 - %4）。\r\r"
                                            "选择【是】删除（可用 Ctrl+Z 撤销），选择【否】取消操作。")
                                 .arg(APlanType, name, AFVST->GetCell(6, row), AFVST->GetCell(7, row))))
            return;
        DeletePlan(APlanType, AFVST->GetCell(1, row));
        return;
    }
    // An empty ID list stands for the whole kind. The undo record is dropped only when it was
    // taken and the delete failed.
    const bool kept = FUndo->BeforeDelete(APlanType, {}, QStringLiteral("删除【%1】的全部计划").arg(APlanType));
    if (!FDb.DeleteData(JoinSql({QStringLiteral(" delete from tb_Plan "), QStringLiteral(" where PlanType =?")}),
                        {APlanType}) &&
        kept)
        FUndo->Forget();
    // The list follows the table whatever the outcome.
    FEngine.GetPlanList(AFVST, APlanType);
}

bool TListActions::DeletePlan(const QString& APlanType, const QString& id)
{
    TVirtualTreeAdapter* list = FEngine.Lists().Plan(APlanType);
    // The row is looked up again by ID in the kind's own list, so a stale or unknown ID deletes
    // nothing and returns false.
    const int row = list ? list->FindRow(1, id) : -1;
    if (row < 0)
        return false;
    const bool kept = FUndo->BeforeDelete(APlanType, {id}, QStringLiteral("删除“%1”").arg(list->GetCell(4, row)));
    const bool deleted = FDb.DeleteData(JoinSql({QStringLiteral(" delete from tb_Plan "),
                                                 QStringLiteral(" where PlanType =?"), QStringLiteral(" and ID =?")}),
                                        {APlanType, IdParameter(id)});
    if (!deleted && kept)
        FUndo->Forget();
    // The list follows the table whatever the outcome.
    FEngine.GetPlanList(list, APlanType);
    return deleted;
}

void TListActions::SetFocusedPlanStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST,
                                        const QString& AStatus)
{
    const int row = AFVST->FocusedRow();
    if (row < 0)
        return;
    SetPlanStatus(APlanType, AFVST->GetCell(1, row), AStatus);
}

void TListActions::SetPlanStatus(const QString& APlanType, const QString& id, const QString& AStatus)
{
    TVirtualTreeAdapter* AFVST = FEngine.Lists().Plan(APlanType);
    const int row = AFVST ? AFVST->FindRow(1, id) : -1;
    if (row < 0)
        return;
    // An undo record is taken only when the status actually changes. Setting a plan to the status
    // it already has records nothing, but the engine is still called.
    const bool kept =
        AFVST->GetCell(3, row) != AStatus &&
        FUndo->BeforeStatus(APlanType, {id}, AStatus,
                            (AStatus == PlanWords::Disabled ? QStringLiteral("禁用“%1”") : QStringLiteral("启用“%1”"))
                                .arg(AFVST->GetCell(4, row)));
    FEngine.SetPlanStatusByID(APlanType, AFVST, id, AStatus);
    // The list shows the new status only when it was stored.
    if (const int now = AFVST->FindRow(1, id); kept && (now < 0 || AFVST->GetCell(3, now) != AStatus))
        FUndo->Forget();
}

void TListActions::SetAllPlansStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AStatus)
{
    const bool disable = AStatus == PlanWords::Disabled;
    // Only disabling everything asks first; enabling everything goes ahead at once.
    if (disable && !FBoxes.Question(QStringLiteral("即将禁用【%1】的全部计划，禁用后它们都不再播放。\r\r"
                                                   "选择【是】继续禁用（可用 Ctrl+Z 撤销），选择【否】取消操作。")
                                        .arg(APlanType)))
        return;
    // An empty ID list again covers the whole kind.
    const bool kept = FUndo->BeforeStatus(APlanType, {}, AStatus,
                        (disable ? QStringLiteral("禁用【%1】的全部计划") : QStringLiteral("启用【%1】的全部计划"))
                            .arg(APlanType));
    const QString sql = JoinSql({QStringLiteral(" update tb_Plan set "), QStringLiteral(" Status =?"),
                                 QStringLiteral(" where  PlanType =?")});
    // No row changed (an empty list) is no error: the list is reloaded all the same.
    if (FDb.UpdateData(sql, {AStatus, APlanType}) || FDb.LastChangedRows() == 0)
        FEngine.GetPlanList(AFVST, APlanType);
    else if (kept)
        FUndo->Forget();
}

void TListActions::DeleteHolidays(bool AOneRow)
{
    if (!AOneRow && !FBoxes.Question(DeleteAllQuestion(HolidayTitle, QStringLiteral("记录"))))
        return;
    // Without the ID condition added below, the statement deletes every holiday.
    QStringList sql{QStringLiteral(" delete from tb_Holiday ")};
    TSqlParams params;
    if (AOneRow) {
        TVirtualTreeAdapter* list = FEngine.Lists().Holiday();
        const int row = list->FocusedRow();
        if (row < 0)
            return;
        if (!FBoxes.Question(QStringLiteral("即将删除节假日“%1”（%2 至 %3），删除后这些天照常播放。\r\r"
                                            "选择【是】删除，选择【否】取消操作。")
                                 .arg(list->GetCell(3, row), list->GetCell(4, row), list->GetCell(5, row))))
            return;
        sql << QStringLiteral(" where ID =?");
        // The holiday's ID comes from column 1 of the focused row; columns 3 to 5 were shown in
        // the question.
        params << IdParameter(list->GetCell(1, row));
    }
    FDb.DeleteData(JoinSql(sql), params);
    FEngine.GetHolidayList();
}

void TListActions::SetHolidayStatus(bool AEnable, bool AOneRow)
{
    TVirtualTreeAdapter* list = FEngine.Lists().Holiday();
    const int row = list->FocusedRow();
    // Acting on all rows needs no focused row; acting on one does.
    if (AOneRow && row < 0)
        return;
    QStringList sql{QStringLiteral(" update tb_Holiday set "), QStringLiteral(" Status=?")};
    TSqlParams params{AEnable ? PlanWords::Enabled : PlanWords::Disabled};
    if (AOneRow) {
        sql << QStringLiteral(" where ID =?");
        params << IdParameter(list->GetCell(1, row));
    }
    // The list is reloaded when the update was stored or changed nothing; on any other failure it
    // keeps showing the old statuses.
    if (FDb.UpdateData(JoinSql(sql), params) || FDb.LastChangedRows() == 0)
        FEngine.GetHolidayList();
}
