#pragma once
// The schedule's own writes (log rows, run statuses, the queue and the check's
// progress kept across a restart), off the window's thread and never lost.
//
// Every batch is written ahead: first into a keyed journal file beside the
// database, synced, by a thread that touches nothing else, so a batch is safe
// the moment it is Kept, whatever the database is doing. Then a second thread
// runs it as one transaction on the database, in the order given, with a mark
// of the journal row it came from; a crash between the two runs it at the
// next start, and the mark keeps it from running twice. A batch that finds the
// database locked, the disk full or the file unwritable is Held: it waits in
// the journal and is retried until it goes through, also after an exit or a
// crash. A journal that cannot be read at the start is set aside under a dated
// name, never deleted, and the user is told.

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
    // A statement waits this long for a lock before the writer looks up
    // (to be stopped, to take a new batch into the journal) and tries again.
    static constexpr int LockSliceMs = 250;

    // Starts the writer's threads over the program folder's database, with
    // the folder's engine library. A journal left by an earlier run is read
    // first and its batches go in before any of this run. Returns at once.
    TDbWriter(QString programFolder, QByteArray key, QString engineLibrary, QObject* parent = nullptr);
    // Stops both threads after the step under way (a wait for a lock is cut
    // short); what is not written yet is in the journal (unless the disk had
    // no room for it either).
    ~TDbWriter() override;

    // what names the batch for the user ("计划“早操”的运行记录"). Returns the
    // batch's number, as the signals report it.
    quint64 Submit(const QString& what, std::vector<TSqlStatement> statements);

    // Waits until everything submitted so far is written, held or given up.
    // Only for the start, the end and tests: the window's thread never waits
    // otherwise.
    bool WaitSettled(int timeoutMs);
    // Waits until nothing is held any more (tests).
    bool WaitWritten(int timeoutMs);
    // Waits until everything submitted so far is kept (tests).
    bool WaitKept(int timeoutMs);
    // Batches waiting for a retry, from any thread.
    int HeldCount() const;
    // What an earlier run left in the journal has gone into the database (or
    // was refused for good), from any thread. Until then the database does
    // not yet hold all that the earlier run stored.
    bool EarlierWritten() const;

    // The user has seen a JournalSetAside message (from any thread). Until
    // then it is told again at every start, a run killed before it counts.
    void SetAsideTold(const QString& message);

    // Short waits for tests and the fault simulation.
    void SetRetryDelays(int firstMs, int maxMs);

signals:
    // The batch survives a crash from now on: it is in the journal, synced
    // (or already in the database).
    void Kept(quint64 batch);
    // A batch went through; insertId is the row ID its first statement gave.
    void Written(quint64 batch, qint64 insertId);
    // The first batch of a spell that could not be written yet, and why.
    void Held(const QString& what, const QString& reason);
    // Every held batch has been written.
    void Drained();
    // A batch the database refuses for good (a table missing): the statements
    // that could go through alone did; the rest is given up.
    void Dropped(quint64 batch, const QString& what, const QString& reason);
    // See EarlierWritten; sent once.
    void EarlierBatchesWritten();
    // A journal that could not be read (or not in full) was set aside; the
    // text says for the user how much it held and where it is now.
    void JournalSetAside(const QString& message);
    // The journal cannot be written (a full disk, a folder without rights):
    // batches go straight to the database meanwhile. Once per spell.
    void JournalUnwritable(const QString& reason);

private:
    class TJournal;
    class TApplier;
    struct TShared;
    std::shared_ptr<TShared> FShared;
    class QThread* FJournalThread = nullptr;
    class QThread* FApplyThread = nullptr;
    TJournal* FJournal = nullptr;
    TApplier* FApplier = nullptr;
};
