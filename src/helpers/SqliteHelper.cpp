#include "helpers/SqliteHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
// The plain hash calls: the derivation needs nothing of the provider layer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

constexpr int SQLITE_OK = 0;
constexpr int SQLITE_BUSY = 5;
constexpr int SQLITE_LOCKED = 6;
constexpr int SQLITE_OPEN_READWRITE = 0x2;
constexpr int SQLITE_NOTADB = 26;
constexpr int SQLITE_ROW = 100;
constexpr int SQLITE_DONE = 101;
constexpr int SQLITE_NULL = 5;

// Entry points every engine must offer; a missing one stops start-up.
constexpr std::array<const char*, 87> RequiredEntryPoints = {
    "sqlite3_open", "sqlite3_open16", "sqlite3_close", "sqlite3_exec", "sqlite3_libversion",
    "sqlite3_errmsg", "sqlite3_errcode", "sqlite3_free", "sqlite3_get_table",
    "sqlite3_free_table", "sqlite3_complete", "sqlite3_last_insert_rowid", "sqlite3_interrupt",
    "sqlite3_busy_handler", "sqlite3_busy_timeout", "sqlite3_changes", "sqlite3_total_changes",
    "sqlite3_prepare", "sqlite3_prepare_v2", "sqlite3_prepare16", "sqlite3_prepare16_v2",
    "sqlite3_bind_blob", "sqlite3_bind_text", "sqlite3_bind_text16", "sqlite3_bind_double",
    "sqlite3_bind_int", "sqlite3_bind_int64", "sqlite3_bind_null", "sqlite3_clear_bindings",
    "sqlite3_bind_parameter_index", "sqlite3_bind_parameter_name",
    "sqlite3_bind_parameter_count", "sqlite3_column_count", "sqlite3_column_name",
    "sqlite3_column_name16", "sqlite3_column_decltype", "sqlite3_column_decltype16",
    "sqlite3_step", "sqlite3_data_count", "sqlite3_memory_used", "sqlite3_column_blob",
    "sqlite3_column_bytes", "sqlite3_column_bytes16", "sqlite3_column_double",
    "sqlite3_column_int", "sqlite3_column_text", "sqlite3_column_text16", "sqlite3_column_type",
    "sqlite3_column_int64", "sqlite3_finalize", "sqlite3_reset", "sqlite3_backup_init",
    "sqlite3_backup_step", "sqlite3_backup_finish", "sqlite3_backup_remaining",
    "sqlite3_backup_pagecount", "sqlite3_enable_shared_cache", "sqlite3_create_collation",
    "sqlite3_create_collation16", "sqlite3_create_function", "sqlite3_result_blob",
    "sqlite3_result_double", "sqlite3_result_error", "sqlite3_result_error16",
    "sqlite3_result_int", "sqlite3_result_int64", "sqlite3_result_null", "sqlite3_result_text",
    "sqlite3_result_text16", "sqlite3_result_text16be", "sqlite3_result_text16le",
    "sqlite3_result_value", "sqlite3_user_data", "sqlite3_aggregate_context",
    "sqlite3_value_blob", "sqlite3_value_bytes", "sqlite3_value_bytes16",
    "sqlite3_value_double", "sqlite3_value_int", "sqlite3_value_int64", "sqlite3_value_text",
    "sqlite3_value_text16", "sqlite3_value_text16be", "sqlite3_value_text16le",
    "sqlite3_value_type", "sqlite3_set_authorizer", "sqlite3_update_hook"};

constexpr int SQLITE_ERROR = 1;
constexpr int SQLITE_PERM = 3;
constexpr int SQLITE_READONLY = 8;
constexpr int SQLITE_IOERR = 10;
constexpr int SQLITE_CORRUPT = 11;
constexpr int SQLITE_FULL = 13;
constexpr int SQLITE_CANTOPEN = 14;
constexpr int SQLITE_CONSTRAINT = 19;

const QString NoKeySupport = QStringLiteral("所用的数据库引擎不支持加密数据库");

}  // namespace

QString DatabaseErrorReason(int code)
{
    QString reason;
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: reason = QStringLiteral("数据库文件正被其他程序占用"); break;
    case SQLITE_FULL: reason = QStringLiteral("磁盘已满"); break;
    case SQLITE_PERM:
    case SQLITE_READONLY: reason = QStringLiteral("没有写入数据库文件的权限"); break;
    case SQLITE_CANTOPEN: reason = QStringLiteral("无法打开数据库文件"); break;
    case SQLITE_IOERR: reason = QStringLiteral("读写磁盘出错"); break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: reason = QStringLiteral("数据库文件已损坏，或密钥不对"); break;
    case SQLITE_ERROR: reason = QStringLiteral("数据库中缺少所需的表或列"); break;
    case SQLITE_CONSTRAINT: reason = QStringLiteral("数据不符合数据库的约束"); break;
    default: reason = QStringLiteral("数据库出错"); break;
    }
    return reason + QStringLiteral("（错误代码 %1）").arg(code);
}

bool IsLockFailure(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool IsPassingDatabaseFailure(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        return true;
    default:
        return false;
    }
}

struct TSqliteHelper::TApi {
    int (*open)(const char*, sqlite3**) = nullptr;
    int (*close)(sqlite3*) = nullptr;
    int (*exec)(sqlite3*, const char*, void*, void*, char**) = nullptr;
    void (*free)(void*) = nullptr;
    const char* (*errmsg)(sqlite3*) = nullptr;
    int (*errcode)(sqlite3*) = nullptr;
    int (*changes)(sqlite3*) = nullptr;
    int (*prepare16_v2)(sqlite3*, const void*, int, sqlite3_stmt**, const void**) = nullptr;
    int (*step)(sqlite3_stmt*) = nullptr;
    int (*finalize)(sqlite3_stmt*) = nullptr;
    int (*column_count)(sqlite3_stmt*) = nullptr;
    const void* (*column_name16)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
    int (*column_bytes)(sqlite3_stmt*, int) = nullptr;
    int (*column_type)(sqlite3_stmt*, int) = nullptr;
    int (*bind_text16)(sqlite3_stmt*, int, const void*, int, void (*)(void*)) = nullptr;
    int (*bind_int64)(sqlite3_stmt*, int, long long) = nullptr;
    int (*bind_null)(sqlite3_stmt*, int) = nullptr;
    long long (*last_insert_rowid)(sqlite3*) = nullptr;
    int (*key)(sqlite3*, const void*, int) = nullptr;  // optional
    int (*busy_timeout)(sqlite3*, int) = nullptr;
    int (*busy_handler)(sqlite3*, int (*)(void*, int), void*) = nullptr;
    int (*reset)(sqlite3_stmt*) = nullptr;
    int (*clear_bindings)(sqlite3_stmt*) = nullptr;
    // Whole-file copies (backups) and opening without creating.
    sqlite3_backup* (*backup_init)(sqlite3*, const char*, sqlite3*, const char*) = nullptr;
    int (*backup_step)(sqlite3_backup*, int) = nullptr;
    int (*backup_finish)(sqlite3_backup*) = nullptr;
    int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;  // optional
    const char* (*libversion)() = nullptr;
};

namespace {
template <typename T>
void Bind(void* lib, const char* name, T& fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
}
}  // namespace

// One open connection, closed on every way out.
class TSqliteHelper::TConnection {
public:
    TConnection(const TApi& api) : FApi(api) {}
    ~TConnection()
    {
        if (FDb)
            FApi.close(FDb);
    }
    sqlite3* FDb = nullptr;

private:
    const TApi& FApi;
};

QString JoinSql(const QStringList& lines)
{
    QString s;
    for (const QString& line : lines) {
        s += line;
        s += QStringLiteral("\r\n");
    }
    return s;
}

QVariant IdParameter(const QString& id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? QVariant(n) : QVariant(id);
}

namespace {
QString Resource(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("Schema resource is missing"));
    return QString::fromUtf8(f.readAll());
}
}  // namespace

QString ScheduleSchemaScript()
{
    return Resource(QStringLiteral(":/model/schema.sql")) + ScheduleIndexScript();
}

QString ScheduleIndexScript() { return Resource(QStringLiteral(":/model/indexes.sql")); }

QString ScheduleUpgradeScript() { return Resource(QStringLiteral(":/model/upgrade.sql")); }

TQueryResult::TQueryResult(QStringList columns, QByteArray bytes, std::vector<quint64> spans)
    : FColumns(std::move(columns)), FBytes(std::move(bytes)), FSpans(std::move(spans))
{
    FRowCount = FColumns.isEmpty() ? 0 : int(FSpans.size() / size_t(FColumns.size()));
}

QByteArrayView TQueryResult::Utf8(int row, int column) const
{
    const quint64 span = SpanAt(row, column);
    if (span == NullSpan)
        return {};
    return QByteArrayView(FBytes.constData() + (span >> 32), qsizetype(span & 0xffffffffu));
}

bool TQueryResult::IsNull(int row, int column) const { return SpanAt(row, column) == NullSpan; }

QString TQueryResult::Value(int row, int column) const
{
    if (IsNull(row, column))
        return QString();
    const QByteArrayView bytes = Utf8(row, column);
    // Not null even when empty, as the engine's empty text.
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
}

int TQueryResult::FieldIndex(const QString& name) const
{
    for (int i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw EAppError(QStringLiteral("数据库中缺少字段：%1").arg(name));
}

QString TQueryResult::FieldAsString(const QString& name) const
{
    const int col = FieldIndex(name);
    if (Eof())
        throw EAppError(QStringLiteral("读取数据库失败：没有当前行"));
    return Value(FRow, col);
}

TSqliteHelper::TSqliteHelper(QString programFolder, TMessageBoxes& boxes, QByteArray key)
    : FProgramFolder(std::move(programFolder)), FBoxes(boxes), FKey(std::move(key)), FBusyTimeoutMs(BusyTimeoutMs)
{
    if (!FProgramFolder.endsWith(u'/'))
        FProgramFolder += u'/';
}

TSqliteHelper::~TSqliteHelper()
{
    if (FLibrary)
        dlclose(FLibrary);
}

bool TSqliteHelper::IsLoaded() const { return FApi != nullptr; }

// Every statement opens a connection of its own, here and on each worker,
// and by default each one takes a block of 20 pages for its cache at once.
// Taken page by page as they are read instead, a connection costs what it
// reads. The engine takes this only before its first use in the process,
// so it is set once, by the first load (before any other thread runs).
static void ConfigureEngine(void* lib)
{
    static std::once_flag once;
    std::call_once(once, [lib] {
        using TConfig = int (*)(int, ...);
        if (const auto config = reinterpret_cast<TConfig>(dlsym(lib, "sqlite3_config"))) {
            constexpr int ConfigPageCache = 7;  // SQLITE_CONFIG_PAGECACHE: no buffer, no initial block
            config(ConfigPageCache, static_cast<void*>(nullptr), 0, 0);
        }
    });
}

bool TSqliteHelper::LoadSqliteLibrary(const QString& libraryPath)
{
    if (FApi)
        return true;
    FLibraryPath = libraryPath;
    // A full path is taken as it is; a bare name ("libsqlcipher.so.0") is
    // looked up where the system keeps its libraries; any other path lies in
    // the program folder.
    const QString full = libraryPath.startsWith(u'/') || !libraryPath.contains(u'/') ? libraryPath
                                                                                     : GetDatabasePath(libraryPath);
    void* lib = dlopen(QFile::encodeName(full).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    for (const char* name : RequiredEntryPoints) {
        if (!dlsym(lib, name)) {
            dlclose(lib);
            throw EAppError(QStringLiteral("数据库引擎缺少函数“%1”，请重新安装本软件。").arg(QLatin1String(name)));
        }
    }
    ConfigureEngine(lib);
    auto api = std::make_unique<TApi>();
    Bind(lib, "sqlite3_open", api->open);
    Bind(lib, "sqlite3_close", api->close);
    Bind(lib, "sqlite3_exec", api->exec);
    Bind(lib, "sqlite3_free", api->free);
    Bind(lib, "sqlite3_errmsg", api->errmsg);
    Bind(lib, "sqlite3_errcode", api->errcode);
    Bind(lib, "sqlite3_changes", api->changes);
    Bind(lib, "sqlite3_prepare16_v2", api->prepare16_v2);
    Bind(lib, "sqlite3_step", api->step);
    Bind(lib, "sqlite3_finalize", api->finalize);
    Bind(lib, "sqlite3_column_count", api->column_count);
    Bind(lib, "sqlite3_column_name16", api->column_name16);
    Bind(lib, "sqlite3_column_text", api->column_text);
    Bind(lib, "sqlite3_column_bytes", api->column_bytes);
    Bind(lib, "sqlite3_column_type", api->column_type);
    Bind(lib, "sqlite3_bind_text16", api->bind_text16);
    Bind(lib, "sqlite3_bind_int64", api->bind_int64);
    Bind(lib, "sqlite3_bind_null", api->bind_null);
    Bind(lib, "sqlite3_last_insert_rowid", api->last_insert_rowid);
    Bind(lib, "sqlite3_busy_timeout", api->busy_timeout);
    Bind(lib, "sqlite3_busy_handler", api->busy_handler);
    Bind(lib, "sqlite3_reset", api->reset);
    Bind(lib, "sqlite3_clear_bindings", api->clear_bindings);
    Bind(lib, "sqlite3_key", api->key);  // optional: an unkeyed engine lacks it
    Bind(lib, "sqlite3_backup_init", api->backup_init);
    Bind(lib, "sqlite3_backup_step", api->backup_step);
    Bind(lib, "sqlite3_backup_finish", api->backup_finish);
    Bind(lib, "sqlite3_open_v2", api->open_v2);  // optional
    Bind(lib, "sqlite3_libversion", api->libversion);
    FLibrary = lib;
    FApi = std::move(api);
    return true;
}

QString TSqliteHelper::GetDatabasePath(const QString& relativeName) const
{
    return FProgramFolder + relativeName;
}

QByteArray TSqliteHelper::RawKeyFor(const QString& fullPath)
{
    // A keyed file starts with its 16-byte salt. A new or empty file has none
    // yet; the engine then derives the key itself.
    QFile f(fullPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = f.read(16);
    if (salt.size() != 16)
        return {};
    auto it = FRawKeys.constFind(salt);
    if (it != FRawKeys.constEnd())
        return it.value();
    // The engine's own derivation: PBKDF2-HMAC-SHA1, 64000 rounds, 32 bytes.
    const QByteArray raw = Pbkdf2HmacSha1(FKey, salt, 64000, 32);
    const QByteArray key = "x'" + raw.toHex() + "'";
    FRawKeys.insert(salt, key);
    return key;
}

QByteArray Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int rounds, int length)
{
    // The HMAC key pads hashed once; each round then costs two hash blocks,
    // which is what makes the one derivation per start short.
    unsigned char key[SHA_CBLOCK] = {};
    if (password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const unsigned char*>(password.constData()), size_t(password.size()), key);
    else
        std::memcpy(key, password.constData(), size_t(password.size()));
    unsigned char ipad[SHA_CBLOCK], opad[SHA_CBLOCK];
    for (int i = 0; i < SHA_CBLOCK; ++i) {
        ipad[i] = key[i] ^ 0x36;
        opad[i] = key[i] ^ 0x5c;
    }
    SHA_CTX inner0, outer0;
    SHA1_Init(&inner0);
    SHA1_Update(&inner0, ipad, SHA_CBLOCK);
    SHA1_Init(&outer0);
    SHA1_Update(&outer0, opad, SHA_CBLOCK);
    auto hmac = [&](const void* a, size_t na, const void* b, size_t nb, unsigned char* out) {
        unsigned char h[SHA_DIGEST_LENGTH];
        SHA_CTX c = inner0;
        SHA1_Update(&c, a, na);
        if (nb)
            SHA1_Update(&c, b, nb);
        SHA1_Final(h, &c);
        c = outer0;
        SHA1_Update(&c, h, SHA_DIGEST_LENGTH);
        SHA1_Final(out, &c);
    };
    QByteArray out;
    for (quint32 block = 1; out.size() < length; ++block) {
        const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                        static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        unsigned char u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
        hmac(salt.constData(), size_t(salt.size()), index, 4, u);
        std::memcpy(t, u, sizeof t);
        for (int r = 1; r < rounds; ++r) {
            hmac(u, sizeof u, nullptr, 0, u);
            for (int k = 0; k < SHA_DIGEST_LENGTH; ++k)
                t[k] ^= u[k];
        }
        out.append(reinterpret_cast<const char*>(t), std::min<qsizetype>(SHA_DIGEST_LENGTH, length - out.size()));
    }
    return out;
}

namespace {
// What failed and why, in the user's words: the statement and the engine's
// own English stay out of the boxes.
QString EngineError(const QString& what, int code)
{
    if (code == SQLITE_OK)
        return what;
    return what + QStringLiteral("：") + DatabaseErrorReason(code);
}
}  // namespace

// Execute runs one statement; Transaction runs several between begin and commit.
enum class TRunKind { Query, Execute, Transaction };

// Opens fullPath, applies the key, runs sql, closes. With a query the result
// is filled. Opening errors raise; statement errors come back in the outcome.
// prelude, when not empty, runs first; its failure is ignored.
static TRunOutcome RunOnce(const TSqliteHelper::TApi& api, const QString& fullPath,
                           const QByteArray& keyBytes, const QByteArray& prelude,
                           const std::vector<TSqlStatement>& statements, TRunKind kind, TQueryResultPtr* result,
                           int busyTimeoutMs, bool createMissing);

TRunOutcome TSqliteHelper::Run(const QString& fullPath, const std::vector<TSqlStatement>& statements,
                               int kind, TQueryResultPtr* result)
{
    // The indexes and the columns an older file lacks come with the first
    // statement on the schedule database of this run: a file that cannot
    // take them (read-only, no tables yet) is used as it is.
    const bool indexed = FIndexedFiles.contains(fullPath) || fullPath != GetDatabasePath(DataDbFile);
    const QByteArray prelude = indexed ? QByteArray() : (ScheduleIndexScript() + ScheduleUpgradeScript()).toUtf8();
    TRunOutcome out = RunKeyed(fullPath, prelude, statements, kind, result);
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
    if (!FApi->key || FKey.isEmpty())
        return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
    struct stat st;
    if (::stat(QFile::encodeName(fullPath).constData(), &st) != 0 || st.st_size < 16)
        return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);

    const QByteArray last = FLastRawKey.value(fullPath);
    if (!last.isEmpty()) {
        TRunOutcome out = RunOnce(*FApi, fullPath, last, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
        if (out.ok || !out.notADatabase)
            return out;
    }
    const QByteArray raw = RawKeyFor(fullPath);
    if (!raw.isEmpty() && raw != last) {
        TRunOutcome out = RunOnce(*FApi, fullPath, raw, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
        if (out.ok)
            FLastRawKey.insert(fullPath, raw);
        if (out.ok || !out.notADatabase)
            return out;
    }
    FLastRawKey.remove(fullPath);
    return RunOnce(*FApi, fullPath, FKey, prelude, statements, runKind, result, FBusyTimeoutMs, FCreateMissing);
}

TQueryResultPtr TSqliteHelper::QueryTable(const QString& sql, const TSqlParams& params,
                                          const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    TQueryResultPtr result;
    const TRunOutcome out = Run(GetDatabasePath(dbFile), {{sql, params}}, int(TRunKind::Query), &result);
    if (!out.ok)
        throw EDatabaseError(out.error, out.code);
    return result;
}

bool TSqliteHelper::RecordExists(const QString& sql, const TSqlParams& params)
{
    return QueryTable(sql, params, DataDbFile)->RowCount() > 0;
}

bool TSqliteHelper::ExecuteSQL(const QString& sql, const TSqlParams& params, const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    FLastChangedRows = -1;
    const TRunOutcome out = Run(GetDatabasePath(dbFile), {{sql, params}}, int(TRunKind::Execute), nullptr);
    if (!out.ok) {
        FBoxes.Plain(out.error);
        return false;
    }
    FLastChangedRows = out.changes;
    FLastInsertId = out.lastInsertId;
    return true;
}

bool TSqliteHelper::ExecuteInTransaction(const std::vector<TSqlStatement>& statements, const QString& dbFile)
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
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
        out.code = SQLITE_CANTOPEN;
        out.error = QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath);
        return out;
    }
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
    TConnection conn(*FApi);
    if (FApi->open(QFile::encodeName(fullPath).constData(), &conn.FDb) != SQLITE_OK || !conn.FDb)
        throw EAppError(QStringLiteral("无法打开数据库文件“%1”").arg(fullPath));
    FApi->busy_timeout(conn.FDb, FBusyTimeoutMs);
    if (keyed) {
        if (!FApi->key)
            throw EAppError(NoKeySupport);
        if (FApi->key(conn.FDb, FKey.constData(), int(FKey.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥"));
    }
    char* err = nullptr;
    if (FApi->exec(conn.FDb, script.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString();
        if (err)
            FApi->free(err);
        throw EAppError(QStringLiteral("执行数据库脚本失败：%1").arg(msg));
    }
}

static TRunOutcome RunStatement(const TSqliteHelper::TApi& api, sqlite3* db, const QString& sql,
                                const TSqlParams& params, TRunKind kind, TQueryResultPtr* result);

static TRunOutcome RunOnce(const TSqliteHelper::TApi& api, const QString& fullPath,
                           const QByteArray& keyBytes, const QByteArray& prelude,
                           const std::vector<TSqlStatement>& statements, TRunKind kind, TQueryResultPtr* result,
                           int busyTimeoutMs, bool createMissing)
{
    struct TDb {
        const TSqliteHelper::TApi& api;
        sqlite3* db = nullptr;
        ~TDb()
        {
            if (db)
                api.close(db);
        }
    } h{api};

    constexpr int ReadWrite = 0x2;  // and not SQLITE_OPEN_CREATE
    const int rc = !createMissing && api.open_v2
                       ? api.open_v2(fullPath.toUtf8().constData(), &h.db, ReadWrite, nullptr)
                       : api.open(fullPath.toUtf8().constData(), &h.db);
    if (rc != SQLITE_OK) {
        if (!h.db)
            throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”").arg(fullPath), rc);
        throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(fullPath, DatabaseErrorReason(rc)), rc);
    }
    if (!keyBytes.isEmpty()) {
        if (!api.key)
            throw EAppError(NoKeySupport);
        if (api.key(h.db, keyBytes.constData(), int(keyBytes.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥：%1").arg(DatabaseErrorReason(api.errcode(h.db))));
    }
    // Another program reading the file for a moment (a backup, a shell)
    // delays the statement instead of failing it.
    api.busy_timeout(h.db, busyTimeoutMs);
    if (!prelude.isEmpty()) {
        char* err = nullptr;
        api.exec(h.db, prelude.constData(), nullptr, nullptr, &err);
        if (err)
            api.free(err);
    }

    if (kind != TRunKind::Transaction)
        return RunStatement(api, h.db, statements.front().sql, statements.front().params, kind, result);
    // Closing without commit (after a failure) rolls the whole batch back.
    // The write lock is taken at once: a transaction that read first and then
    // waits to write can deadlock with another writer.
    TRunOutcome begun = RunStatement(api, h.db, QStringLiteral("begin immediate"), {}, TRunKind::Execute, nullptr);
    if (!begun.ok)
        return begun;
    qint64 firstInsertId = 0;
    int changes = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
        TRunOutcome out = RunStatement(api, h.db, statements[i].sql, statements[i].params, TRunKind::Execute, nullptr);
        if (!out.ok)
            return out;
        if (i == 0 && out.changes > 0)
            firstInsertId = out.lastInsertId;
        changes += out.changes;
    }
    // The batch's outcome: its first statement's row ID, every statement's changes.
    TRunOutcome done = RunStatement(api, h.db, QStringLiteral("commit"), {}, TRunKind::Execute, nullptr);
    done.lastInsertId = firstInsertId;
    done.changes = changes;
    return done;
}

namespace {
const QString ReadFailed = QStringLiteral("读取数据库失败");
const QString WriteFailed = QStringLiteral("写入数据库失败");
}  // namespace

// Binds the values in order: whole numbers as integers, nulls as null,
// everything else as text (copied by the engine).
static void BindParams(const TSqliteHelper::TApi& api, sqlite3_stmt* stmt, const TSqlParams& params)
{
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        const int idx = i + 1;
        if (v.isNull())
            api.bind_null(stmt, idx);
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                 v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong)
            api.bind_int64(stmt, idx, v.toLongLong());
        else {
            const QString s = v.toString();
            api.bind_text16(stmt, idx, s.utf16(), int(s.size() * sizeof(char16_t)),
                            reinterpret_cast<void (*)(void*)>(-1));
        }
    }
}

static TRunOutcome RunStatement(const TSqliteHelper::TApi& api, sqlite3* db, const QString& sql,
                                const TSqlParams& params, TRunKind kind, TQueryResultPtr* result)
{
    struct TStmt {
        const TSqliteHelper::TApi& api;
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        ~TStmt()
        {
            if (stmt)
                api.finalize(stmt);
        }
    } h{api, db};

    TRunOutcome out;
    auto fail = [&](const QString& what) {
        const int code = api.errcode(h.db);
        out.ok = false;
        out.code = code;
        out.error = EngineError(what, code);
    };

    const int prc = api.prepare16_v2(h.db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &h.stmt, nullptr);
    if (prc != SQLITE_OK) {
        out.notADatabase = (api.errcode(h.db) & 0xff) == SQLITE_NOTADB;
        fail(kind == TRunKind::Query ? ReadFailed : WriteFailed);
        return out;
    }
    if (!h.stmt) {
        fail(kind == TRunKind::Query ? ReadFailed : WriteFailed);
        return out;
    }
    BindParams(api, h.stmt, params);

    if (kind == TRunKind::Execute) {
        if (api.step(h.stmt) != SQLITE_DONE)
            fail(WriteFailed);
        else {
            out.changes = api.changes(h.db);
            if (api.last_insert_rowid)
                out.lastInsertId = api.last_insert_rowid(db);
        }
        return out;
    }

    const int cols = api.column_count(h.stmt);
    QStringList names;
    names.reserve(cols);
    for (int c = 0; c < cols; ++c)
        names << QString::fromUtf16(static_cast<const char16_t*>(api.column_name16(h.stmt, c)));
    QByteArray bytes;
    std::vector<quint64> spans;
    // Lists repeat texts down a column (kinds, statuses, end times, limits):
    // a text met lately in the column points at those bytes instead of
    // taking its own.
    constexpr int Recent = 4;
    struct TRecent {
        quint64 span[Recent] = {TQueryResult::NullSpan, TQueryResult::NullSpan, TQueryResult::NullSpan,
                                TQueryResult::NullSpan};
        int next = 0;
    };
    std::vector<TRecent> recent(size_t(std::max(cols, 0)));
    for (;;) {
        const int src = api.step(h.stmt);
        if (src == SQLITE_DONE)
            break;
        if (src != SQLITE_ROW) {
            out.notADatabase = (api.errcode(h.db) & 0xff) == SQLITE_NOTADB;
            fail(ReadFailed);
            return out;
        }
        for (int c = 0; c < cols; ++c) {
            if (api.column_type(h.stmt, c) == SQLITE_NULL) {
                spans.push_back(TQueryResult::NullSpan);
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(api.column_text(h.stmt, c));
            const QByteArrayView value(text, api.column_bytes(h.stmt, c));
            TRecent& seen = recent[size_t(c)];
            quint64 span = TQueryResult::NullSpan;
            for (int k = 0; k < Recent && span == TQueryResult::NullSpan; ++k) {
                const quint64 s = seen.span[k];
                if (s != TQueryResult::NullSpan && qsizetype(s & 0xffffffffu) == value.size()
                    && QByteArrayView(bytes.constData() + (s >> 32), value.size()) == value)
                    span = s;
            }
            if (span == TQueryResult::NullSpan) {
                if (quint64(bytes.size()) + quint64(value.size()) > 0xffffffffu) {
                    fail(ReadFailed);
                    return out;
                }
                span = TQueryResult::Span(quint32(bytes.size()), quint32(value.size()));
                bytes.append(value);
                seen.span[seen.next] = span;
                seen.next = (seen.next + 1) % Recent;
            }
            spans.push_back(span);
        }
    }
    *result = std::make_unique<TQueryResult>(std::move(names), std::move(bytes), std::move(spans));
    return out;
}

// ---- a connection held open ----

struct TSqliteConnection::TState {
    const TSqliteHelper::TApi* Api = nullptr;
    sqlite3* Db = nullptr;
    QHash<QString, sqlite3_stmt*> Statements;
    int BusyTimeoutMs = BusyTimeoutMs;
    std::function<bool(int)> StillWaiting;
    QElapsedTimer Waited;

    ~TState()
    {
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
        if (count == 0)
            s->Waited.start();
        const int waited = int(s->Waited.elapsed());
        if (waited >= s->BusyTimeoutMs || (s->StillWaiting && !s->StillWaiting(waited)))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(count < 20 ? 2 : 10));
        return 1;
    }
};

TSqliteConnection::TSqliteConnection(std::unique_ptr<TState> state) : F(std::move(state)) {}

TSqliteConnection::~TSqliteConnection() = default;

void TSqliteConnection::SetWaitCheck(std::function<bool(int)> stillWaiting) { F->StillWaiting = std::move(stillWaiting); }

TQueryResultPtr TSqliteConnection::Query(const QString& sql, const TSqlParams& params)
{
    TQueryResultPtr result;
    const TRunOutcome out = RunStatement(*F->Api, F->Db, sql, params, TRunKind::Query, &result);
    if (!out.ok)
        throw EAppError(out.error);
    return result;
}

TRunOutcome TSqliteConnection::Execute(const QString& sql, const TSqlParams& params)
{
    const TSqliteHelper::TApi& api = *F->Api;
    TRunOutcome out;
    auto fail = [&] {
        out.ok = false;
        out.code = api.errcode(F->Db);
        out.error = EngineError(WriteFailed, out.code);
        return out;
    };
    sqlite3_stmt*& st = F->Statements[sql];
    if (!st) {
        if (api.prepare16_v2(F->Db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &st, nullptr) != SQLITE_OK ||
            !st) {
            F->Statements.remove(sql);
            return fail();
        }
    } else {
        api.clear_bindings(st);
    }
    BindParams(api, st, params);
    const int rc = api.step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fail();
        api.reset(st);
        return out;
    }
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
    if (FApi->key && !FKey.isEmpty()) {
        if (const QByteArray last = FLastRawKey.value(full); !last.isEmpty())
            keys.push_back(last);
        if (const QByteArray raw = RawKeyFor(full); !raw.isEmpty() && (keys.empty() || raw != keys.front()))
            keys.push_back(raw);
    }
    keys.push_back(FKey);
    int code = SQLITE_NOTADB;
    for (const QByteArray& key : keys) {
        auto state = std::make_unique<TSqliteConnection::TState>();
        state->Api = FApi.get();
        state->BusyTimeoutMs = FBusyTimeoutMs;
        state->StillWaiting = stillWaiting;
        // Never made anew: an import into an empty file would go nowhere.
        const QByteArray name = full.toUtf8();
        const int rc = FApi->open_v2 ? FApi->open_v2(name.constData(), &state->Db, SQLITE_OPEN_READWRITE, nullptr)
                                     : FApi->open(name.constData(), &state->Db);
        if (rc != SQLITE_OK)
            throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(full, DatabaseErrorReason(rc)), rc);
        if (!key.isEmpty() && FApi->key(state->Db, key.constData(), int(key.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥：%1").arg(DatabaseErrorReason(FApi->errcode(state->Db))));
        FApi->busy_handler(state->Db, &TSqliteConnection::TState::Busy, state.get());
        TQueryResultPtr ignored;
        const TRunOutcome probe = RunStatement(*FApi, state->Db, QStringLiteral("select count(*) from sqlite_master"),
                                               {}, TRunKind::Query, &ignored);
        if (probe.ok) {
            if (key != FKey)
                FLastRawKey.insert(full, key);
            return std::unique_ptr<TSqliteConnection>(new TSqliteConnection(std::move(state)));
        }
        code = probe.code;
        if (!probe.notADatabase)
            break;
    }
    throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(full, DatabaseErrorReason(code)), code);
}

std::unique_ptr<TSqliteHelper> TSqliteHelper::ForWorker() const
{
    // The tools' boxes print and hold nothing: one serves every worker.
    static TConsoleMessageBoxes printOnly;
    auto helper = std::make_unique<TSqliteHelper>(FProgramFolder, printOnly, FKey);
    if (!helper->LoadSqliteLibrary(FLibraryPath))
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    helper->FRawKeys = FRawKeys;
    helper->FLastRawKey = FLastRawKey;
    helper->FIndexedFiles = FIndexedFiles;
    return helper;
}

// ---- files for a worker thread ----

struct TSqliteFiles::TState {
    const TSqliteHelper::TApi* Api = nullptr;
    QByteArray Key;  // the passphrase
    std::mutex Lock;
    QHash<QByteArray, QByteArray> RawBySalt;  // derivations done, by salt

    // The raw key the engine derives from the passphrase and salt.
    QByteArray Raw(const QByteArray& salt)
    {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            if (const auto it = RawBySalt.constFind(salt); it != RawBySalt.constEnd())
                return *it;
        }
        const QByteArray raw = Pbkdf2HmacSha1(Key, salt, 64000, 32);
        const std::lock_guard<std::mutex> hold(Lock);
        RawBySalt.insert(salt, raw);
        return raw;
    }
};

TSqliteFiles TSqliteHelper::Files() const
{
    if (!FApi)
        throw EAppError(QStringLiteral("无法载入数据库引擎“%1”").arg(FLibraryPath));
    TSqliteFiles files;
    files.FState = std::make_shared<TSqliteFiles::TState>();
    files.FState->Api = FApi.get();
    files.FState->Key = FKey;
    return files;
}

QString TSqliteHelper::EngineVersion() const
{
    return FApi && FApi->libversion ? QString::fromUtf8(FApi->libversion()) : QString();
}

namespace {
using TApiRef = const TSqliteHelper::TApi&;

struct TFileConn {
    TApiRef api;
    sqlite3* db = nullptr;
    explicit TFileConn(TApiRef a) : api(a) {}
    ~TFileConn() { Close(); }
    void Close()
    {
        if (db)
            api.close(db);
        db = nullptr;
    }
    // Why it failed, in the user's words.
    QString Message() const { return DatabaseErrorReason(db ? api.errcode(db) : SQLITE_CANTOPEN); }
};

// All rows of a statement as texts joined by '|'; false with the engine's
// message (and code) when it fails.
bool RunRows(TApiRef api, sqlite3* db, const QString& sql, QStringList* rows, QString* error, int* code = nullptr)
{
    sqlite3_stmt* stmt = nullptr;
    auto fail = [&] {
        if (code)
            *code = api.errcode(db);
        // In the user's words: the engine's own English stays out of boxes.
        if (error)
            *error = DatabaseErrorReason(api.errcode(db));
        if (stmt)
            api.finalize(stmt);
        return false;
    };
    if (api.prepare16_v2(db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &stmt, nullptr) != SQLITE_OK)
        return fail();
    for (;;) {
        const int rc = stmt ? api.step(stmt) : SQLITE_DONE;
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail();
        QStringList cells;
        for (int c = 0; c < api.column_count(stmt); ++c)
            cells << QString::fromUtf8(reinterpret_cast<const char*>(api.column_text(stmt, c)),
                                       api.column_bytes(stmt, c));
        if (rows)
            *rows << cells.join(u'|');
    }
    if (stmt)
        api.finalize(stmt);
    return true;
}

bool OpenFile(TApiRef api, const QString& path, bool create, TFileConn& c)
{
    const QByteArray name = QFile::encodeName(path);
    const int rc = api.open_v2 && !create ? api.open_v2(name.constData(), &c.db, SQLITE_OPEN_READWRITE, nullptr)
                                          : api.open(name.constData(), &c.db);
    if (rc != SQLITE_OK)
        return false;
    api.busy_timeout(c.db, BusyTimeoutMs);
    return true;
}

QByteArray RawKeyText(const QByteArray& raw, const QByteArray& salt = {})
{
    return "x'" + raw.toHex().toUpper() + salt.toHex().toUpper() + "'";
}

QByteArray SaltOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(16) : QByteArray();
}
}  // namespace

namespace {
// Opens an existing file with the key that opens it: the raw key derived
// from its salt first, then the passphrase. copyKey is what keys a new file
// so that it opens the same way, salt included.
template <typename RawOf>
QString OpenExisting(TApiRef api, const QByteArray& passphrase, RawOf rawOf, const QString& path, TFileConn& c,
                     QByteArray* copyKey, int* failure = nullptr)
{
    std::vector<std::pair<QByteArray, QByteArray>> tries;  // key, key for a copy
    if (api.key && !passphrase.isEmpty()) {
        const QByteArray salt = SaltOf(path);
        if (salt.size() == 16) {
            const QByteArray raw = rawOf(salt);
            tries.emplace_back(RawKeyText(raw), RawKeyText(raw, salt));
        }
        tries.emplace_back(passphrase, passphrase);
    } else {
        tries.emplace_back(QByteArray(), QByteArray());
    }
    QString error = DatabaseErrorReason(SQLITE_NOTADB);
    int code = SQLITE_NOTADB;
    const auto failed = [&](int with) {
        if (failure)
            *failure = with;
    };
    for (const auto& [key, forCopy] : tries) {
        c.Close();
        if (!OpenFile(api, path, false, c)) {
            failed(c.db ? api.errcode(c.db) : SQLITE_CANTOPEN);
            return c.Message();
        }
        if (!key.isEmpty() && api.key(c.db, key.constData(), int(key.size())) != SQLITE_OK) {
            failed(api.errcode(c.db));
            return QStringLiteral("无法为数据库设置密钥：") + c.Message();
        }
        if (RunRows(api, c.db, QStringLiteral("select count(*) from sqlite_master"), nullptr, &error, &code)) {
            if (copyKey)
                *copyKey = forCopy;
            return {};
        }
        if ((code & 0xff) != SQLITE_NOTADB)
            break;
    }
    c.Close();
    failed(code);
    return error;
}
}  // namespace

// Checks and copies read every page once: a large page cache would only
// stay behind as memory of a program that runs all day.
static void KeepCacheSmall(TApiRef api, sqlite3* db)
{
    api.exec(db, "pragma cache_size = -64", nullptr, nullptr, nullptr);
}

TSqliteFiles::TCheck TSqliteFiles::Check(const QString& fullPath, bool quick) const
{
    TCheck check;
    TApiRef api = *FState->Api;
    check.Exists = QFileInfo(fullPath).isFile();
    if (!check.Exists) {
        check.Problem = QStringLiteral("文件不存在");
        return check;
    }
    TFileConn c(api);
    int code = 0;
    const QString openError = OpenExisting(
        api, FState->Key, [this](const QByteArray& salt) { return FState->Raw(salt); }, fullPath, c, nullptr, &code);
    // Damaged only as the engine says so: a file that is busy, locked or
    // not readable for lack of rights is a healthy file out of reach.
    const auto damagedBy = [](int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; };
    if (!openError.isEmpty()) {
        check.Damaged = damagedBy(code);
        check.Problem = QStringLiteral("无法读取：") + openError;
        return check;
    }
    check.Opens = true;
    QStringList rows;
    QString error;
    KeepCacheSmall(api, c.db);
    if (!RunRows(api, c.db, quick ? QStringLiteral("pragma quick_check") : QStringLiteral("pragma integrity_check"),
                 &rows, &error, &code)) {
        check.Damaged = damagedBy(code);
        check.Problem = QStringLiteral("检查失败：") + error;
        return check;
    }
    check.Intact = rows == QStringList{QStringLiteral("ok")};
    if (!check.Intact) {
        check.Damaged = true;
        check.Problem = QStringLiteral("文件已损坏：") + rows.mid(0, 3).join(QStringLiteral("；"));
        return check;
    }
    rows.clear();
    const bool counted = RunRows(api, c.db,
                                 QStringLiteral("select count(*) from sqlite_master where type='table' and name in "
                                                "('tb_Plan','tb_Holiday','tb_Log')"),
                                 &rows, &error);
    check.HasTables = rows == QStringList{QStringLiteral("3")};
    if (!check.HasTables) {
        // Read in full, yet no schedule in it: as good as lost.
        check.Damaged = counted;
        check.Problem = QStringLiteral("缺少计划、节假日或日志表");
        return check;
    }
    for (auto [table, out] : {std::pair{"tb_Plan", &check.Plans}, std::pair{"tb_Holiday", &check.Holidays}}) {
        rows.clear();
        if (RunRows(api, c.db, QStringLiteral("select count(*) from %1").arg(QLatin1String(table)), &rows, &error) &&
            rows.size() == 1)
            *out = rows[0].toInt();
    }
    return check;
}

QString TSqliteFiles::Backup(const QString& source, const QString& target) const
{
    TApiRef api = *FState->Api;
    if (!api.backup_init || !api.backup_step || !api.backup_finish)
        return QStringLiteral("所用的数据库引擎不能复制数据库");
    auto rawOf = [this](const QByteArray& salt) { return FState->Raw(salt); };
    TFileConn src(api);
    QByteArray copyKey;
    if (!QFileInfo(source).isFile())
        return QStringLiteral("%1: 文件不存在").arg(source);
    if (const QString e = OpenExisting(api, FState->Key, rawOf, source, src, &copyKey); !e.isEmpty())
        return QStringLiteral("%1: %2").arg(source, e);

    TFileConn dst(api);
    const QFileInfo targetInfo(target);
    if (targetInfo.isFile() && targetInfo.size() > 0) {
        if (const QString e = OpenExisting(api, FState->Key, rawOf, target, dst, nullptr); !e.isEmpty())
            return QStringLiteral("%1: %2").arg(target, e);
    } else {
        QFile::remove(target);
        if (!OpenFile(api, target, true, dst))
            return QStringLiteral("%1：%2").arg(target, dst.Message());
        if (!copyKey.isEmpty() && api.key(dst.db, copyKey.constData(), int(copyKey.size())) != SQLITE_OK)
            return QStringLiteral("%1：无法为数据库设置密钥：%2").arg(target, dst.Message());
    }

    KeepCacheSmall(api, src.db);
    KeepCacheSmall(api, dst.db);
    sqlite3_backup* b = api.backup_init(dst.db, "main", src.db, "main");
    if (!b)
        return QStringLiteral("%1：%2").arg(target, dst.Message());
    // Bounded: writes that never stop would restart the copy for ever.
    QElapsedTimer spent;
    spent.start();
    int rc = SQLITE_OK;
    for (;;) {
        rc = api.backup_step(b, PagesPerStep);
        if (rc == SQLITE_DONE)
            break;
        const int primary = rc & 0xff;
        if (rc != SQLITE_OK && primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            break;
        if (spent.elapsed() > 120000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(rc == SQLITE_OK ? PauseMs : 20));
    }
    const int finish = api.backup_finish(b);
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
        return QStringLiteral("%1：%2").arg(target, DatabaseErrorReason(rc == SQLITE_DONE ? finish : rc));
    }
    return {};
}

QString TSqliteFiles::Exec(const QString& fullPath, const QString& sql) const
{
    TApiRef api = *FState->Api;
    TFileConn c(api);
    if (QFileInfo(fullPath).isFile() && QFileInfo(fullPath).size() > 0) {
        if (const QString e = OpenExisting(api, FState->Key, [this](const QByteArray& salt) { return FState->Raw(salt); },
                                           fullPath, c, nullptr);
            !e.isEmpty())
            return e;
    } else {
        if (!OpenFile(api, fullPath, true, c))
            return c.Message();
        if (api.key && !FState->Key.isEmpty())
            api.key(c.db, FState->Key.constData(), int(FState->Key.size()));
    }
    for (const QString& part : sql.split(u';', Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        QString error;
        if (!RunRows(api, c.db, part, nullptr, &error))
            return error;
    }
    return {};
}
