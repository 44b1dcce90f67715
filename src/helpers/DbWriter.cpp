#include "helpers/DbWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// The last journaled batch that went in, as "generation:row".
const QString AppliedMark = QStringLiteral("JournalApplied");

struct TBatch {
    quint64 No = 0;
    QString What;
    std::vector<TSqlStatement> Statements;
    qint64 JournalId = -1;  // its row in the journal, -1 while it has none
    bool Settled = false;   // written, held or given up: what WaitSettled waits for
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

}  // namespace

struct TDbWriter::TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    quint64 Submitted = 0;
    quint64 Settled = 0;
    int Held = 0;
    quint64 NextNo = 1;

    void Settle(TBatch& b)
    {
        if (b.Settled)
            return;
        b.Settled = true;
        std::lock_guard g(Lock);
        ++Settled;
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
};

class TDbWriter::TWorker : public QObject {
    Q_OBJECT
public:
    TWorker(std::shared_ptr<TShared> shared, QString folder, QByteArray key, QString library)
        : FShared(std::move(shared)), FDb(std::move(folder), FBoxes, std::move(key)), FLibrary(std::move(library)),
          FRetry(this)
    {
        // A database that has gone away is waited for, not made anew empty.
        FDb.SetCreateMissing(false);
        FRetry.setSingleShot(true);
        connect(&FRetry, &QTimer::timeout, this, &TWorker::Drain);
    }

    void Start()
    {
        FDb.LoadSqliteLibrary(FLibrary);
        LoadJournal();
        Drain();
    }

    void Enqueue(TBatch b)
    {
        FPending.push_back(std::move(b));
        if (FHolding) {
            // Behind a held batch: straight into the journal, in order.
            JournalHeld();
            FShared->HoldAll(FPending);
            return;
        }
        Drain();
    }

    void Stop()
    {
        FRetry.stop();
        if (FHolding)
            JournalHeld();
    }

signals:
    void Written(quint64 batch, qint64 insertId);
    void Held(const QString& what, const QString& reason);
    void Drained();
    void Dropped(quint64 batch, const QString& what, const QString& reason);

private:
    void Drain()
    {
        while (!FPending.empty()) {
            TBatch& b = FPending.front();
            if (b.JournalId >= 0 && AlreadyWritten(b)) {
                Finish(b);
                continue;
            }
            std::vector<TSqlStatement> statements = b.Statements;
            if (b.JournalId >= 0)
                statements.push_back({QStringLiteral("insert or replace into tb_State (Name, Value) values (?, ?)"),
                                      {AppliedMark, JournalToken(b.JournalId)}});
            const TRunOutcome out = FDb.RunStatements(statements, true);
            if (out.ok) {
                emit Written(b.No, out.lastInsertId);
                Finish(b);
                continue;
            }
            if (IsPassingDatabaseFailure(out.code)) {
                if (!FHolding) {
                    FHolding = true;
                    emit Held(b.What, DatabaseErrorReason(out.code));
                }
                JournalHeld();
                FShared->HoldAll(FPending);
                FRetry.start(FDelayMs);
                FDelayMs = std::min(FDelayMs * 2, 4000);
                return;
            }
            // Refused for good: what can go through alone does, so a missing
            // log table does not also keep a plan's status from being stored.
            if (b.Statements.size() > 1)
                for (const TSqlStatement& st : b.Statements)
                    FDb.RunStatements({st}, false);
            emit Dropped(b.No, b.What, DatabaseErrorReason(out.code));
            Finish(b);
        }
        // The journal goes before anyone is told that all is written.
        if (FJournalRows == 0 && FJournalExists) {
            QFile::remove(FDb.GetDatabasePath(TDbWriter::JournalFile));
            FJournalExists = false;
        }
        FDelayMs = 250;
        FShared->SetHeld(0);
        if (FHolding) {
            FHolding = false;
            emit Drained();
        }
    }

    void Finish(TBatch& b)
    {
        if (b.JournalId >= 0) {
            // A crash right here runs the batch again at the next start; the
            // batches are made to bear that.
            if (FDb.RunStatements({{QStringLiteral("delete from tb_Pending where ID = ?"), {b.JournalId}}}, false,
                                  TDbWriter::JournalFile)
                    .ok)
                --FJournalRows;
        }
        FShared->Settle(b);
        FPending.pop_front();
    }

    // Every held batch not yet in the journal goes there, in order; the first
    // that does not fit (a full disk) stops it, to be tried at the next retry.
    void JournalHeld()
    {
        for (TBatch& b : FPending) {
            if (b.JournalId >= 0)
                continue;
            if (!OpenJournal())
                return;
            const TRunOutcome out = FDb.RunStatements(
                {{QStringLiteral("insert into tb_Pending (What, Batch) values (?, ?)"),
                  {b.What, BatchText(b.Statements)}}},
                false, TDbWriter::JournalFile);
            if (!out.ok)
                return;
            b.JournalId = out.lastInsertId;
            ++FJournalRows;
        }
    }

    QString JournalToken(qint64 id) const { return FGeneration + u':' + QString::number(id); }

    // The journal's batch went in before a crash left it in the journal.
    bool AlreadyWritten(const TBatch& b)
    {
        try {
            const TQueryResultPtr r =
                FDb.QueryTable(QStringLiteral("select Value from tb_State where Name = ?"), {AppliedMark});
            if (r->RowCount() == 0)
                return false;
            const QString mark = r->Value(0, 0);
            return mark.section(u':', 0, 0) == FGeneration && mark.section(u':', 1).toLongLong() >= b.JournalId;
        } catch (const std::exception&) {
            return false;  // the write itself finds out what is wrong
        }
    }

    bool OpenJournal()
    {
        if (FJournalExists)
            return true;
        if (FJournalUnreadable)
            return false;
        const bool existed = QFile::exists(FDb.GetDatabasePath(TDbWriter::JournalFile));
        try {
            // Each journal file has a generation of its own: its row IDs
            // start anew with it.
            FGeneration = QString::number(QRandomGenerator::global()->generate64(), 16);
            FDb.ExecScript(FDb.GetDatabasePath(TDbWriter::JournalFile),
                           QStringLiteral("create table if not exists tb_Pending "
                                          "(ID integer primary key autoincrement, What text, Batch text);"
                                          "create table if not exists tb_Meta (Name text primary key, Value text);"
                                          "insert or replace into tb_Meta (Name, Value) values ('Generation', '%1');")
                               .arg(FGeneration));
            FJournalExists = true;
        } catch (const std::exception&) {
            if (!existed)
                QFile::remove(FDb.GetDatabasePath(TDbWriter::JournalFile));  // nothing half made stays
        }
        return FJournalExists;
    }

    void LoadJournal()
    {
        if (!QFile::exists(FDb.GetDatabasePath(TDbWriter::JournalFile)))
            return;
        TQueryResultPtr r;
        try {
            const TQueryResultPtr g = FDb.QueryTable(
                QStringLiteral("select Value from tb_Meta where Name = 'Generation'"), {}, TDbWriter::JournalFile);
            FGeneration = g->RowCount() ? g->Value(0, 0) : QString();
            r = FDb.QueryTable(QStringLiteral("select ID, What, Batch from tb_Pending order by ID"), {},
                               TDbWriter::JournalFile);
        } catch (const std::exception&) {
            // Unreadable (another key, damaged): left as it is for a person
            // to look at; this run holds its batches in memory only.
            FJournalUnreadable = true;
            return;
        }
        FJournalExists = true;
        for (int i = 0; i < r->RowCount(); ++i) {
            TBatch b;
            b.JournalId = r->Value(i, 0).toLongLong();
            b.What = r->Value(i, 1);
            ++FJournalRows;
            if (!ParseBatch(r->Value(i, 2), b.Statements)) {
                FDb.RunStatements({{QStringLiteral("delete from tb_Pending where ID = ?"), {b.JournalId}}}, false,
                                  TDbWriter::JournalFile);
                --FJournalRows;
                continue;
            }
            {
                std::lock_guard g(FShared->Lock);
                b.No = FShared->NextNo++;
                ++FShared->Submitted;
            }
            FPending.push_back(std::move(b));
        }
    }

    std::shared_ptr<TShared> FShared;
    TConsoleMessageBoxes FBoxes;  // the helper's boxes are never used here
    TSqliteHelper FDb;
    QString FLibrary;
    std::deque<TBatch> FPending;
    QTimer FRetry;
    int FDelayMs = 250;
    bool FHolding = false;
    bool FJournalExists = false;
    bool FJournalUnreadable = false;
    QString FGeneration;
    int FJournalRows = 0;
};

TDbWriter::TDbWriter(QString programFolder, QByteArray key, QString engineLibrary, QObject* parent)
    : QObject(parent), FShared(std::make_shared<TShared>())
{
    FThread = new QThread(this);
    FThread->setObjectName(QStringLiteral("DbWriter"));
    FWorker = new TWorker(FShared, std::move(programFolder), std::move(key), std::move(engineLibrary));
    FWorker->moveToThread(FThread);
    connect(FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    connect(FWorker, &TWorker::Written, this, &TDbWriter::Written);
    connect(FWorker, &TWorker::Held, this, &TDbWriter::Held);
    connect(FWorker, &TWorker::Drained, this, &TDbWriter::Drained);
    connect(FWorker, &TWorker::Dropped, this, &TDbWriter::Dropped);
    FThread->start();
    // The journal is read before any batch of this run can join the queue.
    QMetaObject::invokeMethod(FWorker, &TWorker::Start, Qt::BlockingQueuedConnection);
}

TDbWriter::~TDbWriter()
{
    QMetaObject::invokeMethod(FWorker, &TWorker::Stop, Qt::BlockingQueuedConnection);
    FThread->quit();
    FThread->wait();
}

quint64 TDbWriter::Submit(const QString& what, std::vector<TSqlStatement> statements)
{
    TBatch b;
    b.What = what;
    b.Statements = std::move(statements);
    {
        std::lock_guard g(FShared->Lock);
        b.No = FShared->NextNo++;
        ++FShared->Submitted;
    }
    const quint64 no = b.No;
    QMetaObject::invokeMethod(FWorker, [w = FWorker, b = std::move(b)]() mutable { w->Enqueue(std::move(b)); },
                              Qt::QueuedConnection);
    return no;
}

bool TDbWriter::WaitSettled(int timeoutMs)
{
    std::unique_lock g(FShared->Lock);
    const quint64 target = FShared->Submitted;
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                     [&] { return FShared->Settled >= target; });
}

bool TDbWriter::WaitWritten(int timeoutMs)
{
    std::unique_lock g(FShared->Lock);
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return FShared->Settled >= FShared->Submitted && FShared->Held == 0;
    });
}

int TDbWriter::HeldCount() const
{
    std::lock_guard g(FShared->Lock);
    return FShared->Held;
}

#include "DbWriter.moc"
