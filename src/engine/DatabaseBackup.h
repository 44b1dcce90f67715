#pragma once
// Copies of the schedule database in Data/Backup: one a day (at the first
// start of the day and at midnight while running), the newest few kept, each
// checked after it is written; restoring one after the current file has been
// saved as a backup of its own; and, when Data.dll is found damaged, the
// newest good copy. The copying runs on a worker thread with connections of
// its own; the window is told when it is done.

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

#include "helpers/SqliteHelper.h"

struct TBackupInfo {
    QString Path;
    QString FileName;
    QDate Date;
    QTime Time;  // a copy saved before a restore; invalid for a daily one
    qint64 Size = 0;
    TSqliteFiles::TCheck Check;  // filled when the list was asked with checks
};

namespace DatabaseBackup {
// Copies kept when nothing else is set.
constexpr int DefaultKeep = 14;
// Data/Backup of a program folder, with a trailing separator.
QString Folder(const QString& programFolder);
// "Data-2019-04-02.dll"; a copy saved at a moment: "Data-2019-04-02-083015.dll".
QString DailyName(const QDate& day);
QString SavedName(const QDateTime& at);
// The day (and, for a saved copy, the moment) a copy's file name carries;
// false for any other name, or a day or moment that does not exist.
bool ParseName(QStringView name, QDate* day, QTime* time);
// Every copy in the folder, newest first; checked when asked (slow).
std::vector<TBackupInfo> List(const TSqliteFiles& files, const QString& programFolder, bool check);
// Removes the oldest copies beyond keep; the number removed.
int Prune(const QString& programFolder, int keep);

struct TDailyResult {
    TSqliteFiles::TCheck Current;            // Data.dll as found
    QString Made;                            // the copy written today, if one was
    QString Error;                           // why no copy could be written
    std::optional<TBackupInfo> NewestGood;   // when Data.dll is not good
};
// Checks Data.dll; when it is good and today has no copy yet, writes one
// (to a temporary name, checked, then renamed) and prunes. When it is not
// good, finds the newest good copy instead and writes nothing.
TDailyResult MakeDaily(const TSqliteFiles& files, const QString& programFolder, const QDate& today, int keep);
// A copy now, named after the moment (also when today has one).
TDailyResult MakeNow(const TSqliteFiles& files, const QString& programFolder, const QDateTime& now, int keep);

struct TRestoreResult {
    QString SavedAs;  // the current database, saved first
    QString Error;
};
// Saves Data.dll as a copy of its own (a damaged file is kept as it is),
// then brings the backup back as Data.dll and checks it.
TRestoreResult Restore(const TSqliteFiles& files, const QString& programFolder, const QString& backupPath,
                       const QDateTime& now);
}  // namespace DatabaseBackup

// The worker that runs the jobs above one at a time, and hands each result
// back on the window's thread.
class TBackupService : public QObject {
    Q_OBJECT
public:
    TBackupService(TSqliteFiles files, QString programFolder, QObject* parent = nullptr);
    ~TBackupService() override;

    void SetKeep(int keep) { FKeep = keep; }
    int Keep() const { return FKeep; }

    // At start and when the date turns: a copy for today unless there is one.
    void StartOfDay(const QDate& today);
    void BackupNow(const QDateTime& now, std::function<void(const DatabaseBackup::TDailyResult&)> done);
    void List(std::function<void(const std::vector<TBackupInfo>&)> done);
    void Restore(const QString& backupPath, const QDateTime& now,
                 std::function<void(const DatabaseBackup::TRestoreResult&)> done);
    // True while a job runs or waits.
    bool Busy() const { return FPending > 0; }
    void WaitForDone() { FPool.waitForDone(); }

signals:
    // A start-of-day job has finished.
    void DailyDone(const DatabaseBackup::TDailyResult& result);

private:
    template <typename R>
    void Run(std::function<R()> job, std::function<void(const R&)> done);

    TSqliteFiles FFiles;
    QString FFolder;
    int FKeep = DatabaseBackup::DefaultKeep;
    int FPending = 0;
    QThreadPool FPool;
};
