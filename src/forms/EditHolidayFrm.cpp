/*
 * Provides a dialog for a holiday's name and begin and end dates, which adds a new row to
 * tb_Holiday or updates an existing one. The OK button's text picks the path. When it reads "添加",
 * a valid name that is not yet taken is inserted and only the name field is cleared. Otherwise the
 * row with FID is updated and the dialog closes. Each successful write reloads the engine's
 * holiday list, and Esc closes the dialog from any control through an event filter installed on
 * the first show.
 */
#include "forms/EditHolidayFrm.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditMasterFrm.h"
#include "helpers/InputHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "engine/PlanTransfer.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"

TfrmEditHoliday::TfrmEditHoliday(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes,
                                 TClock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FEngine(engine),
      FDb(db),
      FBoxes(boxes),
      FClock(clock)
{
    setWindowTitle(QStringLiteral("编辑：排除节假日"));
    auto* root = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    edtHolidayName = new QLineEdit(this);
    deBeginDate = CreateDateField(this);
    deEndDate = CreateDateField(this);
    // Alt and the letter reach each field.
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label(QStringLiteral("节假日名称(&N):"), edtHolidayName), 0, 0, Qt::AlignRight);
    grid->addWidget(edtHolidayName, 0, 1);
    grid->addWidget(label(QStringLiteral("开始日期(&B):"), deBeginDate), 1, 0, Qt::AlignRight);
    grid->addWidget(deBeginDate, 1, 1);
    grid->addWidget(label(QStringLiteral("结束日期(&E):"), deEndDate), 2, 0, Qt::AlignRight);
    grid->addWidget(deEndDate, 2, 1);
    root->addLayout(grid);

    lblMsg = new QLabel(QStringLiteral("提示:-"), this);
    QFont mf = lblMsg->font();
    mf.setBold(true);
    lblMsg->setFont(mf);
    // A long message wraps; the dialog grows to show it above the buttons.
    lblMsg->setWordWrap(true);
    root->addWidget(lblMsg);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    // The fixed size is the base layout; the height helper is given the same 222 as its starting
    // height.
    setFixedSize(359, 222);
    new TFitHeightToMessage(this, 222);
    edtHolidayName->setAccessibleName(QStringLiteral("节假日名称"));
    deBeginDate->setAccessibleName(QStringLiteral("开始日期"));
    deEndDate->setAccessibleName(QStringLiteral("结束日期"));
    lblMsg->setAccessibleName(QStringLiteral("提示"));

    // Both dates start at today by the clock, a one-day range, until InitData overwrites them.
    deBeginDate->setDate(FClock.Now().date());
    deEndDate->setDate(FClock.Now().date());

    connect(btnOk, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmEditHoliday::InitData(PGridData AData)
{
    // Columns read from the grid row are 1 for the ID, 3 for the name, and 4 and 5 for the begin
    // and end dates as text. The row must hold at least six values.
    const auto& v = AData->value;
    FID = v[1];
    FHolidayName = v[3];
    FBeginDate = v[4];
    FEndDate = v[5];
    edtHolidayName->setText(FHolidayName);
    deBeginDate->setDate(DateFromText(FBeginDate));
    deEndDate->setDate(DateFromText(FEndDate));
}

void TfrmEditHoliday::btnOkClick()
{
    // A failed check has already written its reason into lblMsg.
    if (!GetHolidayContent())
        return;
    if (btnOk->text() == QStringLiteral("添加")) {
        // After a successful add the dialog stays open with the same dates, so several holidays
        // can be entered in turn.
        if (AddHoliday())
            ClearHolidayName();
        return;
    }
    // Edit mode relies on FID having been set by InitData.
    if (EditHoliday(FID))
        close();
}

void TfrmEditHoliday::btnCancelClick() { close(); }

bool TfrmEditHoliday::GetHolidayContent()
{
    // Status is set to enabled here, but only the insert writes it; the update leaves the stored
    // status as it is.
    FStatus = PlanWords::Enabled;
    const QString name = TrimInput(edtHolidayName->text());
    // The rule returns an empty string when the name is acceptable, else the message to show. The
    // name is trimmed first, so surrounding spaces do not count.
    if (const QString m = PlanRules::HolidayName(name); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        edtHolidayName->setFocus();
        return false;
    }
    FHolidayName = name;
    // Unlike a bad name, a bad range leaves the focus where it is.
    if (const QString m = PlanRules::HolidayRange(deBeginDate->date(), deEndDate->date()); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        return false;
    }
    FBeginDate = deBeginDate->date().toString(TimeFormats::Date);
    FEndDate = deEndDate->date().toString(TimeFormats::Date);
    return true;
}

bool TfrmEditHoliday::IsHolidayExists(const QString& AName)
{
    return HolidayNameTaken(FDb, AName);
}

bool TfrmEditHoliday::AddHoliday()
{
    // Names are checked for duplicates only when adding; an edit may keep or change the name
    // without this check.
    if (IsHolidayExists(FHolidayName)) {
        lblMsg->setText(PlanRules::HolidayExists(FHolidayName));
        return false;
    }
    const QString sql = JoinSql({QStringLiteral(" insert into tb_Holiday"),
                                 QStringLiteral("(HolidayName, Status, BeginDate, EndDate )"),
                                 QStringLiteral(" values(?,"), QStringLiteral("?,?,?)")});
    // Values follow the column list in order: name, status, begin, end.
    if (!FDb.InsertData(sql, {FHolidayName, FStatus, FBeginDate, FEndDate})) {
        lblMsg->setText(QStringLiteral("添加失败！"));
        return false;
    }
    lblMsg->setText(QStringLiteral("添加成功！"));
    FEngine.GetHolidayList();
    return true;
}

bool TfrmEditHoliday::EditHoliday(const QString& AID)
{
    const QString sql = JoinSql({QStringLiteral(" update tb_Holiday set "), QStringLiteral(" HolidayName =?"),
                                 QStringLiteral(",BeginDate   =?"), QStringLiteral(",EndDate=?"),
                                 QStringLiteral(" where ID =?")});
    // The ID goes last to match the where placeholder.
    if (!FDb.UpdateData(sql, {FHolidayName, FBeginDate, FEndDate, IdParameter(AID)})) {
        FBoxes.Information(QStringLiteral("修改失败！"));
        // The holiday is gone (deleted while this dialog was open): show the list as it is.
        if (FDb.LastChangedRows() == 0)
            FEngine.GetHolidayList();
        return false;
    }
    FBoxes.Information(QStringLiteral("修改成功！"));
    FEngine.GetHolidayList();
    return true;
}

void TfrmEditHoliday::ClearHolidayName() { edtHolidayName->clear(); }

void TfrmEditHoliday::showEvent(QShowEvent* event)
{
    // Watching every control lets the dialog see Esc before they do.
    if (!FWatching) {
        FWatching = true;
        // Only widgets that exist at the first show are watched, since this runs once.
        for (QWidget* w : findChildren<QWidget*>())
            w->installEventFilter(this);
        SetTabOrderByLayout(this);
    }
    // Each opening starts afresh, with the focus in the name field.
    if (!event->spontaneous()) {
        lblMsg->setText(QStringLiteral("提示:-"));
        edtHolidayName->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

bool TfrmEditHoliday::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Only key presses in controls of this window are taken. Esc closes and returns true so the
    // control never handles it, while every other event passes on.
    if (w && w->window() == this && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmEditHoliday::keyPressEvent(QKeyEvent* event)
{
    // Esc reaching the dialog itself is handled here with close() and is not passed to QDialog.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
