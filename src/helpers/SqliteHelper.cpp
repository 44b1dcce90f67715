/*
 * Runs the helper's statements on database files, opening and closing the file for each call.
 * Every public call turns a relative name into a full path and goes through Run, which puts the
 * schedule index and upgrade scripts in front of the first statement on the data file, then
 * through RunKeyed, which chooses the key that opens the file. Results come back in three ways:
 * QueryTable raises, ExecuteSQL and ExecuteInTransaction show a plain box and give false, and
 * RunStatements returns the outcome. ForWorker makes a second helper that starts with this one's
 * key caches.
 */
#include "helpers/SqliteEngine.h"

#include <QFile>

#include <sys/stat.h>

using namespace SqliteEngine;

// One open connection, closed on every way out.
class TSqliteHelper::TConnection {
public:
    TConnection(const TApi& api) : FApi(api) {}
    ~TConnection()
    {
        // A handle is closed only when the engine gave one, so a failed open leaves nothing to
        // close.
        if (FDb)
            FApi.close(FDb);
    }
    sqlite3* FDb = nullptr;

private:
    // Held by reference, so a connection must not outlive the helper's TApi.
    const TApi& FApi;
};

TSqliteHelper::TSqliteHelper(QString programFolder, TMessageBoxes& boxes, QByteArray key)
    : FProgramFolder(std::move(programFolder)), FBoxes(boxes), FKey(std::move(key)), FBusyTimeoutMs(BusyTimeoutMs)
{
    // GetDatabasePath can then just concatenate: "/opt/app" becomes "/opt/app/", plus
    // "Data/Data.dll" gives "/opt/app/Data/Data.dll".
    if (!FProgramFolder.endsWith(u'/'))
        FProgramFolder += u'/';
}

QString TSqliteHelper::GetDatabasePath(const QString& relativeName) const
{
    return FProgramFolder + relativeName;
}

TRunOutcome TSqliteHelper::Run(const QString& fullPath, const std::vector<TSqlStatement>& statements,
                               int kind, TQueryResultPtr* result)
{
    // The indexes and the columns an older file lacks come with the first
    // statement on the schedule database of this run: a file that cannot
    // take them (read-only, no tables yet) is used as it is.
    const bool indexed = FIndexedFiles.contains(fullPath) || fullPath != GetDatabasePath(DataDbFile);
    const QByteArray prelude = indexed ? QByteArray() : (ScheduleIndexScript() + ScheduleUpgradeScript()).toUtf8();
    TRunOutcome out = RunKeyed(fullPath, prelude, statements, kind, result);
    // A failed run is not recorded, so the prelude goes in front of the next statement again.
    if (out.ok && !indexed)
        FIndexedFiles.insert(fullPath);
    return out;
}

// Which key opens the file: the raw key that opened it last time, else the
// raw key derived from the file's salt, else the passphrase itself (an
// engine that derives keys differently, or a file without salt yet). A key
// that fails leaves nothing done, so the next one can be tried.
TRunOutcome TSqliteHelper::RunKeyed(const QString& fullPath, const QByteArray& prelude,
                                    const std::vector<TSqlStatement>& statements, int kind, TQueryResultPtr* result)
{
    const auto runKind = TRunKind(kind);
    // Without a key entry point, or with an empty key, there is a single attempt with the
    // passphrase as it is.
    if (!FApi->key || FKey.isEmpty())
        return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
    struct stat st;
    // A file that cannot be stat'ed, or one shorter than 16 bytes, skips the raw keys and goes
    // straight to the passphrase.
    if (::stat(QFile::encodeName(fullPath).constData(), &st) != 0 || st.st_size < 16)
        return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);

    const QByteArray last = FLastRawKey.value(fullPath);
    if (!last.isEmpty()) {
        TRunOutcome out = RunOnce(*FApi, fullPath, last, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
        // Only a key that does not open the file moves on to the next key; any other failure is
        // returned as it is.
        if (out.ok || !out.notADatabase)
            return out;
    }
    const QByteArray raw = RawKeyFor(fullPath);
    // The derived key is skipped when it equals the cached key that has just failed.
    if (!raw.isEmpty() && raw != last) {
        TRunOutcome out = RunOnce(*FApi, fullPath, raw, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
        if (out.ok)
            FLastRawKey.insert(fullPath, raw);
        if (out.ok || !out.notADatabase)
            return out;
    }
    // The stale cached key is dropped, so the next call does not try it first.
    FLastRawKey.remove(fullPath);
    return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
}

TQueryResultPtr TSqliteHelper::QueryTable(const QString& sql, const TSqlParams& params,
                                          const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    TQueryResultPtr result;
    // One statement, run as a query, so Run fills result.
    const TRunOutcome out = Run(GetDatabasePath(dbFile), {{sql, params}}, int(TRunKind::Query), &result);
    if (!out.ok)
        throw EDatabaseError(out.error, out.code);
    return result;
}

bool TSqliteHelper::RecordExists(const QString& sql, const TSqlParams& params)
{
    // Always asks the data file, whatever file other calls use.
    return QueryTable(sql, params, DataDbFile)->RowCount() > 0;
}

bool TSqliteHelper::ExecuteSQL(const QString& sql, const TSqlParams& params, const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    // Reset before running, so a failure leaves -1, which tells it apart from a statement that
    // changed 0 rows.
    FLastChangedRows = -1;
    const TRunOutcome out = Run(GetDatabasePath(dbFile), {{sql, params}}, int(TRunKind::Execute), nullptr);
    if (!out.ok) {
        FBoxes.Plain(out.error);
        return false;
    }
    FLastChangedRows = out.changes;
    // LastInsertId keeps its old value when the statement fails.
    FLastInsertId = out.lastInsertId;
    return true;
}

bool TSqliteHelper::ExecuteInTransaction(const std::vector<TSqlStatement>& statements, const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    // An empty list succeeds without opening the file and leaves LastChangedRows as it was.
    if (statements.empty())
        return true;
    FLastChangedRows = -1;
    const TRunOutcome out = Run(GetDatabasePath(dbFile), statements, int(TRunKind::Transaction), nullptr);
    if (!out.ok) {
        FBoxes.Plain(out.error);
        return false;
    }
    FLastChangedRows = out.changes;
    return true;
}

TRunOutcome TSqliteHelper::RunStatements(const std::vector<TSqlStatement>& statements, bool inTransaction,
                                          const QString& dbFile)
{
    TRunOutcome out;
    if (!FApi) {
        out.ok = false;
        // A missing engine is reported as a file that cannot be opened.
        out.code = SQLITE_CANTOPEN;
        out.error = QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath);
        return out;
    }
    // Empty list: the default outcome, ok with zero changes.
    if (statements.empty())
        return out;
    try {
        out = Run(GetDatabasePath(dbFile), statements,
                  int(inTransaction || statements.size() > 1 ? TRunKind::Transaction : TRunKind::Execute), nullptr);
    } catch (const EDatabaseError& e) {
        out.ok = false;
        out.code = e.Code;
        out.error = e.Message();
    } catch (const EAppError& e) {
        out.ok = false;
        out.code = SQLITE_CANTOPEN;
        out.error = e.Message();
    }
    return out;
}

bool TSqliteHelper::InsertData(const QString& sql, const TSqlParams& params, const QString& dbFile)
{
    return ExecuteSQL(sql, params, dbFile);
}
// A row that is gone (deleted while its dialog was open) is no success.
bool TSqliteHelper::UpdateData(const QString& sql, const TSqlParams& params, const QString& dbFile)
{
    // Zero changed rows gives false, while LastChangedRows reads 0 rather than -1.
    return ExecuteSQL(sql, params, dbFile) && FLastChangedRows > 0;
}
bool TSqliteHelper::DeleteData(const QString& sql, const TSqlParams& params, const QString& dbFile)
{
    return ExecuteSQL(sql, params, dbFile) && FLastChangedRows > 0;
}

void TSqliteHelper::ExecScript(const QString& fullPath, const QString& script, bool keyed)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    // conn closes the handle on each of the throws below.
    TConnection conn(*FApi);
    if (FApi->open(QFile::encodeName(fullPath).constData(), &conn.FDb) != SQLITE_OK || !conn.FDb)
        throw EAppError(QStringLiteral("无法打开数据库文件“%1”").arg(fullPath));
    FApi->busy_timeout(conn.FDb, FBusyTimeoutMs);
    if (keyed) {
        if (!FApi->key)
            throw EAppError(NoKeySupport);
        // The passphrase is used as the key, with no salt lookup or raw key.
        if (FApi->key(conn.FDb, FKey.constData(), int(FKey.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥"));
    }
    char* err = nullptr;
    if (FApi->exec(conn.FDb, script.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString();
        // The engine's message is copied before it is freed with the engine's own free.
        if (err)
            FApi->free(err);
        throw EAppError(QStringLiteral("执行数据库脚本失败：%1").arg(msg));
    }
}

std::unique_ptr<TSqliteHelper> TSqliteHelper::ForWorker() const
{
    // The tools' boxes print and hold nothing: one serves every worker.
    static TConsoleMessageBoxes printOnly;
    auto helper = std::make_unique<TSqliteHelper>(FProgramFolder, printOnly, FKey);
    if (!helper->LoadSqliteLibrary(FLibraryPath))
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    // The copied caches let the worker skip the slow key derivation; its busy timeout and
    // create-missing setting stay at the constructor's defaults.
    helper->FRawKeys = FRawKeys;
    helper->FLastRawKey = FLastRawKey;
    helper->FIndexedFiles = FIndexedFiles;
    return helper;
}
