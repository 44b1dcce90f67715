// A connection held open for a long job on a worker thread (an import).

#include "helpers/SqliteEngine.h"

#include <QElapsedTimer>

#include <chrono>
#include <thread>

using namespace SqliteEngine;

// Owns the open handle and every statement prepared by Execute, cached by SQL text; the connection
// holds it through a unique_ptr.
struct TSqliteConnection::TState {
    const TSqliteHelper::TApi* Api = nullptr;
    sqlite3* Db = nullptr;
    QHash<QString, sqlite3_stmt*> Statements;
    // Starts at the shared default; Connect replaces it with the helper's own timeout.
    int BusyTimeoutMs = ::BusyTimeoutMs;
    std::function<bool(int)> StillWaiting;
    QElapsedTimer Waited;

    ~TState()
    {
        // Every cached statement is finalized before the handle is closed.
        for (sqlite3_stmt* st : std::as_const(Statements))
            Api->finalize(st);
        // Closing with a transaction open rolls it back.
        if (Db)
            Api->close(Db);
    }

    // The engine asks while another connection holds the file: wait a
    // little and try again, or give up (0).
    static int Busy(void* self, int count)
    {
        auto* s = static_cast<TState*>(self);
        // The engine passes count 0 on the first retry of each wait, so the clock restarts for
        // every new wait rather than adding up across waits.
        if (count == 0)
            s->Waited.start();
        const int waited = int(s->Waited.elapsed());
        // Giving up (0) after the timeout, or earlier when the caller's check returns false; the
        // check is given the milliseconds waited so far.
        if (waited >= s->BusyTimeoutMs || (s->StillWaiting && !s->StillWaiting(waited)))
            return 0;
        // The first 20 retries sleep 2 ms each, about 40 ms in all, and each later retry sleeps 10
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(count < 20 ? 2 : 10));
        return 1;
    }
};

TSqliteConnection::TSqliteConnection(std::unique_ptr<TState> state) : F(std::move(state)) {}

TSqliteConnection::~TSqliteConnection() = default;

// Replaces the check that Connect installed; the busy handler reads it at every retry.
void TSqliteConnection::SetWaitCheck(std::function<bool(int)> stillWaiting) { F->StillWaiting = std::move(stillWaiting); }

TQueryResultPtr TSqliteConnection::Query(const QString& sql, const TSqlParams& params)
{
    TQueryResultPtr result;
    // Queries go through RunStatement and are not cached. A failure raises here, while Execute
    // returns the failure in its outcome.
    const TRunOutcome out = RunStatement(*F->Api, F->Db, sql, params, TRunKind::Query, &result);
    if (!out.ok)
        throw EAppError(out.error);
    return result;
}

TRunOutcome TSqliteConnection::Execute(const QString& sql, const TSqlParams& params)
{
    const TSqliteHelper::TApi& api = *F->Api;
    TRunOutcome out;
    // Fills the outcome from the connection's latest error code.
    auto fail = [&] {
        out.ok = false;
        out.code = api.errcode(F->Db);
        out.error = EngineError(WriteFailed, out.code);
        return out;
    };
    // A reference into the cache: operator[] inserts a null entry for new SQL, prepare fills it,
    // and a failed prepare removes it again, so no null statement stays in the cache. SQL that
    // prepares to no statement also counts as a failure.
    sqlite3_stmt*& st = F->Statements[sql];
    if (!st) {
        if (api.prepare16_v2(F->Db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &st, nullptr) != SQLITE_OK ||
            !st) {
            F->Statements.remove(sql);
            return fail();
        }
    } else {
        // A cached statement drops its earlier values before the new ones are bound.
        api.clear_bindings(st);
    }
    BindParams(api, st, params);
    // Only one step runs: a statement that yields a row returns SQLITE_ROW, is treated as done,
    // and its remaining rows are not read.
    const int rc = api.step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fail();
        api.reset(st);
        return out;
    }
    // The change count and the last row id are read before reset.
    out.changes = api.changes(F->Db);
    out.lastInsertId = api.last_insert_rowid(F->Db);
    // Done with: a statement left pending would keep its read open.
    api.reset(st);
    return out;
}

std::unique_ptr<TSqliteConnection> TSqliteHelper::Connect(std::function<bool(int)> stillWaiting,
                                                          const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    const QString full = GetDatabasePath(dbFile);
    // The keys in the order RunKeyed tries them.
    std::vector<QByteArray> keys;
    // Keys are tried in this order: the raw key that last opened this file, then the raw key
    // derived for it when it differs from the first, then FKey. Without key support or a
    // passphrase, only FKey is tried, and an empty FKey means no key is set.
    if (FApi->key && !FKey.isEmpty()) {
        if (const QByteArray last = FLastRawKey.value(full); !last.isEmpty())
            keys.push_back(last);
        if (const QByteArray raw = RawKeyFor(full); !raw.isEmpty() && (keys.empty() || raw != keys.front()))
            keys.push_back(raw);
    }
    keys.push_back(FKey);
    int code = SQLITE_NOTADB;
    // Each key gets a new state and handle; a state that fails is destroyed at the end of its
    // turn, which closes its handle before the next try.
    for (const QByteArray& key : keys) {
        auto state = std::make_unique<TSqliteConnection::TState>();
        state->Api = FApi.get();
        state->BusyTimeoutMs = FBusyTimeoutMs;
        state->StillWaiting = stillWaiting;
        // Never made anew: an import into an empty file would go nowhere.
        const QByteArray name = full.toUtf8();
        // open_v2 with only the read-write flag does not create the file; when open_v2 is absent,
        // the plain open is used.
        const int rc = FApi->open_v2 ? FApi->open_v2(name.constData(), &state->Db, SQLITE_OPEN_READWRITE, nullptr)
                                     : FApi->open(name.constData(), &state->Db);
        // A failure to open stops the loop at once, whatever keys are left.
        if (rc != SQLITE_OK)
            throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(full, DatabaseErrorReason(rc)), rc);
        if (!key.isEmpty() && !FApi->key)
            throw EAppError(NoKeySupport);
        if (!key.isEmpty() && FApi->key(state->Db, key.constData(), int(key.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥：%1").arg(DatabaseErrorReason(FApi->errcode(state->Db))));
        // The handler is given the state's address, which stays the same after the unique_ptr
        // moves into the connection.
        FApi->busy_handler(state->Db, &TSqliteConnection::TState::Busy, state.get());
        TQueryResultPtr ignored;
        // A key is proved only by reading: a wrong key shows up as not-a-database on this first
        // read of the schema.
        const TRunOutcome probe = RunStatement(*FApi, state->Db, QStringLiteral("select count(*) from sqlite_master"),
                                               {}, TRunKind::Query, &ignored);
        if (probe.ok) {
            // A key other than the passphrase is remembered per file path, so the next Connect
            // tries it first.
            if (key != FKey)
                FLastRawKey.insert(full, key);
            return std::unique_ptr<TSqliteConnection>(new TSqliteConnection(std::move(state)));
        }
        code = probe.code;
        // Only a not-a-database result moves on to the next key; any other failure ends the tries.
        if (!probe.notADatabase)
            break;
    }
    // The loop always runs at least once, so code is the result of the last probe.
    throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(full, DatabaseErrorReason(code)), code);
}
