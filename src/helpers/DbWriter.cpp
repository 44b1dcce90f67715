#include "helpers/DbWriter.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The last journaled batch that went in, as "generation:row".
const QString AppliedMark = QStringLiteral("JournalApplied");
// Beside a set-aside journal until its message has been seen.
const QString NoticeSuffix = QStringLiteral(".notice");

struct TBatch {
    quint64 No = 0;
    QString What;
    std::vector<TSqlStatement> Statements;
    qint64 JournalId = -1;  // its row in the journal, -1 while it has none
    QString Generation;     // of the journal file that row is in
    // A batch an earlier run left: its row as that run's journal had it, to
    // tell whether it went in before the crash.
    QString EarlierToken;
    bool Settled = false;   // written, held or given up: what WaitSettled waits for
    bool Kept = false;
};

// A batch as journal text. Values keep their kind: a whole number stays a
// number (row IDs), a null stays null.
QString BatchText(const std::vector<TSqlStatement>& statements)
{
    QJsonArray list;
    for (const TSqlStatement& st : statements) {
        QJsonArray params;
        for (const QVariant& v : st.params) {
            if (v.isNull())
                params.append(QJsonValue());
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                     v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong)
                params.append(QJsonObject{{QStringLiteral("i"), QString::number(v.toLongLong())}});
            else
                params.append(v.toString());
        }
        list.append(QJsonObject{{QStringLiteral("sql"), st.sql}, {QStringLiteral("params"), params}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

bool ParseBatch(const QString& text, std::vector<TSqlStatement>& out)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return false;
    for (const QJsonValue& item : doc.array()) {
        TSqlStatement st;
        st.sql = item[QStringLiteral("sql")].toString();
        for (const QJsonValue& p : item[QStringLiteral("params")].toArray()) {
            if (p.isNull())
                st.params << QVariant();
            else if (p.isObject())
                st.params << QVariant(p[QStringLiteral("i")].toString().toLongLong());
            else
                st.params << QVariant(p.toString());
        }
        if (st.sql.isEmpty())
            return false;
        out.push_back(std::move(st));
    }
    return !out.empty();
}

QString SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

}  // namespace

struct TDbWriter::TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    quint64 Submitted = 0;
    quint64 Settled = 0;
    quint64 KeptCount = 0;
    int Held = 0;
    int JournalRows = 0;  // rows in the journal file, of batches not yet written
    quint64 NextNo = 1;
    int EarlierLeft = -1;  // -1 until the journal has been read
    std::atomic<bool> Stopping{false};
    int RetryFirstMs = 250;
    int RetryMaxMs = 4000;

    quint64 TakeNumber()
    {
        std::lock_guard g(Lock);
        ++Submitted;
        return NextNo++;
    }
    void Settle(TBatch& b)
    {
        if (b.Settled)
            return;
        b.Settled = true;
        std::lock_guard g(Lock);
        ++Settled;
        Changed.notify_all();
    }
    void Keep(TBatch& b)
    {
        if (b.Kept)
            return;
        b.Kept = true;
        std::lock_guard g(Lock);
        ++KeptCount;
        Changed.notify_all();
    }
    void SetHeld(int n)
    {
        std::lock_guard g(Lock);
        Held = n;
        Changed.notify_all();
    }
    // Every batch waiting is held: counted as held before it counts as
    // settled, in one step, so no waiter sees it neither written nor held.
    void HoldAll(std::deque<TBatch>& pending)
    {
        std::lock_guard g(Lock);
        Held = int(pending.size());
        for (TBatch& b : pending)
            if (!std::exchange(b.Settled, true))
                ++Settled;
        Changed.notify_all();
    }
    // Returns true when the last earlier batch has just gone.
    bool EarlierGone(int n = 1)
    {
        std::lock_guard g(Lock);
        if (EarlierLeft < 0)
            EarlierLeft = 0;
        EarlierLeft = qMax(0, EarlierLeft - n);
        Changed.notify_all();
        return EarlierLeft == 0;
    }
};

// ---- the applier: runs the batches on the database, in order ----

class TDbWriter::TApplier : public QObject {
    Q_OBJECT
public:
    TApplier(std::shared_ptr<TShared> shared, QString folder, QByteArray key, QString library)
        : FShared(std::move(shared)), FDb(std::move(folder), FBoxes, std::move(key)), FLibrary(std::move(library)),
          FRetry(this)
    {
        // A database that has gone away is waited for, not made anew empty.
        FDb.SetCreateMissing(false);
        // A lock is waited for in slices, so a new batch or a stop is seen.
        FDb.SetBusyTimeout(LockSliceMs);
        FRetry.setSingleShot(true);
        connect(&FRetry, &QTimer::timeout, this, &TApplier::Drain);
    }

    void Start() { FDb.LoadSqliteLibrary(FLibrary); }

    void Enqueue(TBatch b)
    {
        FPending.push_back(std::move(b));
        if (FHolding) {
            // Behind a held batch: it waits in the journal, in order.
            FShared->HoldAll(FPending);
            if (FPending.back().JournalId < 0)
                emit Unjournaled(FPending.back());
            return;
        }
        if (!FRetry.isActive())
            Drain();
    }

    // The journal row the journal gave a batch after it first could not.
    void SetJournalRow(quint64 no, qint64 id, const QString& generation)
    {
        for (TBatch& b : FPending)
            if (b.No == no && b.JournalId < 0) {
                b.JournalId = id;
                b.Generation = generation;
                return;
            }
        // It went in (or was given up) while the journal took it: the row
        // must go, or the next start would run the batch a second time.
        emit Applied(id, false, false);
    }

    // Stops after the step under way; the batches that are in no journal
    // yet are handed back, so the journal can take them.
    std::vector<TBatch> Stop()
    {
        FRetry.stop();
        std::vector<TBatch> loose;
        for (const TBatch& b : FPending)
            if (b.JournalId < 0)
                loose.push_back(b);
        return loose;
    }

signals:
    void Written(quint64 batch, qint64 insertId);
    void Kept(quint64 batch);
    void Held(const QString& what, const QString& reason);
    void Dropped(quint64 batch, const QString& what, const QString& reason);
    void EarlierBatchesWritten();
    // A journal row is no longer needed; settles: count it as settled then;
    // earlier: it was left by an earlier run.
    void Applied(qint64 journalId, bool settles, bool earlier);
    // A held batch that is in no journal: the journal is asked again.
    void Unjournaled(const TBatch& b);
    void SpellOver();

private:
    void Drain()
    {
        while (!FPending.empty()) {
            if (FShared->Stopping)
                return;
            TBatch& b = FPending.front();
            int code = 0;
            if (!b.EarlierToken.isEmpty()) {
                // Whether it went in must be known before it is written: a
                // check that cannot read the file is a failure like any.
                const TWritten w = AlreadyWritten(b.EarlierToken, code);
                if (w == TWritten::Yes) {
                    Finish(b);
                    continue;
                }
                if (w == TWritten::Unknown && IsPassingDatabaseFailure(code)) {
                    if (!Wait(b, code))
                        return;
                    continue;
                }
            }
            std::vector<TSqlStatement> statements = b.Statements;
            if (b.JournalId >= 0)
                statements.push_back({QStringLiteral("insert or replace into tb_State (Name, Value) values (?, ?)"),
                                      {AppliedMark, b.Generation + u':' + QString::number(b.JournalId)}});
            const TRunOutcome out = FDb.RunStatements(statements, true);
            if (out.ok) {
                FInSpell = false;
                emit Written(b.No, out.lastInsertId);
                // In no journal until now: kept from this moment on.
                if (b.JournalId < 0 && !b.Kept) {
                    FShared->Keep(b);
                    emit Kept(b.No);
                }
                Finish(b);
                continue;
            }
            if (IsPassingDatabaseFailure(out.code)) {
                Wait(b, out.code);
                return;
            }
            // Refused for good: what can go through alone does, so a missing
            // log table does not also keep a plan's status from being stored.
            FInSpell = false;
            if (b.Statements.size() > 1)
                for (const TSqlStatement& st : b.Statements)
                    FDb.RunStatements({st}, false);
            emit Dropped(b.No, b.What, DatabaseErrorReason(out.code));
            Finish(b);
        }
        FDelayMs = FShared->RetryFirstMs;
        FInSpell = false;
        if (FHolding) {
            FHolding = false;
            // After the journal rows of the spell are gone (the journal
            // takes this after their Applied).
            emit SpellOver();
        }
    }

    // The database cannot take the batch now: tried again soon (a lock may
    // be a reader's moment: waited for as long as the window would, in
    // slices), else held. Always false: the drain ends here for now.
    bool Wait(const TBatch& b, int code)
    {
        if (IsLockFailure(code) && !FHolding) {
            if (!std::exchange(FInSpell, true))
                FSpell = QDeadlineTimer(BusyTimeoutMs - LockSliceMs);
            if (!FSpell.hasExpired()) {
                FRetry.start(0);
                return false;
            }
        }
        if (!FHolding) {
            FHolding = true;
            emit Held(b.What, DatabaseErrorReason(code));
        }
        FShared->HoldAll(FPending);
        for (const TBatch& p : FPending)
            if (p.JournalId < 0)
                emit Unjournaled(p);
        FRetry.start(FDelayMs);
        FDelayMs = std::min(FDelayMs * 2, FShared->RetryMaxMs);
        return false;
    }

    void Finish(TBatch& b)
    {
        const bool earlier = !b.EarlierToken.isEmpty();
        if (b.JournalId >= 0) {
            // Counted as settled once its journal row is gone, so that a
            // waiter never finds a journal that only still holds written rows.
            emit Applied(b.JournalId, !std::exchange(b.Settled, true), earlier);
            FPending.pop_front();
            return;
        }
        FShared->Settle(b);
        FPending.pop_front();
        if (earlier && FShared->EarlierGone())
            emit EarlierBatchesWritten();
    }

    // Whether the batch went in before a crash left it in the journal.
    enum class TWritten { Yes, No, Unknown };
    TWritten AlreadyWritten(const QString& token, int& code)
    {
        try {
            const TQueryResultPtr r =
                FDb.QueryTable(QStringLiteral("select Value from tb_State where Name = ?"), {AppliedMark});
            if (r->RowCount() == 0)
                return TWritten::No;
            const QString mark = r->Value(0, 0);
            return mark.section(u':', 0, 0) == token.section(u':', 0, 0) &&
                           mark.section(u':', 1).toLongLong() >= token.section(u':', 1).toLongLong()
                       ? TWritten::Yes
                       : TWritten::No;
        } catch (const EDatabaseError& e) {
            code = e.Code;
            return TWritten::Unknown;
        } catch (const std::exception&) {
            return TWritten::Unknown;  // the write itself finds out what is wrong
        }
    }

    std::shared_ptr<TShared> FShared;
    TConsoleMessageBoxes FBoxes;  // the helper's boxes are never used here
    TSqliteHelper FDb;
    QString FLibrary;
    std::deque<TBatch> FPending;
    QTimer FRetry;
    QDeadlineTimer FSpell;
    bool FInSpell = false;
    int FDelayMs = 250;
    bool FHolding = false;
};

// ---- the journal: every batch, synced, before the database is tried ----

class TDbWriter::TJournal : public QObject {
    Q_OBJECT
public:
    TJournal(std::shared_ptr<TShared> shared, QString folder, QByteArray key, QString library)
        : FShared(std::move(shared)), FDb(std::move(folder), FBoxes, std::move(key)), FLibrary(std::move(library))
    {
    }

    void Start()
    {
        FDb.LoadSqliteLibrary(FLibrary);
        TellUntold();
        std::vector<TBatch> earlier = LoadJournal();
        {
            std::lock_guard g(FShared->Lock);
            FShared->EarlierLeft = int(earlier.size());
            FShared->Changed.notify_all();
        }
        if (earlier.empty())
            emit EarlierBatchesWritten();
        for (TBatch& b : earlier)
            emit Journaled(b);
    }

    void Append(TBatch b)
    {
        if (Write(b)) {
            FShared->Keep(b);
            emit Kept(b.No);
        }
        emit Journaled(b);
    }

    // A held batch the journal could not take before.
    void Retry(TBatch b)
    {
        if (b.JournalId >= 0 || !Write(b))
            return;
        FShared->Keep(b);
        emit Kept(b.No);
        emit RowGiven(b.No, b.JournalId, b.Generation);
    }

    void Applied(qint64 id, bool settles, bool earlier)
    {
        if (Open() && FConn->Execute(QStringLiteral("delete from tb_Pending where ID = ?"), {id}).ok)
            --FRows;
        bool earlierDone = false, lastEarlier = false;
        {
            std::lock_guard g(FShared->Lock);
            FShared->JournalRows = FRows;
            if (settles)
                ++FShared->Settled;
            lastEarlier = FShared->EarlierLeft == 1;
            FShared->Changed.notify_all();
        }
        if (earlier && lastEarlier && FRows <= 0) {
            // What the earlier run left is all in: its journal goes (before
            // anyone is told).
            FConn.reset();
            if (QFile::remove(Path())) {
                FOpen = false;
                FRows = 0;
            }
        }
        if (earlier)
            earlierDone = FShared->EarlierGone();
        if (earlierDone)
            emit EarlierBatchesWritten();
    }

    // A spell of held writes is over: an empty journal goes now (a journal
    // beside the database says that writes wait), then waiters are told.
    void SpellOver()
    {
        if (FOpen && FRows <= 0) {
            FConn.reset();
            if (QFile::remove(Path())) {
                FOpen = false;
                FRows = 0;
            }
        }
        FShared->SetHeld(0);
        emit Drained();
    }

    void SyncRows()
    {
        std::lock_guard g(FShared->Lock);
        FShared->JournalRows = FRows;
        FShared->Changed.notify_all();
    }

    void Stop(const std::vector<TBatch>& loose)
    {
        for (TBatch b : loose)
            Write(b);
        // An empty journal goes; one that holds batches stays for the next start.
        FConn.reset();
        if (FOpen && FRows <= 0)
            QFile::remove(Path());
    }

signals:
    void Kept(quint64 batch);
    void Drained();
    void Journaled(const TBatch& b);
    void RowGiven(quint64 no, qint64 id, const QString& generation);
    void EarlierBatchesWritten();
    void SetAside(const QString& message);
    void Unwritable(const QString& reason);

private:
    QString Path() const { return FDb.GetDatabasePath(TDbWriter::JournalFile); }

    bool Write(TBatch& b)
    {
        if (!Open())
            return false;
        const TRunOutcome out = FConn->Execute(QStringLiteral("insert into tb_Pending (What, Batch) values (?, ?)"),
                                               {b.What, BatchText(b.Statements)});
        if (!out.ok) {
            TellUnwritable(DatabaseErrorReason(out.code));
            return false;
        }
        FUnwritableTold = false;
        b.JournalId = out.lastInsertId;
        b.Generation = FGeneration;
        ++FRows;
        SyncRows();
        return true;
    }

    void TellUnwritable(const QString& reason)
    {
        if (!std::exchange(FUnwritableTold, true))
            emit Unwritable(reason);
    }

    bool Open()
    {
        if (FOpen && !FConn) {
            // Kept open: a connection per statement costs more than the write.
            try {
                FConn = FDb.Connect({}, TDbWriter::JournalFile);
            } catch (const std::exception& e) {
                TellUnwritable(ExceptionText(e));
                FOpen = false;
            }
        }
        if (FOpen)
            return true;
        if (FBlocked)
            return false;
        const bool existed = QFileInfo::exists(Path());
        try {
            // Each journal file has a generation of its own: its row IDs
            // start anew with it.
            const QString generation = QString::number(QRandomGenerator::global()->generate64(), 16);
            FDb.ExecScript(Path(), QStringLiteral("create table if not exists tb_Pending "
                                                  "(ID integer primary key autoincrement, What text, Batch text);"
                                                  "create table if not exists tb_Meta (Name text primary key, Value text);"
                                                  "insert or replace into tb_Meta (Name, Value) values ('Generation', '%1');")
                                       .arg(generation));
            FGeneration = generation;
            FConn = FDb.Connect({}, TDbWriter::JournalFile);
            FOpen = true;
            FRows = 0;
        } catch (const std::exception& e) {
            FConn.reset();
            if (!existed)
                QFile::remove(Path());  // nothing half made stays
            TellUnwritable(ExceptionText(e));
        }
        return FOpen;
    }

    // The batches an earlier run left, in order. A journal that cannot be
    // read in full is set aside (what could be read goes into a new one).
    std::vector<TBatch> LoadJournal()
    {
        std::vector<TBatch> out;
        const QFileInfo info(Path());
        if (!info.exists() && !info.isSymLink())
            return out;
        QString problem;
        QString generation;
        std::vector<qint64> ids;
        int unreadable = 0;
        if (!info.isFile()) {
            problem = QStringLiteral("它不是一个普通文件");
        } else {
            try {
                const TQueryResultPtr g = FDb.QueryTable(
                    QStringLiteral("select Value from tb_Meta where Name = 'Generation'"), {}, TDbWriter::JournalFile);
                generation = g->RowCount() ? g->Value(0, 0) : QString();
                const TQueryResultPtr r =
                    FDb.QueryTable(QStringLiteral("select ID from tb_Pending order by ID"), {}, TDbWriter::JournalFile);
                for (int i = 0; i < r->RowCount(); ++i)
                    ids.push_back(r->Value(i, 0).toLongLong());
            } catch (const std::exception& e) {
                problem = ExceptionText(e);
            }
        }
        // Row by row: a damaged page costs the rows on it, not the others.
        for (const qint64 id : ids) {
            TBatch b;
            try {
                const TQueryResultPtr r = FDb.QueryTable(QStringLiteral("select What, Batch from tb_Pending where ID = ?"),
                                                         {id}, TDbWriter::JournalFile);
                if (r->RowCount() == 1 && ParseBatch(r->Value(0, 1), b.Statements)) {
                    b.What = r->Value(0, 0);
                    b.JournalId = id;
                    b.Generation = generation;
                    b.EarlierToken = generation + u':' + QString::number(id);
                    b.Kept = true;
                    out.push_back(std::move(b));
                    continue;
                }
            } catch (const std::exception& e) {
                if (problem.isEmpty())
                    problem = ExceptionText(e);
            }
            ++unreadable;
        }
        if (problem.isEmpty() && unreadable > 0)
            problem = QStringLiteral("有记录已损坏");
        if (problem.isEmpty()) {
            FGeneration = generation;
            FOpen = !generation.isEmpty();
            FRows = int(ids.size());
            SyncRows();
            if (!FOpen) {
                // A journal without its generation cannot take new rows safely.
                SetAsideFile(info, QStringLiteral("缺少它的标识"), out.size(), 0);
                Rejournal(out);
            }
        } else {
            SetAsideFile(info, problem, out.size(), unreadable);
            Rejournal(out);
        }
        for (TBatch& b : out) {
            b.No = FShared->TakeNumber();
            // In the journal (this one or the set-aside one): it counts as kept.
            std::lock_guard g(FShared->Lock);
            ++FShared->KeptCount;
        }
        return out;
    }

public:
    // The user has seen the message about a set-aside journal: it is not told again.
    void Told(const QString& message)
    {
        const auto it = FUntold.find(message);
        if (it == FUntold.end())
            return;
        QFile::remove(it->second);
        FUntold.erase(it);
    }

private:
    // A set-aside journal's message waits in a file beside it until the user
    // has seen it: a run that ends before it is shown tells it at the next start.
    void TellUntold()
    {
        const QDir folder = QFileInfo(Path()).absoluteDir();
        for (const QString& name : folder.entryList({QStringLiteral("Pending-*.dll.bad") + NoticeSuffix}, QDir::Files)) {
            const QString notice = folder.filePath(name);
            const QString aside = notice.chopped(NoticeSuffix.size());
            QFile f(notice);
            // Its journal gone (or never moved): nothing to tell about it.
            if (!QFileInfo::exists(aside) || !f.open(QIODevice::ReadOnly)) {
                QFile::remove(notice);
                continue;
            }
            const QString text = QString::fromUtf8(f.readAll());
            f.close();
            if (text.isEmpty()) {
                QFile::remove(notice);
                continue;
            }
            FUntold[text] = notice;
            emit SetAside(text);
        }
    }

    static bool WriteNotice(const QString& path, const QString& text)
    {
        QSaveFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0 && f.commit();
    }

    // What was read from a journal that is set aside goes into a new one.
    void Rejournal(std::vector<TBatch>& batches)
    {
        for (TBatch& b : batches) {
            b.JournalId = -1;
            b.Generation.clear();
            Write(b);
        }
    }

    void SetAsideFile(const QFileInfo& info, const QString& problem, size_t read, int unreadable)
    {
        const qint64 size = info.isFile() ? info.size() : 0;
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
        QString target = info.absolutePath() + QStringLiteral("/Pending-%1.dll.bad").arg(stamp);
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = info.absolutePath() + QStringLiteral("/Pending-%1-%2.dll.bad").arg(stamp).arg(n);
        FConn.reset();
        QString text = QStringLiteral("上次未能写入数据库的记录文件 %1 无法完整读取（%2）。")
                           .arg(QDir::toNativeSeparators(info.absoluteFilePath()), problem);
        if (read > 0)
            text += QStringLiteral("\r\r能读出的 %1 条记录已照常写入。").arg(read);
        if (unreadable > 0)
            text += QStringLiteral("\r\r有 %1 条记录无法读出，没有写入数据库。").arg(unreadable);
        if (read == 0 && unreadable == 0)
            text += QStringLiteral("\r\r其中的记录都无法读出，没有写入数据库。");
        const QString what = info.isDir() ? QStringLiteral("原文件夹") : QStringLiteral("原文件（%1）").arg(SizeText(size));
        const QString movedText = text + QStringLiteral("\r\r%1已改名保存为 %2，没有删除，可以交给技术人员查看。")
                                             .arg(what, QDir::toNativeSeparators(target));
        // The message is on disk before the rename: a run killed before the
        // user sees it does not leave a set-aside journal nobody was told of.
        const QString notice = target + NoticeSuffix;
        const bool noticeKept = WriteNotice(notice, movedText);
        const bool moved = QDir().rename(info.absoluteFilePath(), target);
        // Whatever happens to the file, nothing of it is deleted.
        QFile::remove(info.absoluteFilePath() + QStringLiteral("-journal"));
        if (moved) {
            text = movedText;
            if (noticeKept)
                FUntold[text] = notice;
        } else {
            // Left in place, it is read (and told of) again at the next start.
            QFile::remove(notice);
            text += QStringLiteral("\r\r%1无法改名，保留在原处；在它被移走之前，新的记录直接写入数据库。").arg(what);
        }
        FOpen = false;
        FRows = 0;
        // Not moved: it stays where it is and is never written over.
        FBlocked = !moved;
        emit SetAside(text);
    }

    std::shared_ptr<TShared> FShared;
    TConsoleMessageBoxes FBoxes;
    TSqliteHelper FDb;
    QString FLibrary;
    QString FGeneration;
    std::unique_ptr<TSqliteConnection> FConn;
    bool FOpen = false;
    bool FBlocked = false;
    bool FUnwritableTold = false;
    int FRows = 0;
    std::map<QString, QString> FUntold;  // message -> its notice file
};

TDbWriter::TDbWriter(QString programFolder, QByteArray key, QString engineLibrary, QObject* parent)
    : QObject(parent), FShared(std::make_shared<TShared>())
{
    qRegisterMetaType<TBatch>("TBatch");
    // Without a journal there is nothing of an earlier run to wait for: known
    // at once, so a start need not wait for the journal's thread.
    {
        const QFileInfo journalFile(QDir(programFolder).filePath(JournalFile));
        if (!journalFile.exists() && !journalFile.isSymLink())
            FShared->EarlierLeft = 0;
    }
    FJournalThread = new QThread;
    FJournalThread->setObjectName(QStringLiteral("DbJournal"));
    FApplyThread = new QThread;
    FApplyThread->setObjectName(QStringLiteral("DbWriter"));
    FJournal = new TJournal(FShared, programFolder, key, engineLibrary);
    FApplier = new TApplier(FShared, std::move(programFolder), std::move(key), std::move(engineLibrary));
    FJournal->moveToThread(FJournalThread);
    FApplier->moveToThread(FApplyThread);
    connect(FJournalThread, &QThread::finished, FJournal, &QObject::deleteLater);
    connect(FApplyThread, &QThread::finished, FApplier, &QObject::deleteLater);

    TApplier* applier = FApplier;
    TJournal* journal = FJournal;
    connect(FJournal, &TJournal::Journaled, FApplier, [applier](const TBatch& b) { applier->Enqueue(b); });
    connect(FJournal, &TJournal::RowGiven, FApplier, &TApplier::SetJournalRow);
    connect(FApplier, &TApplier::Applied, FJournal, &TJournal::Applied);
    connect(FApplier, &TApplier::Unjournaled, FJournal, [journal](const TBatch& b) { journal->Retry(b); });

    connect(FJournal, &TJournal::Kept, this, &TDbWriter::Kept);
    connect(FApplier, &TApplier::Kept, this, [this](quint64 no) { emit Kept(no); });
    connect(FApplier, &TApplier::Written, this, &TDbWriter::Written);
    connect(FApplier, &TApplier::Held, this, &TDbWriter::Held);
    connect(FApplier, &TApplier::SpellOver, FJournal, &TJournal::SpellOver);
    connect(FJournal, &TJournal::Drained, this, &TDbWriter::Drained);
    connect(FApplier, &TApplier::Dropped, this, &TDbWriter::Dropped);
    connect(FApplier, &TApplier::EarlierBatchesWritten, this, &TDbWriter::EarlierBatchesWritten);
    connect(FJournal, &TJournal::EarlierBatchesWritten, this, &TDbWriter::EarlierBatchesWritten);
    connect(FJournal, &TJournal::SetAside, this, &TDbWriter::JournalSetAside);
    connect(FJournal, &TJournal::Unwritable, this, &TDbWriter::JournalUnwritable);

    FJournalThread->start();
    FApplyThread->start();
    // Queued before any batch of this run: the engine library is bound and
    // the journal read before anything else happens on either thread.
    QMetaObject::invokeMethod(FApplier, &TApplier::Start, Qt::QueuedConnection);
    QMetaObject::invokeMethod(FJournal, &TJournal::Start, Qt::QueuedConnection);
}

namespace {
// Runs fn on obj's thread and waits for it at most until deadline.
template <typename F>
bool RunOn(QObject* obj, F fn, const QDeadlineTimer& deadline)
{
    struct TDone {
        std::mutex Lock;
        std::condition_variable Cv;
        bool Done = false;
    };
    auto done = std::make_shared<TDone>();
    QMetaObject::invokeMethod(
        obj,
        [done, fn = std::move(fn)]() mutable {
            fn();
            std::lock_guard g(done->Lock);
            done->Done = true;
            done->Cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock g(done->Lock);
    return done->Cv.wait_for(g, std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())),
                             [&] { return done->Done; });
}
}  // namespace

TDbWriter::~TDbWriter()
{
    FShared->Stopping = true;
    // A file system that does not answer (a hung mount) must not keep the
    // program from ending: a thread that does not finish in time is left to
    // the end of the process, with what it holds.
    const QDeadlineTimer deadline(2000);
    // The applier stops after its statement under way (a wait for a lock
    // lasts one slice); what it has that no journal has goes there now.
    auto loose = std::make_shared<std::vector<TBatch>>();
    TApplier* applier = FApplier;
    TJournal* journal = FJournal;
    const bool applierStopped = RunOn(applier, [applier, loose] { *loose = applier->Stop(); }, deadline);
    const bool journalStopped =
        RunOn(journal, [journal, loose] { journal->Stop(*loose); }, deadline);
    FApplyThread->quit();
    FJournalThread->quit();
    const bool applierDone = applierStopped && FApplyThread->wait(deadline);
    const bool journalDone = journalStopped && FJournalThread->wait(deadline);
    if (applierDone)
        delete FApplyThread;
    if (journalDone)
        delete FJournalThread;
}

void TDbWriter::SetAsideTold(const QString& message)
{
    QMetaObject::invokeMethod(FJournal, [journal = FJournal, message] { journal->Told(message); }, Qt::QueuedConnection);
}

void TDbWriter::SetRetryDelays(int firstMs, int maxMs)
{
    FShared->RetryFirstMs = firstMs;
    FShared->RetryMaxMs = maxMs;
}

quint64 TDbWriter::Submit(const QString& what, std::vector<TSqlStatement> statements)
{
    TBatch b;
    b.What = what;
    b.Statements = std::move(statements);
    b.No = FShared->TakeNumber();
    const quint64 no = b.No;
    QMetaObject::invokeMethod(FJournal, [j = FJournal, b = std::move(b)]() mutable { j->Append(std::move(b)); },
                              Qt::QueuedConnection);
    return no;
}

bool TDbWriter::WaitSettled(int timeoutMs)
{
    // What an earlier run left counts as submitted once the journal is read.
    std::unique_lock g(FShared->Lock);
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return FShared->EarlierLeft >= 0 && FShared->Settled >= FShared->Submitted;
    });
}

bool TDbWriter::WaitWritten(int timeoutMs)
{
    std::unique_lock g(FShared->Lock);
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return FShared->EarlierLeft == 0 && FShared->Settled >= FShared->Submitted && FShared->Held == 0 &&
               FShared->JournalRows == 0;
    });
}

bool TDbWriter::WaitKept(int timeoutMs)
{
    std::unique_lock g(FShared->Lock);
    const quint64 target = FShared->Submitted;
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                     [&] { return FShared->KeptCount >= target; });
}

int TDbWriter::HeldCount() const
{
    std::lock_guard g(FShared->Lock);
    return FShared->Held;
}

bool TDbWriter::EarlierWritten() const
{
    std::lock_guard g(FShared->Lock);
    return FShared->EarlierLeft == 0;
}

#include "DbWriter.moc"
