/*
 * Runs the start of a run and of each day. Begin builds the start sequence and passes on its
 * Waiting signal, and the first Ready or Failed runs StartOfDay once, guarded by FStartDone. After
 * that, DateSeen runs StartOfDay again whenever the date differs from FBackupDay. The backup
 * service exists only when the database is loaded, and it reports each daily result to
 * DailyBackupDone. That method either offers the newest good copy for a damaged file or reports a
 * failed copy. A yes to the offer goes to RestoreBackup, which on success either restarts an
 * unfinished start sequence or emits ReloadNeeded, and then emits Restored.
 */
#include "forms/MainStart.h"

#include <QFileInfo>
#include <QPointer>

#include "engine/Clock.h"
#include "engine/DatabaseBackup.h"
#include "engine/StartSequence.h"
#include "helpers/AppSettings.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

TMainStart::TMainStart(TScheduleEngine& engine, TDbWriter& writer, TSqliteHelper& db, TMessageBoxes& boxes,
                       TClock& clock, QString programFolder, QObject* parent)
    : QObject(parent),
      FEngine(engine),
      FWriter(writer),
      FDb(db),
      FBoxes(boxes),
      FClock(clock),
      FProgramFolder(std::move(programFolder))
{
    // Without a loaded database FBackup stays null, so StartOfDay and RestoreBackup leave copies
    // alone.
    if (FDb.IsLoaded()) {
        FBackup = std::make_unique<TBackupService>(FDb.Files(), FProgramFolder);
        FBackup->SetKeep(BackupKeepCount(FProgramFolder));
        connect(FBackup.get(), &TBackupService::DailyDone, this, &TMainStart::DailyBackupDone);
    }
}

// Defined here so the unique_ptr members can destroy types the header only forward-declares.
TMainStart::~TMainStart() = default;

// False until Begin has made the sequence; after that it is whatever the sequence reports.
bool TMainStart::Done() const { return FStart && FStart->Done(); }

void TMainStart::Begin()
{
    // Calling Begin again replaces the sequence, but FStartDone stays set, so StartOfDay is not
    // run a second time from here.
    FStart = std::make_unique<TStartSequence>(FEngine, FWriter);
    connect(FStart.get(), &TStartSequence::Waiting, this, &TMainStart::Waiting);
    connect(FStart.get(), &TStartSequence::Failed, this, [this](const QString& error) {
        FBoxes.StandardError(error);
        // A damaged file is found by the day's check, which offers a copy.
        if (!FStartDone) {
            FStartDone = true;
            StartOfDay();
        }
    });
    connect(FStart.get(), &TStartSequence::Ready, this, [this] {
        // Ready is emitted before the day's copy is started, so the window goes on first.
        emit Ready();
        if (!FStartDone) {
            FStartDone = true;
            StartOfDay();
        }
    });
    FStart->Start();
}

void TMainStart::DateSeen(const QDate& today)
{
    // The day's copy of the database, also when the program runs through midnight.
    if (FStartDone && today != FBackupDay)
        StartOfDay();
}

void TMainStart::StartOfDay()
{
    // The date comes from the clock, not from DateSeen's argument, and it is the value DateSeen
    // compares with next time.
    FBackupDay = FClock.Now().date();
    if (FBackup)
        FBackup->StartOfDay(FBackupDay);
}

void TMainStart::DailyBackupDone(const DatabaseBackup::TDailyResult& r)
{
    // A file the engine calls damaged: the newest good copy is offered,
    // without holding the window up for the answer. A busy or unreadable
    // file is healthy: no copy may take its place.
    if (!r.Current.Good() && r.Current.Damaged) {
        // With no good copy known, a damaged file gets neither a question nor an error box.
        if (!r.NewestGood)
            return;
        const TBackupInfo b = *r.NewestGood;
        const QString question = QStringLiteral("数据文件已损坏，无法读取。\r\r是否用最新的完好备份恢复：%1（%2，%3 个计划）？\r\r"
                                                "恢复前，当前的数据文件会先另存一份。")
                                     .arg(b.FileName, b.Date.toString(TimeFormats::Date))
                                     .arg(b.Check.Plans);
        const QString details = QStringLiteral("数据文件：%1\r检查结果：%2\r备份：%3\r当前的数据文件另存到：%4")
                                    .arg(FDb.GetDatabasePath(DataDbFile), r.Current.Problem, b.Path,
                                         DatabaseBackup::Folder(FProgramFolder));
        // The answer comes later, so the callback holds a guarded pointer and drops the answer if
        // this object is gone by then.
        QPointer<TMainStart> self(this);
        FBoxes.QuestionWithDetailsAsync(question, details, [self, path = b.Path](bool yes) {
            if (self && yes)
                self->RestoreBackup(path);
        });
        return;
    }
    // Reached for a good or merely unreadable file; a box appears only when the copy reported an
    // error.
    if (!r.Error.isEmpty())
        FBoxes.Error(QStringLiteral("今天的数据备份没有完成：%1\r\r计划照常播放，明天再试。").arg(r.Error));
}

void TMainStart::RestoreBackup(const QString& path)
{
    if (!FBackup)
        return;
    QPointer<TMainStart> self(this);
    // The callback tests self first, since this object may be destroyed before the restore
    // finishes.
    FBackup->Restore(path, FClock.Now(), [self, path](const DatabaseBackup::TRestoreResult& r) {
        if (!self)
            return;
        if (!r.Error.isEmpty()) {
            self->FBoxes.Error(QStringLiteral("恢复失败：%1").arg(r.Error));
            return;
        }
        // A start that could not read the file goes on with the restored one.
        if (self->FStart && !self->FStart->Done())
            RunGuarded(self->FBoxes, [&] { self->FStart->Start(); });
        else
            emit self->ReloadNeeded();
        // The message names only the file part of the copy's path.
        QString text = QStringLiteral("已从备份 %1 恢复。").arg(QFileInfo(path).fileName());
        if (!r.SavedAs.isEmpty())
            text += QStringLiteral("\r\r恢复前的数据文件已另存为 %1。").arg(r.SavedAs);
        self->FBoxes.Information(text);
        emit self->Restored();
    });
}
