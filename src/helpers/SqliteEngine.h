#pragma once
// The database engine as the helpers' Sqlite*.cpp files share it: its
// opaque handles, the result codes they read, the entry points bound when
// its library is loaded, and the runner of statements. Other code goes
// through SqliteHelper.h.

#include "helpers/SqliteHelper.h"

#include <vector>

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
constexpr int SQLITE_ERROR = 1;
constexpr int SQLITE_PERM = 3;
constexpr int SQLITE_READONLY = 8;
constexpr int SQLITE_IOERR = 10;
constexpr int SQLITE_CORRUPT = 11;
constexpr int SQLITE_FULL = 13;
constexpr int SQLITE_CANTOPEN = 14;
constexpr int SQLITE_CONSTRAINT = 19;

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

namespace SqliteEngine {

inline const QString NoKeySupport = QStringLiteral("所用的数据库引擎不支持加密数据库");
inline const QString ReadFailed = QStringLiteral("读取数据库失败");
inline const QString WriteFailed = QStringLiteral("写入数据库失败");

// What failed and why, in the user's words: the statement and the engine's
// own English stay out of the boxes.
QString EngineError(const QString& what, int code);

// Execute runs one statement; Transaction runs several between begin and commit.
enum class TRunKind { Query, Execute, Transaction };

// Opens fullPath, applies the key, runs sql, closes. With a query the result
// is filled. Opening errors raise; statement errors come back in the outcome.
// prelude, when not empty, runs first; its failure is ignored.
TRunOutcome RunOnce(const TSqliteHelper::TApi& api, const QString& fullPath,
                    const QByteArray& keyBytes, const QByteArray& prelude,
                    const std::vector<TSqlStatement>& statements, TRunKind kind, TQueryResultPtr* result,
                    int busyTimeoutMs, bool createMissing);

// Prepares, binds and runs one statement on an open connection; a query
// reads its rows into result.
TRunOutcome RunStatement(const TSqliteHelper::TApi& api, sqlite3* db, const QString& sql,
                         const TSqlParams& params, TRunKind kind, TQueryResultPtr* result);

// Binds the values in order: whole numbers as integers, nulls as null,
// everything else as text (copied by the engine).
void BindParams(const TSqliteHelper::TApi& api, sqlite3_stmt* stmt, const TSqlParams& params);

}  // namespace SqliteEngine
