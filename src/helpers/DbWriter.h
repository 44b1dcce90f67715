#pragma once
// The schedule's own writes (log rows, run statuses, the queue it keeps across
// a restart), off the window's thread and never lost. Each batch runs as one
// transaction on a connection of the writer's thread, in the order given. A
// batch that finds the database locked, the disk full or the file unwritable
// is held: kept in order in memory and in a keyed journal file beside the
// database, and retried until it goes through, also after an exit or a crash.
// A journaled batch leaves its mark in the database in its own transaction,
// so a crash between its write and the journal's clean-up does not run it
// twice.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "helpers/SqliteHelper.h"

class TDbWriter : public QObject {
    Q_OBJECT
public:
    // The journal, beside the database.
    static inline const QString JournalFile = QStringLiteral("Data/Pending.dll");

    // Starts the writer's thread over the program folder's database, with the
    // folder's engine library. A journal left by an earlier run is written first.
    TDbWriter(QString programFolder, QByteArray key, QString engineLibrary, QObject* parent = nullptr);
    // Stops the thread after the attempt under way; what is still held is in
    // the journal (unless the disk had no room for it either).
    ~TDbWriter() override;

    // what names the batch for the user ("计划“早操”的运行记录"). Returns the
    // batch's number, as Written reports it.
    quint64 Submit(const QString& what, std::vector<TSqlStatement> statements);

    // Waits until everything submitted so far is written, held or given up.
    // Only for the start, the end and tests: the window's thread never waits
    // otherwise.
    bool WaitSettled(int timeoutMs);
    // Waits until nothing is held any more (tests).
    bool WaitWritten(int timeoutMs);
    // Batches waiting for a retry, from any thread.
    int HeldCount() const;
    // The writer's connection waits on a lock as long as the window's reads
    // do (a backup or a shell reading for a moment delays a write, no more)
    // before the batch is held.

signals:
    // A batch went through; insertId is the row ID its first statement gave.
    void Written(quint64 batch, qint64 insertId);
    // The first batch of a spell that could not be written yet, and why.
    void Held(const QString& what, const QString& reason);
    // Every held batch has been written.
    void Drained();
    // A batch the database refuses for good (a table missing): the statements
    // that could go through alone did; the rest is given up.
    void Dropped(quint64 batch, const QString& what, const QString& reason);

private:
    class TWorker;
    struct TShared;
    std::shared_ptr<TShared> FShared;
    class QThread* FThread = nullptr;
    TWorker* FWorker = nullptr;
};
