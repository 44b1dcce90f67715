#pragma once
// The start of a run and of each day, for the window: the earlier run's
// writes and state read (a lock waited out, never the window), then the
// day's copy of the database; a file found damaged gets the offer of the
// newest good copy, and a copy brought back is read as at a start.

#include <QDate>
#include <QObject>
#include <QString>

#include <memory>

class QWidget;
class TScheduleEngine;
class TDbWriter;
class TSqliteHelper;
class TMessageBoxes;
class TClock;
class TStartSequence;
class TBackupService;
namespace DatabaseBackup {
struct TDailyResult;
}

class TMainStart : public QObject {
    Q_OBJECT
public:
    // Copies are kept only where the database engine is bound.
    TMainStart(TScheduleEngine& engine, TDbWriter& writer, TSqliteHelper& db, TMessageBoxes& boxes, TClock& clock,
               QString programFolder, QObject* parent = nullptr);
    ~TMainStart() override;

    // The start's reads begin; Ready follows once the schedule can go on.
    void Begin();
    // Null before Begin.
    TStartSequence* Sequence() const { return FStart.get(); }
    bool Done() const;
    // Null when the database engine is not bound.
    TBackupService* Backup() const { return FBackup.get(); }
    // The clock's date: a new day gets its copy (once the start has read).
    void DateSeen(const QDate& today);
    // A copy brought back in place of the database.
    void RestoreBackup(const QString& path);

signals:
    // Why the start waits, for the status line (empty: it no longer does).
    void Waiting(const QString& why);
    // The earlier run's state and the lists are read: the schedule goes on.
    void Ready();
    // A copy was brought back after the start: the lists again from it.
    void ReloadNeeded();
    // A restore has finished (the list of copies may have changed).
    void Restored();

private:
    void StartOfDay();
    void DailyBackupDone(const DatabaseBackup::TDailyResult& result);

    TScheduleEngine& FEngine;
    TDbWriter& FWriter;
    TSqliteHelper& FDb;
    TMessageBoxes& FBoxes;
    TClock& FClock;
    QString FProgramFolder;
    std::unique_ptr<TBackupService> FBackup;
    std::unique_ptr<TStartSequence> FStart;
    bool FStartDone = false;  // the start has read the database (or told why it cannot)
    QDate FBackupDay;
};
