/*
 * Dialog that collects a plan's music file, begin and end times and optional limit dates, checks
 * them, and adds a tb_Plan row or updates one by ID; the btnOK caption "添加" selects adding, and
 * any other caption selects changing. A confirmed press goes through ConfirmPlan, where GetContent
 * and GetContentMaster fill the F* fields and a signature of those fields is taken. The music file
 * is then checked: a taken name is refused, warnings are shown once and saved on a second press
 * with the same signature, and a collision whose end has passed becomes a yes/no question before
 * SavePlan calls AddPlan or EditPlan. FConfirmTicket, FHides and the signature let late answers
 * from the music check or the question be dropped when a newer press, a hide or changed input came
 * in between. FBeginSet and FLength make the end time follow the begin time by a kept length: the
 * last span entered or saved or, for a new plan, the music's length.
 */
#include "forms/EditMasterFrm.h"


#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShowEvent>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "audio/AudioDecoder.h"
#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "audio/MusicProbe.h"
#include "engine/ScheduleEngine.h"
#include "forms/OkCancelRow.h"
#include "forms/PlanUndo.h"
#include "forms/TimeField.h"
#include "helpers/ComboHelper.h"
#include "helpers/FontHelper.h"
#include "helpers/InputHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "engine/PlanTransfer.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"
#include "model/TypedTime.h"

namespace {
// Empties the statement list however the statement ends (also by an error).
struct TSqlReset {
    // The statement list of the dialog that this guard empties when it goes out of scope.
    QStringList& sql;
    // AddPlan and EditPlan also clear the list themselves; the guard covers their early returns
    // and any exception thrown by the database calls, so the next statement never starts with
    // leftover text.
    ~TSqlReset() { sql.clear(); }
};
}  // namespace

// Both limit-date fields are made here, so they share the display format, the popup calendar and
// the section selection on click.
QDateEdit* CreateDateField(QWidget* parent)
{
    auto* d = new QDateEdit(parent);
    d->setDisplayFormat(TimeFormats::Date);
    d->setCalendarPopup(true);
    SelectSectionOnClick(d);
    return d;
}

// Tries the plain date format first, then the date-time format keeping only its date, so a limit
// stored either way loads. When neither parses, it throws EAppError quoting the text;
// ShowLoadedShared lets that reach its caller.
QDate DateFromText(const QString& text)
{
    QDate d = QDate::fromString(text, TimeFormats::Date);
    if (!d.isValid())
        d = QDateTime::fromString(text, TimeFormats::DateTime).date();
    if (!d.isValid())
        throw EAppError(QStringLiteral("“%1”不是有效的日期").arg(text));
    return d;
}

// Only the controls are built here; gbTime's grid FTimeLayout is left empty for CreatePlanNameRow
// and for other rows. The dialog starts with both limit dates at FClock's today and disabled.
TfrmEditMaster::TfrmEditMaster(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes,
                               TClock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FEngine(engine),
      FDb(db),
      FBoxes(boxes),
      FClock(clock)
{
    setWindowTitle(QStringLiteral("增加、修改模板窗口"));
    QFont f = WithChineseFallback(QFont(QStringLiteral("Tahoma")));
    f.setPixelSize(13);
    setFont(f);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 5, 5, 5);

    // The group's height is fixed at 100, so the rows placed into FTimeLayout later must fit that
    // height.
    gbTime = new QGroupBox(QStringLiteral("定时信息"), this);
    gbTime->setFixedHeight(100);
    FTimeLayout = new QGridLayout(gbTime);
    root->addWidget(gbTime);

    gbMusicUrl = new QGroupBox(QStringLiteral("播放内容（MP3、WAV、FLAC、Ogg、Opus、AAC/M4A、WMA，支持拖放）"), this);
    auto* musicRow = new QHBoxLayout(gbMusicUrl);
    auto* musicLabel = new QLabel(QStringLiteral("音乐文件(&M):"), gbMusicUrl);
    musicRow->addWidget(musicLabel);
    edtMusicUrl = new QLineEdit(gbMusicUrl);
    musicLabel->setBuddy(edtMusicUrl);
    musicRow->addWidget(edtMusicUrl, 1);
    btnSelectFile = new QToolButton(gbMusicUrl);
    btnSelectFile->setFixedSize(25, 25);
    btnSelectFile->setText(QStringLiteral("…"));
    btnSelectFile->setToolTip(QStringLiteral("选择音乐文件"));
    musicRow->addWidget(btnSelectFile);
    root->addWidget(gbMusicUrl);

    gbPlayType = new QGroupBox(QStringLiteral("播放时间"), this);
    auto* playBox = new QVBoxLayout(gbPlayType);
    playBox->addWidget(new QLabel(QStringLiteral("温馨提示: 音乐播放结束或到了结束时间则该计划成功完成"), gbPlayType));
    auto* timeRow = new QHBoxLayout();
    edtBeginTime = new TTimeField(gbPlayType);
    edtEndTime = new TTimeField(gbPlayType);
    auto* beginLabel = new QLabel(QStringLiteral("开始时间(&B):"), gbPlayType);
    beginLabel->setBuddy(edtBeginTime);
    timeRow->addWidget(beginLabel);
    timeRow->addWidget(edtBeginTime);
    timeRow->addSpacing(20);
    auto* endLabel = new QLabel(QStringLiteral("结束时间(&E):"), gbPlayType);
    endLabel->setBuddy(edtEndTime);
    timeRow->addWidget(endLabel);
    timeRow->addWidget(edtEndTime);
    timeRow->addStretch(1);
    playBox->addLayout(timeRow);
    auto* longRow = new QHBoxLayout();
    lblPlanLong = new QLabel(QStringLiteral("持续时长:"), gbPlayType);
    longRow->addWidget(lblPlanLong);
    longRow->addStretch(1);
    auto* timeHint = new QLabel(QStringLiteral("时间可输入 8:45、0845、8.45；结束时间随开始时间移动"), gbPlayType);
    timeHint->setEnabled(false);
    longRow->addWidget(timeHint);
    playBox->addLayout(longRow);
    root->addWidget(gbPlayType);

    gbLimitDate = new QGroupBox(QStringLiteral("限制播放日期（如果打上勾 √ ，那么该计划只在以下日期范围内播放）"), this);
    auto* limitRow = new QHBoxLayout(gbLimitDate);
    chkLimitDate = new QCheckBox(QStringLiteral("日期范围(&L):"), gbLimitDate);
    deLimitBeginDate = CreateDateField(gbLimitDate);
    deLimitEndDate = CreateDateField(gbLimitDate);
    limitRow->addWidget(chkLimitDate);
    limitRow->addWidget(deLimitBeginDate);
    limitRow->addWidget(new QLabel(QStringLiteral("至"), gbLimitDate));
    limitRow->addWidget(deLimitEndDate);
    limitRow->addStretch(1);
    root->addWidget(gbLimitDate);

    root->addStretch(1);
    lblMsg = new QLabel(QStringLiteral("提示:-"), this);
    QFont mf = lblMsg->font();
    mf.setBold(true);
    mf.setPixelSize(16);
    lblMsg->setFont(mf);
    lblMsg->setStyleSheet(QStringLiteral("color: black;"));
    // A long message wraps beside the buttons; the dialog grows to show it.
    lblMsg->setWordWrap(true);
    // The OK caption starts as "确定", and every mode test compares it with "添加", so the dialog
    // changes a plan until its caption is set to "添加".
    const TOkCancelRow bottom = MakeOkCancelRow(this, lblMsg, QStringLiteral("确定"));
    btnOK = bottom.Ok;
    btnCancel = bottom.Cancel;
    root->addLayout(bottom.Layout);

    // Ticks once a second while started; tmrAutoCleanMsgTimer counts FAutoCleanCount down and
    // resets the message when it reaches zero.
    tmrAutoCleanMsg = new QTimer(this);
    tmrAutoCleanMsg->setInterval(1000);

    setFixedSize(580, 472);
    new TFitHeightToMessage(this, 472);

    edtMusicUrl->setAccessibleName(QStringLiteral("音乐文件"));
    btnSelectFile->setAccessibleName(QStringLiteral("选择音乐文件"));
    edtBeginTime->setAccessibleName(QStringLiteral("开始时间"));
    edtEndTime->setAccessibleName(QStringLiteral("结束时间"));
    lblPlanLong->setAccessibleName(QStringLiteral("持续时长"));
    chkLimitDate->setAccessibleName(QStringLiteral("限制播放日期 日期范围"));
    deLimitBeginDate->setAccessibleName(QStringLiteral("限制播放日期 开始日期"));
    deLimitEndDate->setAccessibleName(QStringLiteral("限制播放日期 结束日期"));
    lblMsg->setAccessibleName(QStringLiteral("提示"));

    // Creation state.
    setAcceptDrops(true);
    // The check box starts unchecked, and chkLimitDateClick then disables both date fields to
    // match it.
    deLimitBeginDate->setDate(FClock.Now().date());
    deLimitEndDate->setDate(FClock.Now().date());
    chkLimitDateClick();

    // Copies a function-local static shared by every dialog. ConfirmPlan uses this check when it
    // tests true, and otherwise probes the file on a worker.
    FCheckMusic = DefaultMusicCheck();
    // Goes through a member so that btnSelectFileClick does not call the file dialog directly; an
    // empty result leaves the field as it was.
    FSelectFile = [this](const QString& filter) {
        return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    };

    // The handlers that may throw run inside RunGuarded with FBoxes; Cancel and the timer call
    // theirs directly.
    connect(btnSelectFile, &QToolButton::clicked, this,
            [this] { RunGuarded(FBoxes, [this] { btnSelectFileClick(); }); });
    connect(edtBeginTime, &TTimeField::TimeEdited, this, [this] { edtBeginTimeChange(); });
    connect(edtEndTime, &TTimeField::TimeEdited, this, [this] { edtEndTimeChange(); });
    // A new plan's end can follow its begin by the music's length.
    connect(edtMusicUrl, &QLineEdit::editingFinished, this, [this] { MusicMayBeKnown(); });
    // Text set while the field has no focus (by the file picker or a drop) is probed at once.
    // Typing waits for editingFinished, so each keystroke does not start a probe.
    connect(edtMusicUrl, &QLineEdit::textChanged, this, [this] {
        if (!edtMusicUrl->hasFocus())
            MusicMayBeKnown();
    });
    connect(chkLimitDate, &QCheckBox::toggled, this, [this] { chkLimitDateClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(tmrAutoCleanMsg, &QTimer::timeout, this, [this] { tmrAutoCleanMsgTimer(); });
}

TfrmEditMaster::~TfrmEditMaster() = default;

// Builds a single pattern from the known suffixes; for example, suffixes mp3 and wav give "音乐文件
// (*.mp3 *.wav)".
QString TfrmEditMaster::MusicFileFilter()
{
    return QStringLiteral("音乐文件 (*.") + MusicFileSuffixes().join(QStringLiteral(" *.")) + u')';
}

// A parsed time is rewritten in TypedTime's form, while unparsable input is kept as typed and
// trimmed, so FBeginTime and the signature still change when a bad entry changes.
QString TfrmEditMaster::BeginText() const
{
    const std::optional<int> s = edtBeginTime->Seconds();
    return s ? TypedTime::Text(*s) : edtBeginTime->text().trimmed();
}

QString TfrmEditMaster::EndText() const
{
    const std::optional<int> s = edtEndTime->Seconds();
    return s ? TypedTime::Text(*s) : edtEndTime->text().trimmed();
}

// On success, writes the normalized text into out. On failure, out is left as it was, lblMsg asks
// for the field when it is blank or shows NotATime for other text, and the field is focused with
// its text selected for retyping.
bool TfrmEditMaster::GatherTime(TTimeField* field, const QString& what, QString& out)
{
    if (const std::optional<int> s = field->Seconds()) {
        out = TypedTime::Text(*s);
        return true;
    }
    lblMsg->setText(QStringLiteral("提示: ") + (field->text().trimmed().isEmpty()
                                                   ? QStringLiteral("请输入【%1】！").arg(what)
                                                   : TTimeField::NotATime(what, field->text())));
    field->setFocus();
    field->selectAll();
    return false;
}

// FLength, once set, wins in both modes. A change of plan without one keeps nothing. A new plan
// uses its music length rounded up to whole seconds: 2500 ms gives (2500+999)/1000 = 3. An unknown
// or zero length gives 0, which leaves the end alone.
int TfrmEditMaster::KeptLength()
{
    if (FLength > 0)
        return FLength;
    // A new plan: as long as its music, when that is known.
    if (btnOK->text() != QStringLiteral("添加"))
        return 0;
    const QString music = TrimInput(edtMusicUrl->text());
    if (music.isEmpty())
        return 0;
    const std::optional<qint64> ms = MusicLengths()->Length(music);
    return ms && *ms > 0 ? int((*ms + 999) / 1000) : 0;
}

// Any parsable begin marks FBeginSet, which lets later end edits record a length. The end moves
// only when the sum stays at or below 86399: with begin 31500 and a kept length 180, the end
// becomes 31680. Otherwise the end stays where it is and ComputePlanLong reports the pair.
void TfrmEditMaster::edtBeginTimeChange()
{
    const std::optional<int> b = edtBeginTime->Seconds();
    if (b) {
        FBeginSet = true;
        const int length = KeptLength();
        if (length > 0 && *b + length <= 86399)
            edtEndTime->SetSeconds(*b + length);
    }
    ComputePlanLong();
}

// A span is recorded only after a begin has been set and when the end lies after it. Begin 31500
// and end 33300 keep 1800 s, so the next begin edit carries that span; an end at or before the
// begin leaves FLength unchanged.
void TfrmEditMaster::edtEndTimeChange()
{
    const std::optional<int> b = edtBeginTime->Seconds();
    const std::optional<int> e = edtEndTime->Seconds();
    if (FBeginSet && b && e && *e > *b)
        FLength = *e - *b;
    ComputePlanLong();
}

// Works only for a new plan with no kept length and a non-empty music field. The callback may come
// later from a worker, so it holds the dialog through QPointer.
void TfrmEditMaster::MusicMayBeKnown()
{
    if (FLength > 0 || btnOK->text() != QStringLiteral("添加"))
        return;
    const QString music = TrimInput(edtMusicUrl->text());
    if (music.isEmpty())
        return;
    QPointer<TfrmEditMaster> self(this);
    // Known at once, or when a worker has opened the file.
    MusicLengths()->Probe(music, [self, music](const TMusicProbe& p) {
        // The answer is dropped if the dialog is gone, the length is unknown, a length was chosen
        // meanwhile, or the field now names a different file.
        if (!self || p.LengthMs <= 0 || self->FLength > 0 || TrimInput(self->edtMusicUrl->text()) != music)
            return;
        const std::optional<int> b = self->edtBeginTime->Seconds();
        const std::optional<int> e = self->edtEndTime->Seconds();
        // Only an end that does not follow from a begin yet is moved.
        if (self->FBeginSet && b && (!e || *e <= *b)) {
            // Rounded up to whole seconds in the same way as KeptLength.
            const int length = int((p.LengthMs + 999) / 1000);
            if (*b + length <= 86399) {
                self->edtEndTime->SetSeconds(*b + length);
                self->ComputePlanLong();
            }
        }
    });
}

// Also refreshes FBeginTime and FEndTime from the fields. The label shows the first problem found,
// or the span, for example begin 31500 and end 33300 pass 1 800 000 ms to MillisecondToHHMMSS.
void TfrmEditMaster::ComputePlanLong()
{
    FBeginTime = BeginText();
    FEndTime = EndText();
    const std::optional<int> b = edtBeginTime->Seconds();
    const std::optional<int> e = edtEndTime->Seconds();
    if (!b)
        lblPlanLong->setText(QStringLiteral("持续时长:【开始时间】不是时间"));
    else if (!e)
        lblPlanLong->setText(QStringLiteral("持续时长:【结束时间】不是时间"));
    else if (*e > *b)
        lblPlanLong->setText(QStringLiteral("持续时长: ") + MillisecondToHHMMSS(qint64(*e - *b) * 1000));
    else
        lblPlanLong->setText(QStringLiteral("持续时长:【结束时间】必须大于【开始时间】！"));
}

// Checks in the order music, begin, end, time range, then limit range, and stops at the first
// message, which goes to lblMsg. An unchecked limit stores PlanWords::NoLimit in both dates;
// ShowLoadedShared reads that value back as unchecked.
bool TfrmEditMaster::GetContentMaster()
{
    FMusicUrl = TrimInput(edtMusicUrl->text());
    if (const QString m = PlanRules::MusicUrl(FMusicUrl); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        edtMusicUrl->setFocus();
        return false;
    }
    if (!GatherTime(edtBeginTime, QStringLiteral("开始时间"), FBeginTime) ||
        !GatherTime(edtEndTime, QStringLiteral("结束时间"), FEndTime))
        return false;
    if (const QString m = PlanRules::TimeRange(FBeginTime, FEndTime); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        return false;
    }
    if (chkLimitDate->isChecked()) {
        if (const QString m = PlanRules::LimitRange(deLimitBeginDate->date(), deLimitEndDate->date()); !m.isEmpty()) {
            lblMsg->setText(QStringLiteral("提示: ") + m);
            return false;
        }
        FLimitBeginDate = deLimitBeginDate->date().toString(TimeFormats::Date);
        FLimitEndDate = deLimitEndDate->date().toString(TimeFormats::Date);
    } else {
        FLimitBeginDate = PlanWords::NoLimit;
        FLimitEndDate = PlanWords::NoLimit;
    }
    return true;
}

bool TfrmEditMaster::IsExists(const QString& APlanType, const QString& APlanName)
{
    return PlanNameTaken(FDb, APlanType, APlanName);
}

// The name is checked against the database before inserting. The nine placeholders are bound in
// column order, and Status is set to PlanWords::Enabled for every new row. A successful insert
// reloads the list of that plan type through FEngine.
bool TfrmEditMaster::AddPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
    const TSqlReset reset{FSQL};
    if (IsExists(APlanType, FPlanName)) {
        lblMsg->setText(QStringLiteral("提示: ") + PlanRules::PlanExists(FPlanName));
        return false;
    }
    FSQL << QStringLiteral(" insert into tb_Plan ") << QStringLiteral("(PlanType,        ")
         << QStringLiteral(" Status,          ") << QStringLiteral(" PlanName,        ")
         << QStringLiteral(" PlayDate,        ") << QStringLiteral(" BeginTime,       ")
         << QStringLiteral(" EndTime,         ") << QStringLiteral(" MusicUrl,        ")
         << QStringLiteral(" LimitBeginDate,  ") << QStringLiteral(" LimitEndDate     ")
         << QStringLiteral(" ) values (       ") << QStringLiteral("?,") << QStringLiteral("?,")
         << QStringLiteral("?,") << QStringLiteral("?,") << QStringLiteral("?,") << QStringLiteral("?,")
         << QStringLiteral("?,") << QStringLiteral("?,") << QStringLiteral("?)");
    const bool ok = FDb.InsertData(JoinSql(FSQL), {APlanType, PlanWords::Enabled, FPlanName, FPlayDate,
                                                   FBeginTime, FEndTime, FMusicUrl, FLimitBeginDate,
                                                   FLimitEndDate});
    FSQL.clear();
    if (!ok) {
        lblMsg->setText(QStringLiteral("提示: 添加失败！"));
        return false;
    }
    lblMsg->setText(QStringLiteral("提示: 添加成功！"));
    FEngine.GetPlanList(AFVST, APlanType);
    return true;
}

// Rewrites the name, dates, times, music and limits of the row with ID AID; PlanType and Status
// are not touched. Results are told through FBoxes rather than lblMsg, since the dialog closes
// after a success.
bool TfrmEditMaster::EditPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AID)
{
    const TSqlReset reset{FSQL};
    FSQL << QStringLiteral(" update tb_Plan set ") << QStringLiteral("  PlanName =?")
         << QStringLiteral(" ,PlayDate =?") << QStringLiteral(" ,BeginTime =?") << QStringLiteral(" ,EndTime =?")
         << QStringLiteral(" ,MusicUrl =?") << QStringLiteral(" ,LimitBeginDate =?")
         << QStringLiteral(" ,LimitEndDate=?") << QStringLiteral(" where ID=?");
    // The undo snapshot is taken before the update so that it holds the old row; kept is false
    // when there is no FUndo or it declined.
    const bool kept = FUndo && FUndo->BeforeEdit(APlanType, AID, QStringLiteral("修改“%1”").arg(FPlanName));
    const bool ok = FDb.UpdateData(JoinSql(FSQL), {FPlanName, FPlayDate, FBeginTime, FEndTime, FMusicUrl,
                                                   FLimitBeginDate, FLimitEndDate, IdParameter(AID)});
    FSQL.clear();
    // A failed update leaves nothing to undo, so the snapshot just taken is dropped.
    if (!ok && kept)
        FUndo->Forget();
    if (!ok) {
        FBoxes.Information(QStringLiteral("修改失败！"));
        // The plan is gone (deleted while this dialog was open): show the list as it is.
        if (FDb.LastChangedRows() == 0)
            FEngine.GetPlanList(AFVST, APlanType);
        return false;
    }
    FBoxes.Information(QStringLiteral("修改成功！"));
    FEngine.GetPlanList(AFVST, APlanType);
    return true;
}

void TfrmEditMaster::btnSelectFileClick()
{
    const QString file = FSelectFile ? FSelectFile(MusicFileFilter()) : QString();
    if (!file.isEmpty())
        edtMusicUrl->setText(file);
}

void TfrmEditMaster::chkLimitDateClick()
{
    const bool on = chkLimitDate->isChecked();
    deLimitBeginDate->setEnabled(on);
    deLimitEndDate->setEnabled(on);
}

// URLs are taken in order, and each accepted one overwrites the field, so the last one wins. The
// first URL that is not a local music file stops the loop with a message, and the paths already
// set stay in the field.
void TfrmEditMaster::DragFiles(const QList<QUrl>& urls)
{
    lblMsg->setText(QString());
    for (const QUrl& url : urls) {
        // Only a file on this machine can be played; anything else counts as
        // a name that is no music.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (path.isEmpty() || !IsMusicFileName(path)) {
            lblMsg->setText(QStringLiteral("提示: 只能选择音乐文件（mp3、wav、flac、ogg、opus、m4a、aac、wma）！"));
            return;
        }
        edtMusicUrl->setText(path);
    }
}

// Lets plain file names use the same checks as dropped URLs.
void TfrmEditMaster::DragFiles(const QStringList& fileNames)
{
    QList<QUrl> urls;
    urls.reserve(fileNames.size());
    for (const QString& n : fileNames)
        urls << QUrl::fromLocalFile(n);
    DragFiles(urls);
}

// Only starts the message countdown; saving goes through ConfirmPlan.
void TfrmEditMaster::btnOKClick()
{
    // A press while the countdown runs keeps its count and phase.
    if (!tmrAutoCleanMsg->isActive())
        tmrAutoCleanMsg->start();
}

void TfrmEditMaster::btnCancelClick() { close(); }

// With the count at 5, the fifth tick turns the message black, empties it to "提示: ", stops the
// timer and restores the count for the next start.
void TfrmEditMaster::tmrAutoCleanMsgTimer()
{
    --FAutoCleanCount;
    if (FAutoCleanCount <= 0) {
        lblMsg->setStyleSheet(QStringLiteral("color: black;"));
        lblMsg->setText(QStringLiteral("提示: "));
        tmrAutoCleanMsg->stop();
        FAutoCleanCount = 5;
    }
}

// Puts the name row at row 0 of the time grid and remembers the field as FNameField, which
// CleanContent and showEvent focus.
QLineEdit* TfrmEditMaster::CreatePlanNameRow()
{
    auto* edit = new QLineEdit(gbTime);
    edit->setAccessibleName(QStringLiteral("计划名称"));
    auto* label = new QLabel(QStringLiteral("计划名称(&N):"), gbTime);
    label->setBuddy(edit);
    FTimeLayout->addWidget(label, 0, 0);
    FTimeLayout->addWidget(edit, 0, 1);
    FNameField = edit;
    return edit;
}

// Trims the text into FPlanName and refuses it with PlanRules' message, putting the focus back on
// the field.
bool TfrmEditMaster::GatherPlanName(QLineEdit* edit)
{
    FPlanName = TrimInput(edit->text());
    if (const QString m = PlanRules::PlanName(FPlanName); !m.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + m);
        edit->setFocus();
        return false;
    }
    return true;
}

// Grid columns: 1 ID, 3 status, 4 name, 5 play date, 6 begin, 7 end, 8 music, 9 and 10 the limit
// dates; SaveWarnings fills a row with the same indices. Column 2 is not read here.
void TfrmEditMaster::LoadPlanFields(PGridData AData, bool withLimits)
{
    const auto& v = AData->value;
    FID = v[1];
    FStatus = v[3];
    FPlanName = v[4];
    FPlayDate = v[5];
    FBeginTime = v[6];
    FEndTime = v[7];
    FMusicUrl = v[8];
    if (withLimits) {
        FLimitBeginDate = v[9];
        FLimitEndDate = v[10];
    }
}

// Sets FBeginSet and takes FLength from the stored span, so a stored 600 s span is kept when the
// begin is edited.
void TfrmEditMaster::ShowLoadedShared(bool withLimits)
{
    edtMusicUrl->setText(FMusicUrl);
    const std::optional<int> b = TypedTime::Parse(FBeginTime);
    const std::optional<int> e = TypedTime::Parse(FEndTime);
    // A stored text that is no time is shown as it is, for the user to mend.
    if (b)
        edtBeginTime->SetSeconds(*b);
    else
        edtBeginTime->setText(FBeginTime);
    if (e)
        edtEndTime->SetSeconds(*e);
    else
        edtEndTime->setText(FEndTime);
    FBeginSet = true;
    FLength = b && e && *e > *b ? *e - *b : 0;
    ComputePlanLong();
    // The limit check is reset first, so a plan loaded without limits shows it unchecked; if this
    // changes the box, its toggled signal disables the dates.
    chkLimitDate->setChecked(false);
    if (withLimits && FLimitBeginDate != PlanWords::NoLimit) {
        chkLimitDate->setChecked(true);
        // DateFromText throws when a stored limit cannot be read, which leaves the box checked
        // with the old dates.
        deLimitBeginDate->setDate(DateFromText(FLimitBeginDate));
        deLimitEndDate->setDate(DateFromText(FLimitEndDate));
    }
}

void TfrmEditMaster::InitData(PGridData AData)
{
    LoadPlanFields(AData, true);
    ShowLoadedShared(true);
}

// A function-local static: a check set here is copied by every dialog constructed afterwards, not
// by those that already exist.
TfrmEditMaster::TMusicCheck& TfrmEditMaster::DefaultMusicCheck()
{
    static TMusicCheck check;
    return check;
}

// An external FMusic is used when set. Otherwise the dialog creates its own on first use and owns
// it through FOwnMusic, so it is freed with the dialog.
TMusicLengths* TfrmEditMaster::MusicLengths()
{
    if (FMusic)
        return FMusic;
    if (!FOwnMusic)
        FOwnMusic = std::make_unique<TMusicLengths>();
    return FOwnMusic.get();
}

// Only focuses the name field and selects its text, so the next name typed replaces it; it does
// nothing without a name row.
void TfrmEditMaster::CleanContent()
{
    if (!FNameField)
        return;
    FNameField->setFocus(Qt::OtherFocusReason);
    FNameField->selectAll();
}

// The caption, ID, type and gathered fields are joined with character 0x1f. Two presses compare
// equal only when every one of these is the same, and FArmed and the delayed callbacks rely on
// that comparison.
QString TfrmEditMaster::Signature(const QString& APlanType) const
{
    return QStringList{btnOK->text(), FID,        APlanType,  FPlanName,       FPlayDate,
                       FBeginTime,    FEndTime,   FMusicUrl,  FLimitBeginDate, FLimitEndDate}
        .join(QChar(0x1f));
}

// A new plan is weighed with an empty ID and the Enabled status; a change keeps its ID and status,
// falling back to Enabled when the status is empty.
QStringList TfrmEditMaster::WarningsFor(const QString& APlanType, const TMusicProbe& music, bool& silent)
{
    const bool adding = btnOK->text() == QStringLiteral("添加");
    TPlanRecord plan{adding ? QString() : FID,
                     APlanType,
                     adding || FStatus.isEmpty() ? PlanWords::Enabled : FStatus,
                     FPlanName,
                     FPlayDate,
                     FBeginTime,
                     FEndTime,
                     FMusicUrl,
                     FLimitBeginDate,
                     FLimitEndDate};
    return SaveWarnings(FEngine, *MusicLengths(), FClock.Now(), KindIndex(), plan, music, silent);
}

// Starts with a music message (missing, or not decodable) and then a past start for a once plan.
// It then adds the first collision found over 366 days from today against the once, day, week and
// month lists, leaving out the holidays' no-play days. silent is set only when that collision's
// EndPassed holds.
QStringList TfrmEditMaster::SaveWarnings(TScheduleEngine& engine, TMusicLengths& lengths, const QDateTime& now,
                                         int kind, const TPlanRecord& plan, const TMusicProbe& music, bool& silent)
{
    silent = false;
    QStringList w;
    if (!music.Exists) {
        w << QStringLiteral("音乐文件不存在");
    } else if (!music.Decodes) {
        // The reason after the file name the decoder's message repeats.
        const QString reason = music.Error.section(QStringLiteral("："), -1);
        w << QStringLiteral("音乐文件无法播放（%1）").arg(reason);
    }
    if (plan.PlanType == PlanWords::Once) {
        const QDateTime at = QDateTime::fromString(plan.PlayDate + u' ' + plan.BeginTime, TimeFormats::DateTime);
        // Now is cut to whole seconds, so a once plan set for the current second is not reported
        // as past.
        if (at.isValid() && at < QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())))
            w << QStringLiteral("播放时间 %1 已过，这个计划不会播放").arg(at.toString(TimeFormats::DateTime));
    }
    // The plan as it would be stored, among the plans of the lists.
    TGridData row;
    row.value[1] = plan.ID;
    row.value[2] = plan.PlanType;
    row.value[3] = plan.ID.isEmpty() || plan.Status.isEmpty() ? PlanWords::Enabled : plan.Status;
    row.value[4] = plan.PlanName;
    row.value[5] = plan.PlayDate;
    row.value[6] = plan.BeginTime;
    row.value[7] = plan.EndTime;
    row.value[8] = plan.MusicUrl;
    row.value[9] = plan.LimitBeginDate;
    row.value[10] = plan.LimitEndDate;
    const auto hit = FirstCollision(row, kind,
                                    {engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(), engine.Lists().Month()},
                                    NoPlayDaysOf(*engine.Lists().Holiday()), now.date().toJulianDay(), 366,
                                    [&lengths](const QString& p) { return lengths.Length(p); });
    if (hit) {
        // The words of the time table and of "下次播放" for that day.
        const QString day = QDate::fromJulianDay(hit->Day).toString(TimeFormats::Date);
        w << (hit->PlanWaits ? QStringLiteral("时间重叠：%1 起，本计划%2").arg(day, hit->Verdict())
                             : QStringLiteral("时间重叠：%1 起，“%2”%3").arg(day, hit->Waiting, hit->Verdict()));
        silent = hit->EndPassed;
    }
    return w;
}

// Every press raises FConfirmTicket, and the decide callback checks the ticket and the signature
// again before acting. A failed gather clears FArmed, so a warning must be shown again after new
// input.
void TfrmEditMaster::ConfirmPlan(const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
    lblMsg->setStyleSheet(QStringLiteral("color: black;"));
    FWarnings.clear();
    if (!GetContent() || !GetContentMaster()) {
        FArmed.clear();
        return;
    }
    const QString signature = Signature(APlanType);
    const quint64 ticket = ++FConfirmTicket;
    QPointer<TfrmEditMaster> self(this);
    auto decide = [self, APlanType, AFVST, signature, ticket](const TMusicProbe& music) {
        // A later press, or inputs changed while the file was looked at: that press decides.
        if (!self || ticket != self->FConfirmTicket || signature != self->Signature(APlanType))
            return;
        RunGuarded(self->FBoxes, [&] {
            // A name that is taken is refused before anything is weighed.
            if (self->btnOK->text() == QStringLiteral("添加") && self->IsExists(APlanType, self->FPlanName)) {
                self->FArmed.clear();
                self->lblMsg->setText(QStringLiteral("提示: ") + PlanRules::PlanExists(self->FPlanName));
                return;
            }
            bool silent = false;
            const QStringList warnings = self->WarningsFor(APlanType, music, silent);
            if (silent && self->FArmed != signature) {
                // A bell that would not sound is saved only on a yes.
                self->AskToSave(APlanType, AFVST, signature, warnings);
                return;
            }
            if (!warnings.isEmpty() && self->FArmed != signature) {
                // Arming with the signature makes the next press with unchanged input skip this
                // branch and save.
                self->FArmed = signature;
                self->FWarnings = warnings;
                // Kept until the next press: the user reads it before deciding.
                self->tmrAutoCleanMsg->stop();
                self->FAutoCleanCount = 5;
                self->lblMsg->setStyleSheet(QStringLiteral("color: #c00000;"));
                self->lblMsg->setText(QStringLiteral("提示: ") + warnings.join(QStringLiteral("；")) +
                                      QStringLiteral("。再按【%1】仍然保存。").arg(self->btnOK->text()));
                return;
            }
            self->FArmed.clear();
            self->SavePlan(APlanType, AFVST);
        });
    };
    // The check is copied, so this press uses the one set at the moment of pressing; when it is
    // empty, the file is probed on a worker.
    TMusicCheck check = FCheckMusic;
    if (check) {
        check(FMusicUrl, decide);
        return;
    }
    // Looked at on a worker; the press finishes when it is known.
    lblMsg->setText(QStringLiteral("提示: 正在检查音乐文件…"));
    MusicLengths()->Probe(FMusicUrl, decide);
}

// FAsking blocks a second question while one is open. The hides count is taken now, so an answer
// given after the dialog was hidden, or after the inputs changed, saves nothing. FArmed is not set
// here, so a refused save asks again on the next press.
void TfrmEditMaster::AskToSave(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& signature,
                               const QStringList& warnings)
{
    if (FAsking)
        return;
    FAsking = true;
    FWarnings = warnings;
    tmrAutoCleanMsg->stop();
    FAutoCleanCount = 5;
    lblMsg->setStyleSheet(QStringLiteral("color: #c00000;"));
    lblMsg->setText(QStringLiteral("提示: ") + warnings.join(QStringLiteral("；")) + QStringLiteral("。"));
    const quint64 hides = FHides;
    QPointer<TfrmEditMaster> self(this);
    FBoxes.QuestionAsync(
        QStringLiteral("“%1”：%2。\r\r选择【是】仍然保存，选择【否】回去修改。")
            .arg(FPlanName, warnings.join(QStringLiteral("；"))),
        [self, APlanType, AFVST, signature, hides](bool yes) {
            if (!self)
                return;
            self->FAsking = false;
            // Closed or changed meanwhile: nothing is saved.
            if (!yes || hides != self->FHides || signature != self->Signature(APlanType))
                return;
            RunGuarded(self->FBoxes, [&] { self->SavePlan(APlanType, AFVST); });
        });
}

// In add mode a successful insert keeps the dialog open and puts the focus on the name for the
// next plan. In change mode the dialog closes only when the update succeeded, after
// ClearAfterChange if FCleanAfterChange is set.
void TfrmEditMaster::SavePlan(const QString& APlanType, TVirtualTreeAdapter* AFVST)
{
    // What the warning said is settled: the outcome is told in black.
    lblMsg->setStyleSheet(QStringLiteral("color: black;"));
    // The length of the plan saved is what the next one keeps.
    const std::optional<int> b = edtBeginTime->Seconds();
    const std::optional<int> e = edtEndTime->Seconds();
    // FLength is updated only when the two times form a valid span.
    if (b && e && *e > *b)
        FLength = *e - *b;
    if (btnOK->text() == QStringLiteral("添加")) {
        if (AddPlan(APlanType, AFVST))
            CleanContent();
        return;
    }
    if (!EditPlan(APlanType, AFVST, FID))
        return;
    if (FCleanAfterChange)
        ClearAfterChange();
    close();
}

// Only the widgets that exist at this moment get the filter; controls created later are not
// watched.
void TfrmEditMaster::WatchChildren()
{
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

void TfrmEditMaster::showEvent(QShowEvent* event)
{
    // Every control is in place by the first showing; watching them lets the
    // dialog see Esc and file drops before the controls do.
    if (!FWatching) {
        FWatching = true;
        WatchChildren();
        SetTabOrderByLayout(this);
    }
    // Each opening starts afresh: no message left from the last one, and the
    // name, typed first, goes into the name field.
    if (!event->spontaneous()) {
        // Spontaneous shows, such as a restore from the window system, skip this reset, so a
        // pending warning or countdown survives them.
        tmrAutoCleanMsg->stop();
        FAutoCleanCount = 5;
        lblMsg->setStyleSheet(QStringLiteral("color: black;"));
        lblMsg->setText(QStringLiteral("提示:-"));
        FArmed.clear();
        if (FNameField)
            FNameField->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void TfrmEditMaster::hideEvent(QHideEvent* event)
{
    // Closed while the music file was still being looked at: that press
    // saves nothing.
    ++FConfirmTicket;
    // A raised FHides makes any open AskToSave answer stale.
    ++FHides;
    QDialog::hideEvent(event);
}

bool TfrmEditMaster::eventFilter(QObject* watched, QEvent* event)
{
    // Only widgets whose window is this dialog are handled; events of other widgets pass to
    // QDialog unchanged.
    auto* w = qobject_cast<QWidget*>(watched);
    // Popups (lists, calendars) handle their own keys.
    if (w && w->window() == this) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                close();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // DragEnter is handled through the DragMove type, which the enter event derives from.
            // Accepting here lets a drop land on any control, including the line edits.
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (e->mimeData()->hasUrls()) {
                e->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (e->mimeData()->hasUrls()) {
                // A drop on a control is routed to the dialog's own handler, so it fills the music
                // field rather than the control's text.
                dropEvent(e);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmEditMaster::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the dialog through close() instead of being passed on to QDialog.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmEditMaster::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags carrying URLs are accepted, so a drop reaches dropEvent only with them.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmEditMaster::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmEditMaster::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    // DragFiles decides for each URL whether it is a local music file.
    DragFiles(event->mimeData()->urls());
}
