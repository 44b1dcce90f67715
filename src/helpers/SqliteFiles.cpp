// Whole database files from a worker thread: checked, copied, written to.

#include "helpers/SqliteEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <mutex>
#include <thread>

// Shared through a shared_ptr by every copy of a TSqliteFiles, so derived keys are cached once for
// all copies and threads that use them.
struct TSqliteFiles::TState {
    const TSqliteHelper::TApi* Api = nullptr;
    QByteArray Key;  // the passphrase
    std::mutex Lock;
    QHash<QByteArray, QByteArray> RawBySalt;  // derivations done, by salt

    // The raw key the engine derives from the passphrase and salt.
    QByteArray Raw(const QByteArray& salt)
    {
        {
            // The lookup holds the lock only briefly; the derivation below runs without it, so
            // other threads are not held up while it computes.
            const std::lock_guard<std::mutex> hold(Lock);
            if (const auto it = RawBySalt.constFind(salt); it != RawBySalt.constEnd())
                return *it;
        }
        // Two threads may derive the same salt at once; the derivation gives the same bytes for
        // the same input, so the second insert stores an equal value.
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
    // The state keeps a raw pointer to the helper's API table, so the helper's loaded library must
    // outlive every use of the returned object.
    TSqliteFiles files;
    files.FState = std::make_shared<TSqliteFiles::TState>();
    files.FState->Api = FApi.get();
    files.FState->Key = FKey;
    return files;
}

namespace {
using TApiRef = const TSqliteHelper::TApi&;

// Closes its handle at scope exit, and before each new try in OpenExisting.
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
    // Prepare can succeed and still leave a null statement (SQL with no statement in it); the loop
    // treats that as done with no rows.
    if (api.prepare16_v2(db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &stmt, nullptr) != SQLITE_OK)
        return fail();
    for (;;) {
        const int rc = stmt ? api.step(stmt) : SQLITE_DONE;
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail();
        QStringList cells;
        // Cells are read as UTF-8 text; a NULL column yields an empty string, so a NULL and ''
        // give the same cell.
        for (int c = 0; c < api.column_count(stmt); ++c)
            cells << QString::fromUtf8(reinterpret_cast<const char*>(api.column_text(stmt, c)),
                                       api.column_bytes(stmt, c));
        // rows may be null when only the result of running matters.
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
    // With create set, or without open_v2, the plain open is used, which creates the file if it is
    // missing.
    const int rc = api.open_v2 && !create ? api.open_v2(name.constData(), &c.db, SQLITE_OPEN_READWRITE, nullptr)
                                          : api.open(name.constData(), &c.db);
    if (rc != SQLITE_OK)
        return false;
    // Each file connection waits for locks up to the shared timeout instead of failing at once.
    api.busy_timeout(c.db, BusyTimeoutMs);
    return true;
}

QByteArray RawKeyText(const QByteArray& raw, const QByteArray& salt = {})
{
    // Example: raw bytes AB 01 with no salt give x'AB01'; with a one-byte salt CD they give
    // x'AB01CD'.
    return "x'" + raw.toHex().toUpper() + salt.toHex().toUpper() + "'";
}

QByteArray SaltOf(const QString& path)
{
    QFile f(path);
    // A file shorter than 16 bytes returns fewer; OpenExisting then skips the raw key and tries
    // only the passphrase.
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
    // With key support and a passphrase, the raw key comes first when a full 16-byte salt was
    // read, then the passphrase, and a copy keeps each try's key pairing. Otherwise a single try
    // uses no key.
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
        // Each try reopens the file, so a key applied by an earlier try does not stay on the
        // handle.
        c.Close();
        if (!OpenFile(api, path, false, c)) {
            failed(c.db ? api.errcode(c.db) : SQLITE_CANTOPEN);
            return c.Message();
        }
        if (!key.isEmpty() && !api.key) {
            failed(SQLITE_ERROR);
            return SqliteEngine::NoKeySupport;
        }
        if (!key.isEmpty() && api.key(c.db, key.constData(), int(key.size())) != SQLITE_OK) {
            failed(api.errcode(c.db));
            return QStringLiteral("无法为数据库设置密钥：") + c.Message();
        }
        // Reading the schema proves the key. On success, copyKey receives the key that keys a copy
        // the same way; a not-a-database failure moves on to the next key, and any other failure
        // stops.
        if (RunRows(api, c.db, QStringLiteral("select count(*) from sqlite_master"), nullptr, &error, &code)) {
            if (copyKey)
                *copyKey = forCopy;
            return {};
        }
        if ((code & 0xff) != SQLITE_NOTADB)
            break;
    }
    // Every try failed: the handle is closed, and failure and the returned text come from the last
    // read.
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
    // The checks stop at the first problem, and each leaves set the flags it reached: Exists,
    // Opens, Intact, HasTables, then the counts.
    check.Exists = QFileInfo(fullPath).isFile();
    if (!check.Exists) {
        check.Problem = QStringLiteral("文件不存在");
        return check;
    }
    TFileConn c(api);
    int code = 0;
    // No copy key is needed here; code receives the result code of the failing step.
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
    // A healthy file yields exactly one row, "ok"; any other result lists problems, and the first
    // three are joined into the message.
    check.Intact = rows == QStringList{QStringLiteral("ok")};
    if (!check.Intact) {
        check.Damaged = true;
        check.Problem = QStringLiteral("文件已损坏：") + rows.mid(0, 3).join(QStringLiteral("；"));
        return check;
    }
    rows.clear();
    // Counts how many of the three named tables exist; only "3" means all are present.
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
    // A count is stored only when its query returns one row; otherwise Plans or Holidays keep
    // their defaults.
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
    // Without all three backup entry points, nothing is copied.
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
    // A non-empty target is opened as an existing database with its own keys, and the copy
    // overwrites its pages. An empty or missing target is removed and created anew, then keyed
    // with copyKey so that it opens the same way as the source.
    if (targetInfo.isFile() && targetInfo.size() > 0) {
        if (const QString e = OpenExisting(api, FState->Key, rawOf, target, dst, nullptr); !e.isEmpty())
            return QStringLiteral("%1: %2").arg(target, e);
    } else {
        QFile::remove(target);
        if (!OpenFile(api, target, true, dst))
            return QStringLiteral("%1：%2").arg(target, dst.Message());
        if (!copyKey.isEmpty() && !api.key)
            return QStringLiteral("%1：%2").arg(target, SqliteEngine::NoKeySupport);
        if (!copyKey.isEmpty() && api.key(dst.db, copyKey.constData(), int(copyKey.size())) != SQLITE_OK)
            return QStringLiteral("%1：无法为数据库设置密钥：%2").arg(target, dst.Message());
    }

    KeepCacheSmall(api, src.db);
    KeepCacheSmall(api, dst.db);
    // Copies the main database of src into the main database of dst.
    sqlite3_backup* b = api.backup_init(dst.db, "main", src.db, "main");
    if (!b)
        return QStringLiteral("%1：%2").arg(target, dst.Message());
    // Bounded: writes that never stop would restart the copy for ever.
    QElapsedTimer spent;
    spent.start();
    int rc = SQLITE_OK;
    for (;;) {
        // Copies PagesPerStep pages per step, pausing PauseMs after each successful step; a busy
        // or locked step is retried after 20 ms, and any other result ends the loop.
        rc = api.backup_step(b, PagesPerStep);
        if (rc == SQLITE_DONE)
            break;
        const int primary = rc & 0xff;
        if (rc != SQLITE_OK && primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            break;
        // Stops after 120 s in total, whatever the last step returned.
        if (spent.elapsed() > 120000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(rc == SQLITE_OK ? PauseMs : 20));
    }
    // finish always runs, to release the backup object. If the steps reached DONE, a failure from
    // finish is reported; otherwise the last step's code is, e.g. SQLITE_BUSY when time ran out
    // while the source stayed locked.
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
    // An existing non-empty file is opened with its own keys; otherwise the file is created and
    // keyed with the passphrase itself, not with a raw key.
    if (QFileInfo(fullPath).isFile() && QFileInfo(fullPath).size() > 0) {
        if (const QString e = OpenExisting(api, FState->Key, [this](const QByteArray& salt) { return FState->Raw(salt); },
                                           fullPath, c, nullptr);
            !e.isEmpty())
            return e;
    } else {
        if (!OpenFile(api, fullPath, true, c))
            return c.Message();
        // A new file made without its key would hold the data in the clear.
        if (!FState->Key.isEmpty() && !api.key)
            return SqliteEngine::NoKeySupport;
        if (!FState->Key.isEmpty() && api.key(c.db, FState->Key.constData(), int(FState->Key.size())) != SQLITE_OK)
            return QStringLiteral("无法为数据库设置密钥：") + c.Message();
    }
    // Statements run one by one with no transaction around them: the first failure returns its
    // reason, and the statements before it stay applied.
    for (const QString& part : sql.split(u';', Qt::SkipEmptyParts)) {
        // Parts that are only whitespace, such as the text after the last ';', are skipped.
        if (part.trimmed().isEmpty())
            continue;
        QString error;
        if (!RunRows(api, c.db, part, nullptr, &error))
            return error;
    }
    return {};
}
