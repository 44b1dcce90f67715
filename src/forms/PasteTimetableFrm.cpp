/*
 * A dialog that turns a pasted timetable into plans of one kind. Changes to the text, kind, days,
 * date or music call Changed, which marks the preview dirty and restarts a single-shot timer. The
 * timer's timeout runs Rebuild. Rebuild parses the lines, names them, checks each name against the
 * kind's list and the other lines, and checks the 24:00 limit. It then tests each good row for
 * collisions with the existing plans and the other new rows, and ShowRows fills the table. Confirm
 * takes Rows (rebuilding if still dirty), checks the music and week days, and asks about rows that
 * would never sound. Add then inserts the good rows in one transaction and reloads the kind's
 * list.
 */
#include "forms/PasteTimetableFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <array>

#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "audio/MusicProbe.h"
#include "engine/PlanTransfer.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditMasterFrm.h"
#include "forms/OkCancelRow.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"
#include "model/TypedTime.h"

namespace {
// Indexed by Kind(): 0 once, 1 day, 2 week; this dialog makes no monthly plans.
const QString* const KindWords[] = {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week};

// "08:00", or "08:00:30" when the seconds count.
QString ShortTime(int s) { return TypedTime::Text(s).left(s % 60 ? 8 : 5); }

// Column order of the preview table; ColCount sizes both the header and each row's cells.
enum Column { ColLine, ColBegin, ColEnd, ColName, ColMusic, ColNote, ColCount };

// The lines of a pasted text can be many; the preview is read again this
// long after the last key, not at every one.
constexpr int RebuildDelayMs = 150;
}  // namespace

// FLengths may be null; no music length is then filled in, and collisions are looked for without a
// length lookup.
TfrmPasteTimetable::TfrmPasteTimetable(TScheduleEngine& engine, TSqliteHelper& db, TMessageBoxes& boxes,
                                       TClock& clock, TMusicLengths* lengths, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FEngine(engine),
      FDb(db),
      FBoxes(boxes),
      FClock(clock),
      FLengths(lengths)
{
    setWindowTitle(QStringLiteral("粘贴作息时间表"));
    auto* root = new QVBoxLayout(this);

    auto* hint = new QLabel(QStringLiteral("每行一个铃声：开始时间和名称，可带结束时间（如 08:00-08:45）或音乐文件。"
                                           "从表格、文档或文本文件复制后粘贴在这里（Ctrl+V）。"),
                            this);
    hint->setWordWrap(true);
    root->addWidget(hint);
    auto* textLabel = new QLabel(QStringLiteral("作息时间表(&T):"), this);
    edtText = new QPlainTextEdit(this);
    edtText->setTabChangesFocus(true);
    edtText->setPlaceholderText(QStringLiteral("08:00-08:45\t第一节\n08:55-09:40\t第二节\n…"));
    edtText->setAccessibleName(QStringLiteral("作息时间表"));
    textLabel->setBuddy(edtText);
    root->addWidget(textLabel);
    root->addWidget(edtText, 2);

    root->addWidget(new QLabel(QStringLiteral("预览（红色：会晚播或不会播放，或这一行不能添加）:"), this));
    tblPreview = new QTableWidget(0, ColCount, this);
    tblPreview->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("开始时间"), QStringLiteral("结束时间"),
                                           QStringLiteral("计划名称"), QStringLiteral("音乐文件"),
                                           QStringLiteral("提示")});
    tblPreview->verticalHeader()->hide();
    tblPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPreview->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPreview->setTabKeyNavigation(false);
    tblPreview->horizontalHeader()->setStretchLastSection(true);
    tblPreview->setColumnWidth(ColLine, 40);
    tblPreview->setColumnWidth(ColBegin, 80);
    tblPreview->setColumnWidth(ColEnd, 80);
    tblPreview->setColumnWidth(ColName, 150);
    tblPreview->setColumnWidth(ColMusic, 160);
    tblPreview->setAccessibleName(QStringLiteral("预览"));
    root->addWidget(tblPreview, 3);

    auto* grid = new QGridLayout;
    rbWeek = new QRadioButton(QStringLiteral("每周(&W)"), this);
    rbDay = new QRadioButton(QStringLiteral("每天(&Y)"), this);
    rbOnce = new QRadioButton(QStringLiteral("一次性(&O)"), this);
    // Weekly is the starting kind, with Monday to Friday ticked below.
    rbWeek->setChecked(true);
    auto* days = new QHBoxLayout;
    // Box i is day i from Monday to Sunday; PlayDate passes the boxes to PlanRules::WeekPlayDate
    // in this same order.
    static const QString dayChars = QStringLiteral("一二三四五六日");
    for (int i = 0; i < 7; ++i) {
        chkDays[i] = new QCheckBox(QStringLiteral("周") + dayChars[i], this);
        chkDays[i]->setChecked(i < 5);
        days->addWidget(chkDays[i]);
    }
    days->addStretch(1);
    deDate = CreateDateField(this);
    deDate->setDate(FClock.Now().date());
    deDate->setAccessibleName(QStringLiteral("播放日期"));
    grid->addWidget(new QLabel(QStringLiteral("计划类型:"), this), 0, 0);
    grid->addWidget(rbWeek, 0, 1);
    grid->addLayout(days, 0, 2);
    grid->addWidget(rbDay, 1, 1);
    auto* onceRow = new QHBoxLayout;
    onceRow->addWidget(deDate);
    onceRow->addStretch(1);
    grid->addWidget(rbOnce, 2, 1);
    grid->addLayout(onceRow, 2, 2);

    auto* musicLabel = new QLabel(QStringLiteral("音乐文件(&M):"), this);
    edtMusicUrl = new QLineEdit(this);
    edtMusicUrl->setAccessibleName(QStringLiteral("音乐文件"));
    edtMusicUrl->setPlaceholderText(QStringLiteral("没有写音乐文件的行都用这个文件"));
    musicLabel->setBuddy(edtMusicUrl);
    btnSelectFile = new QToolButton(this);
    btnSelectFile->setText(QStringLiteral("…"));
    btnSelectFile->setToolTip(QStringLiteral("选择音乐文件"));
    btnSelectFile->setAccessibleName(QStringLiteral("选择音乐文件"));
    auto* musicRow = new QHBoxLayout;
    musicRow->addWidget(edtMusicUrl, 1);
    musicRow->addWidget(btnSelectFile);
    grid->addWidget(musicLabel, 3, 0);
    grid->addLayout(musicRow, 3, 1, 1, 2);

    auto* lengthLabel = new QLabel(QStringLiteral("没有结束时间的播放(&L):"), this);
    spnLength = new QSpinBox(this);
    // At most 86399 s, one day less a second; a row whose begin plus this length ends past 86399
    // is still refused in Rebuild.
    spnLength->setRange(1, 86399);
    spnLength->setValue(60);
    spnLength->setSuffix(QStringLiteral(" 秒"));
    spnLength->setAccessibleName(QStringLiteral("没有结束时间的播放时长"));
    spnLength->setToolTip(QStringLiteral("音乐的长度知道时自动填入"));
    lengthLabel->setBuddy(spnLength);
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(spnLength);
    lengthRow->addStretch(1);
    grid->addWidget(lengthLabel, 4, 0);
    grid->addLayout(lengthRow, 4, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    root->addLayout(grid);

    lblMsg = new QLabel(QStringLiteral("提示:-"), this);
    lblMsg->setWordWrap(true);
    lblMsg->setAccessibleName(QStringLiteral("提示"));
    QFont mf = lblMsg->font();
    mf.setBold(true);
    lblMsg->setFont(mf);
    const TOkCancelRow bottom = MakeOkCancelRow(this, lblMsg, QStringLiteral("添加(&A)"));
    btnOK = bottom.Ok;
    btnCancel = bottom.Cancel;
    root->addLayout(bottom.Layout);
    resize(760, 600);

    // Single-shot: each Changed restarts it, so one Rebuild runs 150 ms after the last of a burst
    // of changes.
    FRebuild = new QTimer(this);
    FRebuild->setSingleShot(true);
    FRebuild->setInterval(RebuildDelayMs);
    connect(FRebuild, &QTimer::timeout, this, [this] { RunGuarded(FBoxes, [this] { Rebuild(); }); });
    // Kept as a replaceable function; an empty result leaves the music field as it is.
    FSelectFile = [this](const QString& filter) {
        return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    };

    connect(edtText, &QPlainTextEdit::textChanged, this, &TfrmPasteTimetable::Changed);
    // A toggle fires for the button turned off as well as the one turned on, so Changed may run
    // twice; the timer merges the calls. Only weekly enables the day boxes, and only once enables
    // the date.
    for (QRadioButton* r : {rbWeek, rbDay, rbOnce})
        connect(r, &QRadioButton::toggled, this, [this] {
            for (QCheckBox* c : chkDays)
                c->setEnabled(rbWeek->isChecked());
            deDate->setEnabled(rbOnce->isChecked());
            Changed();
        });
    for (QCheckBox* c : chkDays)
        connect(c, &QCheckBox::toggled, this, &TfrmPasteTimetable::Changed);
    connect(deDate, &QDateEdit::dateChanged, this, &TfrmPasteTimetable::Changed);
    connect(edtMusicUrl, &QLineEdit::textChanged, this, &TfrmPasteTimetable::MusicChanged);
    // Set by the program only with its signals blocked: a change is the user's.
    connect(spnLength, &QSpinBox::valueChanged, this, [this] {
        // Once this is set, TakeMusicLength no longer overwrites the length.
        FLengthTouched = true;
        Changed();
    });
    connect(btnSelectFile, &QToolButton::clicked, this, [this] {
        const QString f = FSelectFile ? FSelectFile(TfrmEditMaster::MusicFileFilter()) : QString();
        if (!f.isEmpty())
            edtMusicUrl->setText(f);
    });
    // A music length learned later reaches TakeMusicLength through MusicChanged, which sets
    // FMusicDirty.
    if (FLengths)
        connect(FLengths, &TMusicLengths::Changed, this, &TfrmPasteTimetable::MusicChanged);
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { Confirm(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
    // Weekly was checked before the toggle handlers were connected, so the date field has to be
    // disabled by hand.
    deDate->setEnabled(false);
}

void TfrmPasteTimetable::Open(int kind)
{
    QRadioButton* kinds[] = {rbOnce, rbDay, rbWeek};
    // A kind outside 0..2 falls back to weekly.
    kinds[kind >= 0 && kind <= 2 ? kind : 2]->setChecked(true);
    const QString clip = QApplication::clipboard()->text();
    // The clipboard replaces the text only if at least one of its lines parses with a begin time
    // and it differs from the text already there, so a clipboard without times keeps the earlier
    // text.
    bool hasTimes = false;
    for (const TTimetableLine& l : ParseTimetable(clip))
        hasTimes = hasTimes || l.Begin >= 0;
    if (hasTimes && clip != edtText->toPlainText())
        edtText->setPlainText(clip);
    lblMsg->setText(QStringLiteral("提示:-"));
    lblMsg->setStyleSheet(QString());
    show();
    raise();
    activateWindow();
    // With a timetable there, what is left to give is the music; Enter then adds.
    if (edtText->toPlainText().trimmed().isEmpty())
        edtText->setFocus(Qt::OtherFocusReason);
    else
        edtMusicUrl->setFocus(Qt::OtherFocusReason);
    // Called directly rather than through the timer, so the preview is current as the window
    // shows.
    Rebuild();
}

// 0 once, 1 day, 2 week: the order of KindWords and of Open's kinds.
int TfrmPasteTimetable::Kind() const { return rbOnce->isChecked() ? 0 : rbDay->isChecked() ? 1 : 2; }

void TfrmPasteTimetable::Changed()
{
    FDirty = true;
    FRebuild->start();
}

void TfrmPasteTimetable::MusicChanged()
{
    // Looked at once typing pauses (Rebuild), not at every key.
    FMusicDirty = true;
    Changed();
}

void TfrmPasteTimetable::TakeMusicLength()
{
    // The music's length stands for lines without an end time, until the
    // user sets one.
    FMusicDirty = false;
    // FMusicDirty is cleared even when no length is found, so the same music is not looked up
    // again until it or the lengths change.
    const QString music = TrimInput(edtMusicUrl->text());
    if (!FLengthTouched && FLengths && !music.isEmpty())
        if (const std::optional<qint64> ms = FLengths->Length(music); ms && *ms > 0) {
            const QSignalBlocker quiet(spnLength);
            // Rounds up to whole seconds and caps at the maximum: for example, 61500 ms gives 62
            // s. The blocker keeps this from setting FLengthTouched.
            spnLength->setValue(int(std::min<qint64>((*ms + 999) / 1000, spnLength->maximum())));
        }
}

int TfrmPasteTimetable::DefaultLength() const { return spnLength->value(); }

// Once gives the chosen date as text, day gives the every-day word, and week builds the value from
// the ticked boxes.
QString TfrmPasteTimetable::PlayDate() const
{
    switch (Kind()) {
    case 0:
        return deDate->date().toString(TimeFormats::Date);
    case 1:
        return PlanWords::EveryDay;
    default: {
        std::array<bool, 7> days{};
        for (int i = 0; i < 7; ++i)
            days[size_t(i)] = chkDays[i]->isChecked();
        return PlanRules::WeekPlayDate(days);
    }
    }
}

// Returns a preview that matches the inputs, rebuilding first if a change is still waiting on the
// timer.
const std::vector<TfrmPasteTimetable::TRow>& TfrmPasteTimetable::Rows()
{
    if (FDirty)
        Rebuild();
    return FRows;
}

void TfrmPasteTimetable::Rebuild()
{
    if (FMusicDirty)
        TakeMusicLength();
    // Clearing the flag and stopping the timer means a direct call from Open or Rows cancels the
    // pending timeout.
    FDirty = false;
    FRebuild->stop();
    FRows.clear();
    const int kind = Kind();
    const QString& kindWord = *KindWords[kind];
    const QString playDate = PlayDate();
    const QString music = TrimInput(edtMusicUrl->text());
    // The kind's plan list supplies the taken names and the row numbers the new plans would get.
    TVirtualTreeAdapter* list = FEngine.Lists().Plan(kindWord);

    // Names the kind's plans hold, and names more than one line gives.
    QSet<QString> taken;
    // Column 3 is the status and column 4 the name; rows with any other status do not make a name
    // taken.
    for (int r = 0; r < list->RowCount(); ++r) {
        const QString status = list->GetCell(3, r);
        if (status == PlanWords::Enabled || status == PlanWords::Disabled)
            taken.insert(list->GetCell(4, r));
    }
    const std::vector<TTimetableLine> lines = ParseTimetable(edtText->toPlainText());
    // Counts only lines without a parse error, under the name each would get, which is its begin
    // time when the line has no name.
    QHash<QString, int> uses;
    for (const TTimetableLine& l : lines)
        if (l.Error.isEmpty())
            ++uses[l.Name.isEmpty() ? ShortTime(l.Begin) : l.Name];

    QSet<QString> names;
    for (const TTimetableLine& l : lines) {
        TRow row;
        row.Line = l;
        row.Error = l.Error;
        // For example, two lines named 上课 at 08:00 and 08:55 become "上课 08:00" and "上课 08:55"; a
        // lone 上课 keeps its plain name.
        QString name = l.Name.isEmpty() ? ShortTime(l.Begin) : l.Name;
        // "上课" at every lesson: each is told apart by its time.
        if (uses.value(name) > 1)
            name += u' ' + ShortTime(l.Begin);
        row.Name = name;
        // A pasted file: URL becomes a local path, and a line without music takes the dialog's
        // music field.
        row.Music = l.Music.startsWith(QStringLiteral("file:")) ? QUrl(l.Music).toLocalFile() : l.Music;
        if (row.Music.isEmpty())
            row.Music = music;
        if (l.Error.isEmpty()) {
            // Without an end time the default length is added: begin 08:00 (28800 s) with 60 s
            // gives an end of 28860 s.
            row.End = l.End >= 0 ? l.End : l.Begin + DefaultLength();
            // Only the first problem is kept. The order is the name rules, then a plan of this
            // kind with that name, then an earlier line with that name, then an end past 86399.
            if (const QString m = PlanRules::PlanName(name); !m.isEmpty())
                row.Error = m;
            else if (taken.contains(name))
                row.Error = QStringLiteral("已有同名的%1计划").arg(kindWord);
            else if (names.contains(name))
                row.Error = QStringLiteral("与前面的行同名");
            else if (row.End > 86399)
                row.Error = QStringLiteral("结束时间超过 24:00");
            // Inserted even when this row got an error, so a later line with the same name is
            // refused as well.
            names.insert(name);
        }
        FRows.push_back(std::move(row));
    }

    // What the plans would come to among the plans there are and each other.
    std::vector<TGridData> made(FRows.size());
    std::vector<TPlanRef> refs = PlanRefs({FEngine.Lists().Once(), FEngine.Lists().Day(), FEngine.Lists().Week(), FEngine.Lists().Month()});
    // Refs before this index are the existing plans; the new rows follow in FRows order, and rows
    // with errors get no ref.
    const size_t existing = refs.size();
    for (size_t i = 0; i < FRows.size(); ++i) {
        const TRow& r = FRows[i];
        if (!r.Error.isEmpty())
            continue;
        TGridData& g = made[i];
        g.value[2] = kindWord;
        g.value[3] = PlanWords::Enabled;
        g.value[4] = r.Name;
        g.value[5] = playDate;
        g.value[6] = TypedTime::Text(r.Line.Begin);
        g.value[7] = TypedTime::Text(r.End);
        g.value[8] = r.Music;
        g.value[9] = PlanWords::NoLimit;
        g.value[10] = PlanWords::NoLimit;
        // A new row is given the list row it would take after the kind's existing rows, offset by
        // its index in FRows.
        refs.push_back({&g, kind, list->RowCount() + int(i)});
    }
    const TNoPlayDays noPlay = NoPlayDaysOf(*FEngine.Lists().Holiday());
    TMusicLengthOf lengthOf;
    if (FLengths)
        lengthOf = [this](const QString& path) { return FLengths->Length(path); };
    const qint64 today = FClock.Now().date().toJulianDay();
    // i walks the appended refs and k the matching FRows entry; k skips rows with errors because
    // those got no ref.
    for (size_t i = existing, k = 0; i < refs.size(); ++i) {
        while (!FRows[k].Error.isEmpty())
            ++k;
        TRow& r = FRows[k++];
        // Each new plan is tested against every other ref, existing and new, but not against
        // itself.
        std::vector<TPlanRef> others = refs;
        others.erase(others.begin() + qsizetype(i));
        // Passes a span of 366 days from today, the holiday no-play days, and the length lookup
        // (empty when FLengths is null).
        const std::optional<TCollision> c =
            FirstCollision(*refs[i].Row, kind, refs[i].ListRow, others, noPlay, today, 366, lengthOf);
        if (!c)
            continue;
        const QString day = QDate::fromJulianDay(c->Day).toString(TimeFormats::Date);
        // When the new plan is the one that waits, the note gives the day and the verdict;
        // otherwise it also names the other plan, c->Waiting.
        r.Verdict = c->PlanWaits ? QStringLiteral("%1 起%2").arg(day, c->Verdict())
                                 : QStringLiteral("%1 起“%2”%3").arg(day, c->Waiting, c->Verdict());
        // Rows marked silent are the ones Confirm asks about before adding.
        r.Silent = c->EndPassed;
    }
    ShowRows();
}

void TfrmPasteTimetable::ShowRows()
{
    // setItem replaces each cell's earlier item, so nothing from the previous build is left
    // behind.
    tblPreview->setRowCount(int(FRows.size()));
    int good = 0, bad = 0;
    for (int i = 0; i < int(FRows.size()); ++i) {
        const TRow& r = FRows[size_t(i)];
        const bool ok = r.Error.isEmpty();
        good += ok;
        bad += !ok;
        const QString cells[ColCount] = {
            QString::number(r.Line.LineNo),
            r.Line.Begin >= 0 ? TypedTime::Text(r.Line.Begin) : QString(),
            ok ? TypedTime::Text(r.End) : QString(),
            ok ? r.Name : r.Line.Text,
            ok ? r.Music : QString(),
            ok ? (r.Verdict.isEmpty() ? QStringLiteral("按时播放") : r.Verdict) : QStringLiteral("不添加：") + r.Error,
        };
        // A row with an error is red in every cell; a good row with a verdict is red only in the
        // note column.
        const bool red = !ok || !r.Verdict.isEmpty();
        for (int c = 0; c < ColCount; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (red && (c == ColNote || !ok))
                item->setForeground(QColor(200, 0, 0));
            item->setToolTip(cells[c]);
            tblPreview->setItem(i, c, item);
        }
    }
    // The button shows how many plans would be added, such as 添加 3 个计划.
    btnOK->setText(good > 0 ? QStringLiteral("添加 %1 个计划(&A)").arg(good) : QStringLiteral("添加(&A)"));
    if (FRows.empty())
        lblMsg->setText(QStringLiteral("提示: 请粘贴作息时间表"));
    else
        lblMsg->setText(bad ? QStringLiteral("提示: %1 行可以添加，%2 行不能添加（见预览）").arg(good).arg(bad)
                            : QStringLiteral("提示: %1 行可以添加").arg(good));
}

void TfrmPasteTimetable::Confirm()
{
    // While the question about silent rows is open, further clicks do nothing.
    if (FAsking)
        return;
    const std::vector<TRow>& rows = Rows();
    int good = 0;
    QStringList silent;
    bool needsMusic = false;
    for (const TRow& r : rows) {
        if (!r.Error.isEmpty())
            continue;
        ++good;
        // A good row lacks music when neither its own line nor the music field gives one.
        needsMusic = needsMusic || r.Music.isEmpty();
        if (r.Silent)
            silent << QStringLiteral("“%1”：%2").arg(r.Name, r.Verdict);
    }
    // The message turns red before the checks and is reset only once every check has passed.
    lblMsg->setStyleSheet(QStringLiteral("color: #c00000;"));
    if (good == 0) {
        lblMsg->setText(QStringLiteral("提示: 没有可以添加的行"));
        edtText->setFocus();
        return;
    }
    if (needsMusic) {
        lblMsg->setText(QStringLiteral("提示: 请输入播放内容！"));
        edtMusicUrl->setFocus();
        return;
    }
    for (const TRow& r : rows)
        if (r.Error.isEmpty())
            if (const QString m = PlanRules::MusicUrl(r.Music); !m.isEmpty()) {
                lblMsg->setText(QStringLiteral("提示: ") + m);
                edtMusicUrl->setFocus();
                return;
            }
    if (Kind() == 2)
        if (const QString m = PlanRules::WeekDays(PlayDate().mid(1)); !m.isEmpty()) {
            lblMsg->setText(QStringLiteral("提示: ") + m);
            chkDays[0]->setFocus();
            return;
        }
    lblMsg->setStyleSheet(QString());
    if (silent.isEmpty()) {
        Add();
        return;
    }
    // A bell that would never sound is not added without a word.
    FAsking = true;
    QPointer<TfrmPasteTimetable> self(this);
    FBoxes.QuestionAsync(QStringLiteral("以下计划不会播放：\r%1\r\r仍然添加全部 %2 个计划吗？")
                             .arg(silent.join(QStringLiteral("\r")))
                             .arg(good),
                         [self](bool yes) {
                             if (!self)
                                 return;
                             self->FAsking = false;
                             if (yes)
                                 RunGuarded(self->FBoxes, [&] { self->Add(); });
                         });
}

// Works from FRows as last built; Confirm has already brought them up to date through Rows.
void TfrmPasteTimetable::Add()
{
    const int kind = Kind();
    const QString& kindWord = *KindWords[kind];
    const QString playDate = PlayDate();
    const QString sql = JoinSql({QStringLiteral(" insert into tb_Plan "),
                                 QStringLiteral("(PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl, "
                                                "LimitBeginDate, LimitEndDate) "),
                                 QStringLiteral(" values (?,?,?,?,?,?,?,?,?)")});
    std::vector<TSqlStatement> inserts;
    QStringList skipped;
    for (const TRow& r : FRows) {
        if (!r.Error.isEmpty()) {
            skipped << QStringLiteral("第 %1 行：%2").arg(r.Line.LineNo).arg(r.Error);
            continue;
        }
        // The list may be behind the table (another program, an import).
        if (PlanNameTaken(FDb, kindWord, r.Name)) {
            skipped << QStringLiteral("第 %1 行：已有同名的%2计划").arg(r.Line.LineNo).arg(kindWord);
            continue;
        }
        inserts.push_back({sql, {kindWord, PlanWords::Enabled, r.Name, playDate, TypedTime::Text(r.Line.Begin),
                                 TypedTime::Text(r.End), r.Music, PlanWords::NoLimit, PlanWords::NoLimit}});
    }
    // All inserts are run as one transaction; on failure the dialog stays open with the message,
    // and nothing is reported as added.
    if (!inserts.empty() && !FDb.ExecuteInTransaction(inserts)) {
        lblMsg->setText(QStringLiteral("提示: 添加失败！"));
        return;
    }
    // The kind's list is reloaded only when something was inserted.
    if (!inserts.empty())
        FEngine.GetPlanList(FEngine.Lists().Plan(kindWord), kindWord);
    const int added = int(inserts.size());
    // The dialog hides even when every row was skipped, and then it reports 0 added.
    hide();
    QString text = QStringLiteral("已添加 %1 个%2计划。").arg(added).arg(kindWord);
    if (!skipped.isEmpty())
        text += QStringLiteral("\r\r以下 %1 行没有添加：\r%2").arg(skipped.size()).arg(skipped.join(QStringLiteral("\r")));
    FBoxes.Information(text);
    // Emitted with the kind and the count, including a count of 0.
    emit PlansAdded(kind, added);
}

void TfrmPasteTimetable::keyPressEvent(QKeyEvent* event)
{
    // Esc goes through close() instead of passing the key to QDialog.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
