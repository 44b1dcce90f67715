#pragma once
// Access to the keyed schedule database. Every call opens the file, runs one
// statement and closes it again; no connection is kept between calls.
// Values always travel as bound parameters ("?" in the statement text).

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "helpers/MessageHelper.h"

// Files of the program folder.
inline const QString DataDbFile = QStringLiteral("Data/Data.dll");
inline const QString ConfigIniFile = QStringLiteral("Data/Config.ini");
inline const QString EngineLibraryFile = QStringLiteral("Data/orvel.so");

using TSqlParams = QList<QVariant>;

// One statement with its bound values.
struct TSqlStatement {
    QString sql;
    TSqlParams params;
};

// What one open-run-close gave.
struct TRunOutcome {
    bool ok = true;
    bool notADatabase = false;  // failed before anything ran: the key does not open the file
    int code = 0;               // the engine's result code of a failure
    int changes = 0;            // rows an update, insert or delete changed
    qint64 lastInsertId = 0;    // the row ID an insert gave
    QString error;
};

// A row ID as a bound value: an integer when the text is one.
QVariant IdParameter(const QString& id);

// Joins statement lines, each followed by CR LF (the last included).
QString JoinSql(const QStringList& lines);

// An in-memory result table, read in full before the database is closed.
// The values stay UTF-8 as the engine gives them, in one block: a list of
// thousands of plans would otherwise hold a string object per value while
// it is loaded.
class TQueryResult {
public:
    // `spans` holds a Span (or NullSpan) per value, row by row.
    TQueryResult(QStringList columns, QByteArray bytes, std::vector<quint64> spans);

    int RowCount() const { return FRowCount; }
    int ColumnCount() const { return int(FColumns.size()); }
    const QStringList& Columns() const { return FColumns; }

    // Cursor over the rows.
    bool Eof() const { return FRow >= FRowCount; }
    void Next() { ++FRow; }
    int Row() const { return FRow; }

    // Column by name, without regard to case; raises for an unknown column.
    int FieldIndex(const QString& name) const;
    QString FieldAsString(const QString& name) const;
    // A null value gives a null text.
    QString Value(int row, int column) const;
    // The value's UTF-8 bytes, valid while the result lives.
    QByteArrayView Utf8(int row, int column) const;
    bool IsNull(int row, int column) const;

    // A value's place in the block: offset in the high 32 bits, size in
    // the low ones; NullSpan for a null value.
    static constexpr quint64 NullSpan = ~quint64(0);
    static quint64 Span(quint32 offset, quint32 size) { return (quint64(offset) << 32) | size; }

private:
    quint64 SpanAt(int row, int column) const { return FSpans[size_t(row) * size_t(FColumns.size()) + size_t(column)]; }

    QStringList FColumns;
    QByteArray FBytes;
    std::vector<quint64> FSpans;
    int FRowCount = 0;
    int FRow = 0;
};
using TQueryResultPtr = std::unique_ptr<TQueryResult>;

class TSqliteFiles;
class TSqliteConnection;

class TSqliteHelper {
public:
    // key is the database passphrase; an empty key opens unkeyed files
    // (used to measure the cost of the cipher).
    TSqliteHelper(QString programFolder, TMessageBoxes& boxes, QByteArray key);
    ~TSqliteHelper();
    TSqliteHelper(const TSqliteHelper&) = delete;
    TSqliteHelper& operator=(const TSqliteHelper&) = delete;

    // Loads the engine library (relative to the program folder, or a bare
    // library name the system finds) once. False when
    // it cannot be loaded; raises when a required entry point is missing.
    bool LoadSqliteLibrary(const QString& libraryPath);
    bool IsLoaded() const;

    QString GetDatabasePath(const QString& relativeName) const;
    const QString& ProgramFolder() const { return FProgramFolder; }

    // Raises every error to the caller.
    TQueryResultPtr QueryTable(const QString& sql, const TSqlParams& params,
                               const QString& dbFile = DataDbFile);
    bool RecordExists(const QString& sql, const TSqlParams& params);
    // Opening errors are raised; a failing statement is shown in a plain
    // message box and gives false.
    bool ExecuteSQL(const QString& sql, const TSqlParams& params, const QString& dbFile = DataDbFile);
    bool InsertData(const QString& sql, const TSqlParams& params, const QString& dbFile = DataDbFile);
    // These two also give false when the statement ran but changed no row;
    // LastChangedRows() then tells that case (0) from a failed statement (-1).
    bool UpdateData(const QString& sql, const TSqlParams& params, const QString& dbFile = DataDbFile);
    bool DeleteData(const QString& sql, const TSqlParams& params, const QString& dbFile = DataDbFile);
    int LastChangedRows() const { return FLastChangedRows; }
    // The row ID the last successful insert gave.
    qint64 LastInsertId() const { return FLastInsertId; }
    // Runs the statements in one transaction on one opening: all of them or,
    // when one fails (shown in a plain message box, false), none.
    bool ExecuteInTransaction(const std::vector<TSqlStatement>& statements, const QString& dbFile = DataDbFile);
    // The same without a box and without raising: what happened comes back,
    // a file that cannot be opened included (for work off the window's thread).
    TRunOutcome RunStatements(const std::vector<TSqlStatement>& statements, bool inTransaction,
                              const QString& dbFile = DataDbFile);
    // How long a statement waits for a file another connection has locked.
    void SetBusyTimeout(int ms) { FBusyTimeoutMs = ms; }
    // Off: a file that is missing is not made anew (empty) but fails to open.
    void SetCreateMissing(bool on) { FCreateMissing = on; }
    int BusyTimeout() const { return FBusyTimeoutMs; }

    // Runs a whole script (several statements) on a keyed file given by full
    // path. Only the database-creation tool and tests use it.
    void ExecScript(const QString& fullPath, const QString& script, bool keyed = true);

    // Database files for a worker thread: its own connections, keyed as this
    // helper keys them. Raises when the engine is not bound.
    TSqliteFiles Files() const;
    // A helper of its own for a worker thread: the same folder, passphrase
    // and engine (bound again), the keys already derived, boxes that only
    // print (a worker shows none), and the default wait for a lock (a worker
    // may wait where the window must not). Made here, then used only there.
    std::unique_ptr<TSqliteHelper> ForWorker() const;
    // One connection held open for a long job on a file that exists (an
    // import): see TSqliteConnection. Raises when the file cannot be opened
    // or read (EDatabaseError with the engine's code). stillWaiting: as
    // TSqliteConnection::SetWaitCheck, from the first read on.
    std::unique_ptr<TSqliteConnection> Connect(std::function<bool(int waitedMs)> stillWaiting = {},
                                               const QString& dbFile = DataDbFile);
    // The bound engine's version ("3.x.y"), empty when none is bound.
    QString EngineVersion() const;

    struct TApi;  // the bound entry points

private:
    class TConnection;
    QByteArray RawKeyFor(const QString& fullPath);
    TRunOutcome Run(const QString& fullPath, const std::vector<TSqlStatement>& statements, int kind,
                    TQueryResultPtr* result);
    TRunOutcome RunKeyed(const QString& fullPath, const QByteArray& prelude,
                         const std::vector<TSqlStatement>& statements, int kind, TQueryResultPtr* result);

    QString FProgramFolder;
    TMessageBoxes& FBoxes;
    QByteArray FKey;
    QString FLibraryPath;
    void* FLibrary = nullptr;
    std::unique_ptr<TApi> FApi;
    // Derived raw keys by database salt, so the slow key derivation runs once
    // per file rather than once per statement.
    QHash<QByteArray, QByteArray> FRawKeys;
    // The raw key that last opened each file; tried first, so a statement
    // need not read the salt.
    QHash<QString, QByteArray> FLastRawKey;
    int FLastChangedRows = -1;
    // Files of this run whose indexes have been seen to; an older file gets
    // them on its first statement.
    QSet<QString> FIndexedFiles;
    qint64 FLastInsertId = 0;
    int FBusyTimeoutMs;
    bool FCreateMissing = true;
};

// A connection that stays open across statements, for work on a worker
// thread that runs many of them (an import): each statement text is prepared
// once and kept. Used on one thread. A transaction that has not been
// committed when the connection closes is rolled back.
class TSqliteConnection {
public:
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    // Raises when it fails.
    TQueryResultPtr Query(const QString& sql, const TSqlParams& params);
    // Reports what happened, as RunStatements does.
    TRunOutcome Execute(const QString& sql, const TSqlParams& params = {});

    // While another connection holds the file, a statement waits up to the
    // helper's busy timeout; stillWaiting is asked every few milliseconds
    // meanwhile (with the milliseconds waited) and ends the wait early when
    // it says false.
    void SetWaitCheck(std::function<bool(int waitedMs)> stillWaiting);

private:
    friend class TSqliteHelper;
    struct TState;
    explicit TSqliteConnection(std::unique_ptr<TState> state);
    std::unique_ptr<TState> F;
};

// Keyed database files opened from a worker thread. Each call opens its own
// connections and closes them again; nothing is shared with the helper's own
// calls but the bound engine and the passphrase. Copyable; valid while the
// helper that made it lives.
class TSqliteFiles {
public:
    struct TCheck {
        bool Exists = false;
        bool Opens = false;      // the key opens it and it can be read
        bool Intact = false;     // the engine's integrity check passed
        bool HasTables = false;  // tb_Plan, tb_Holiday and tb_Log are there
        int Plans = -1;          // rows of tb_Plan
        int Holidays = -1;       // rows of tb_Holiday
        QString Problem;         // what is wrong, for the user
        // The engine found it damaged (or it holds no schedule): only then
        // may a copy take its place. A file locked by another program, or
        // unreadable for lack of rights, is not damaged.
        bool Damaged = false;
        bool Good() const { return Opens && Intact && HasTables; }
    };
    // quick: the engine's quick check (no index contents) instead of the full one.
    TCheck Check(const QString& fullPath, bool quick) const;

    // Copies source into target with the engine's online backup, in steps
    // that let other connections write in between (a write restarts the
    // copy). A target that is there is overwritten in place and keeps its
    // key; a new one is keyed as the source, salt included, so it opens like
    // the original. Empty text on success, else what failed.
    QString Backup(const QString& source, const QString& target) const;

    // Runs statements on a file (tests, and a restored copy's upgrade).
    QString Exec(const QString& fullPath, const QString& sql) const;

    // Pages copied per step and the pause between steps.
    static constexpr int PagesPerStep = 64;
    static constexpr int PauseMs = 2;

private:
    friend class TSqliteHelper;
    struct TState;
    std::shared_ptr<TState> FState;
};

// How long a statement waits by default for a file that another connection
// has locked.
constexpr int BusyTimeoutMs = 5000;
// How long the window's own statements wait, once the program runs: the
// schedule and the sound never wait longer on another program's lock.
constexpr int WindowBusyTimeoutMs = 50;

// Why the engine failed (its result code), in words for the user.
QString DatabaseErrorReason(int code);
// Result codes of a failure that goes away by itself or by the user's hand
// (the file locked, the disk full, no rights for a while): worth a retry.
// Another connection holds the file (as against a full disk or missing rights).
bool IsLockFailure(int code);
bool IsPassingDatabaseFailure(int code);

// The database failed: the file could not be opened or a query could not be
// read (with the engine's result code).
class EDatabaseError : public EAppError {
public:
    EDatabaseError(const QString& message, int code) : EAppError(message), Code(code) {}
    int Code;
};

// PBKDF2 with HMAC-SHA1: the key derivation of the keyed engine.
QByteArray Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int rounds, int length);

// The schema of a new database (all three tables and their indexes).
QString ScheduleSchemaScript();
// The indexes alone, each made only when missing.
QString ScheduleIndexScript();
// The columns a file of an older version lacks (the statement fails
// harmlessly on a file that has them); run after the indexes.
QString ScheduleUpgradeScript();
