#include "forms/ListActions.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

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
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "model/PlanTypes.h"
#include "system/UrlOpener.h"

namespace {
namespace Caption {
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
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WidgetShortcut);
    };
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_FileDialogNewFolder), Caption::Add), {Qt::Key_Insert});
    keyed(menu->addAction(SmallStyleIcon(QStyle::SP_FileDialogDetailedView), Caption::Edit),
          {Qt::Key_Return, Qt::Key_Enter});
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
    return QStringLiteral("即将删除【") + what + QStringLiteral("】的全部") + unit + QStringLiteral("，") +
           QStringLiteral("删除后不能恢复！") + QStringLiteral("\r\r") +
           QStringLiteral("选择【是】继续删除，选择【否】取消操作。");
}
}  // namespace

QIcon SmallStyleIcon(QStyle::StandardPixmap which)
{
    // The style's own icon carries large images too, and each call loads
    // them anew: the menus and buttons would hold about a megabyte of
    // pictures nobody sees.
    // Never destroyed: pixmaps must not outlive the application object.
    static auto* made = new std::map<QStyle::StandardPixmap, QIcon>;
    auto [it, added] = made->try_emplace(which);
    if (added) {
        const QIcon full = QApplication::style()->standardIcon(which);
        const int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
        for (const int px : {size, size * 2})
            it->second.addPixmap(full.pixmap(QSize(px, px), 1.0));
    }
    return it->second;
}

TListActions::TListActions(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes, TUrlOpener& urls,
                           QString webSite, QObject* parent)
    : QObject(parent), FEngine(engine), FDb(db), FBoxes(boxes), FUrls(urls), FWebSite(std::move(webSite))
{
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

void TListActions::SetEditors(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                              TfrmEditHoliday* holiday)
{
    FEditOnce = once;
    FEditDay = day;
    FEditWeek = week;
    FEditMonth = month;
    FEditHoliday = holiday;
}

bool TListActions::NeedsChosenRow(const QString& caption)
{
    return caption == Caption::Preview || caption == Caption::PlayNow || caption == Caption::Edit ||
           caption == Caption::Copy || caption == Caption::Delete || caption == Caption::Enable ||
           caption == Caption::Disable || caption == QStringLiteral("停止所选计划");
}

bool TListActions::NeedsRows(const QString& caption)
{
    return caption == Caption::EnableAll || caption == Caption::DisableAll || caption == Caption::DeleteAll ||
           caption == QStringLiteral("删除全部运行日志");
}

QMenu* TListActions::CreatePlanMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->addAction(SmallStyleIcon(QStyle::SP_MediaPlay), Caption::Preview);
    // A bell by hand: the chosen plan rings now, disabled or not.
    QAction* now = menu->addAction(SmallStyleIcon(QStyle::SP_MediaSeekForward), Caption::PlayNow);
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
    PlanMenuClick(caption, PlanWords::Once, FEngine.FVSTOnce);
}

void TListActions::mniDayClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Day, FEngine.FVSTDay);
}

void TListActions::mniWeekClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Week, FEngine.FVSTWeek);
}

void TListActions::mniMonthClick(const QString& caption)
{
    PlanMenuClick(caption, PlanWords::Month, FEngine.FVSTMonth);
}

void TListActions::PlanMenuClick(const QString& caption, const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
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
    return true;
}

void TListActions::ExportPlans()
{
    const QString file = FChooseExportFile ? FChooseExportFile() : QString();
    if (file.isEmpty())
        return;
    const PlanTransfer::TExportResult r = PlanTransfer::Export(FDb, file);
    if (r.Ok)
        FBoxes.Information(PlanTransfer::ExportReport(r, file));
    else
        FBoxes.Error(PlanTransfer::ExportReport(r, file));
}

void TListActions::ImportPlans()
{
    const QString file = FChooseImportFile ? FChooseImportFile() : QString();
    if (file.isEmpty())
        return;
    const PlanTransfer::TImportResult r = PlanTransfer::Import(FDb, file);
    using R = PlanTransfer::TImportResult;
    if (r.Outcome == R::StoreFailed)
        return;  // the engine's error has been shown
    if (r.Outcome != R::Done) {
        FBoxes.Error(PlanTransfer::ImportReport(r, file));
        return;
    }
    if (r.Plans > 0) {
        FEngine.GetPlanList(FEngine.FVSTOnce, PlanWords::Once);
        FEngine.GetPlanList(FEngine.FVSTDay, PlanWords::Day);
        FEngine.GetPlanList(FEngine.FVSTWeek, PlanWords::Week);
        FEngine.GetPlanList(FEngine.FVSTMonth, PlanWords::Month);
    }
    if (r.Holidays > 0)
        FEngine.GetHolidayList();
    FBoxes.Information(PlanTransfer::ImportReport(r, file));
}

void TListActions::mniMenuClick(const QString& caption)
{
    if (caption != Caption::WebSite)
        return;
    const QString address = FWebSite;
    QPointer<TListActions> self(this);
    FUrls.Open(QUrl::fromUserInput(address), [self, address](bool opened, const QString& reason) {
        // Nothing visible happens otherwise: say why, and where to go by hand.
        if (!opened && self)
            self->FBoxes.Error(QStringLiteral("无法打开官方网站 %1\n%2").arg(address, reason));
    });
}

void TListActions::OpenPlanEditor(const QString& APlanType, TVirtualTreeAdapter* AFVST, TfrmEditMaster* editor,
                                  bool forChange)
{
    if (!editor)
        return;
    if (forChange) {
        const PGridData data = AFVST->FocusedData();
        if (!data)
            return;
        // A row whose dates cannot be read raises here, before the dialog shows.
        editor->InitData(data);
    }
    const QString mode = forChange ? Caption::Edit : Caption::Add;
    editor->setWindowTitle(mode + QStringLiteral(": ") + APlanType);
    editor->btnOK->setText(mode);
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void TListActions::PlayNow(TVirtualTreeAdapter* AFVST)
{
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
    editor->SelectPlanName();
}

void TListActions::OpenHolidayEditor(bool forChange)
{
    EnsureEditors();
    if (!FEditHoliday)
        return;
    if (forChange) {
        const PGridData data = FEngine.FVSTHoliday->FocusedData();
        if (!data)
            return;
        FEditHoliday->InitData(data);
    }
    const QString mode = forChange ? Caption::Edit : Caption::Add;
    FEditHoliday->setWindowTitle(mode + QStringLiteral(": ") + HolidayTitle);
    FEditHoliday->btnOk->setText(mode);
    FEditHoliday->show();
    FEditHoliday->raise();
    FEditHoliday->activateWindow();
}

void TListActions::EnsureEditors()
{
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
    return nullptr;
}

void TListActions::EditFocused(TVirtualTreeAdapter* list)
{
    if (!list)
        return;
    if (list == FEngine.FVSTHoliday) {
        OpenHolidayEditor(true);
        return;
    }
    for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
        if (FEngine.PlanAdapter(kind) == list) {
            OpenPlanEditor(kind, list, PlanEditor(kind), true);
            return;
        }
}

void TListActions::DeletePlans(const QString& APlanType, TVirtualTreeAdapter* AFVST, bool AOneRow)
{
    if (!AOneRow && !FBoxes.Question(DeleteAllQuestion(APlanType, QStringLiteral("计划"))))
        return;
    QStringList sql{QStringLiteral(" delete from tb_Plan "), QStringLiteral(" where PlanType =?")};
    TSqlParams params{APlanType};
    if (AOneRow) {
        const int row = AFVST->FocusedRow();
        if (row < 0)
            return;
        sql << QStringLiteral(" and ID =?");
        params << IdParameter(AFVST->GetCell(1, row));
    }
    FDb.DeleteData(JoinSql(sql), params);
    // The list follows the table whatever the outcome.
    FEngine.GetPlanList(AFVST, APlanType);
}

void TListActions::SetFocusedPlanStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST,
                                        const QString& AStatus)
{
    const int row = AFVST->FocusedRow();
    if (row < 0)
        return;
    FEngine.SetPlanStatusByID(APlanType, AFVST, AFVST->GetCell(1, row), AStatus);
}

void TListActions::SetAllPlansStatus(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AStatus)
{
    const QString sql = JoinSql({QStringLiteral(" update tb_Plan set "), QStringLiteral(" Status =?"),
                                 QStringLiteral(" where  PlanType =?")});
    // No row changed (an empty list) is no error: the list is reloaded all the same.
    if (FDb.UpdateData(sql, {AStatus, APlanType}) || FDb.LastChangedRows() == 0)
        FEngine.GetPlanList(AFVST, APlanType);
}

void TListActions::DeleteHolidays(bool AOneRow)
{
    if (!AOneRow && !FBoxes.Question(DeleteAllQuestion(HolidayTitle, QStringLiteral("记录"))))
        return;
    QStringList sql{QStringLiteral(" delete from tb_Holiday ")};
    TSqlParams params;
    if (AOneRow) {
        TVirtualTreeAdapter* list = FEngine.FVSTHoliday;
        const int row = list->FocusedRow();
        if (row < 0)
            return;
        sql << QStringLiteral(" where ID =?");
        params << IdParameter(list->GetCell(1, row));
    }
    FDb.DeleteData(JoinSql(sql), params);
    FEngine.GetHolidayList();
}

void TListActions::SetHolidayStatus(bool AEnable, bool AOneRow)
{
    TVirtualTreeAdapter* list = FEngine.FVSTHoliday;
    const int row = list->FocusedRow();
    if (AOneRow && row < 0)
        return;
    QStringList sql{QStringLiteral(" update tb_Holiday set "), QStringLiteral(" Status=?")};
    TSqlParams params{AEnable ? PlanWords::Enabled : PlanWords::Disabled};
    if (AOneRow) {
        sql << QStringLiteral(" where ID =?");
        params << IdParameter(list->GetCell(1, row));
    }
    if (FDb.UpdateData(JoinSql(sql), params) || FDb.LastChangedRows() == 0)
        FEngine.GetHolidayList();
}
