// Statements: their values bound, one open-run-close, and their rows read
// into one block of a result table.

#include "helpers/SqliteEngine.h"

#include <algorithm>

// Each line gets CRLF after it, the last one included: {"a","b"} gives "a\r\nb\r\n". An empty list
// gives an empty string.
QString JoinSql(const QStringList& lines)
{
    QString s;
    for (const QString& line : lines) {
        s += line;
        s += QStringLiteral("\r\n");
    }
    return s;
}

// An ID that parses whole as a 64-bit integer binds as an integer ("42" as 42). Anything else,
// such as "4x", stays text.
QVariant IdParameter(const QString& id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? QVariant(n) : QVariant(id);
}

// Spans hold one entry per cell, row after row, so the row count is spans divided by columns. A
// result with no columns has no rows.
TQueryResult::TQueryResult(QStringList columns, QByteArray bytes, std::vector<quint64> spans)
    : FColumns(std::move(columns)), FBytes(std::move(bytes)), FSpans(std::move(spans))
{
    FRowCount = FColumns.isEmpty() ? 0 : int(FSpans.size() / size_t(FColumns.size()));
}

// A span keeps the cell's offset in the block in its high 32 bits and its length in its low 32
// bits. Offset 10 with length 3 reads bytes 10 to 12.
QByteArrayView TQueryResult::Utf8(int row, int column) const
{
    const quint64 span = SpanAt(row, column);
    if (span == NullSpan)
        return {};
    return QByteArrayView(FBytes.constData() + (span >> 32), qsizetype(span & 0xffffffffu));
}

bool TQueryResult::IsNull(int row, int column) const { return SpanAt(row, column) == NullSpan; }

// SQL NULL and empty text stay apart: NULL gives a null QString, empty text an empty but non-null
// one.
QString TQueryResult::Value(int row, int column) const
{
    if (IsNull(row, column))
        return QString();
    const QByteArrayView bytes = Utf8(row, column);
    // Not null even when empty, as the engine's empty text.
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
}

// Compares names case-insensitively and takes the first match. A missing column throws, so callers
// never get -1.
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

namespace SqliteEngine {

// Each run opens its own connection, and the guard closes it on every way out, exceptions
// included. Query and Execute run only the first statement, so the list must not be empty.
// Transaction runs them all under one write lock.
TRunOutcome RunOnce(const TSqliteHelper::TApi& api, const QString& fullPath,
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
    // Without createMissing, and with open_v2 present, a missing file fails to open instead of
    // being created. Plain open creates it.
    const int rc = !createMissing && api.open_v2
                       ? api.open_v2(fullPath.toUtf8().constData(), &h.db, ReadWrite, nullptr)
                       : api.open(fullPath.toUtf8().constData(), &h.db);
    if (rc != SQLITE_OK) {
        if (!h.db)
            throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”").arg(fullPath), rc);
        throw EDatabaseError(QStringLiteral("无法打开数据库文件“%1”：%2").arg(fullPath, DatabaseErrorReason(rc)), rc);
    }
    // The key is set only when bytes are given. Keyed bytes with an engine that lacks the key
    // entry point throw before any statement runs.
    if (!keyBytes.isEmpty()) {
        if (!api.key)
            throw EAppError(NoKeySupport);
        if (api.key(h.db, keyBytes.constData(), int(keyBytes.size())) != SQLITE_OK)
            throw EAppError(QStringLiteral("无法为数据库设置密钥：%1").arg(DatabaseErrorReason(api.errcode(h.db))));
    }
    // Another program reading the file for a moment (a backup, a shell)
    // delays the statement instead of failing it.
    api.busy_timeout(h.db, busyTimeoutMs);
    // A failing prelude is not reported; its error text is only freed.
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
        // Returning here runs the guard, which closes the connection without commit, so the
        // earlier statements of the batch are rolled back.
        if (!out.ok)
            return out;
        // Only a first statement that changed rows sets the row ID. If statement 1 inserts row 7
        // and statement 2 inserts row 8, the outcome reports 7.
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

// Binds by position, the first value to index 1. Integer types bind as 64-bit integers and null
// variants as NULL. Every other type, a double or a bool too, binds as its toString text. The -1
// destructor is SQLITE_TRANSIENT, so the engine copies the text before the local string goes away.
void BindParams(const TSqliteHelper::TApi& api, sqlite3_stmt* stmt, const TSqlParams& params)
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

TRunOutcome RunStatement(const TSqliteHelper::TApi& api, sqlite3* db, const QString& sql,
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
    // Failures go into the outcome instead of throwing; the code is the connection's last error.
    auto fail = [&](const QString& what) {
        const int code = api.errcode(h.db);
        out.ok = false;
        out.code = code;
        out.error = EngineError(what, code);
    };

    const int prc = api.prepare16_v2(h.db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &h.stmt, nullptr);
    if (prc != SQLITE_OK) {
        // The low byte of an extended error code is its primary code, so any extended form still
        // counts as SQLITE_NOTADB.
        out.notADatabase = (api.errcode(h.db) & 0xff) == SQLITE_NOTADB;
        fail(kind == TRunKind::Query ? ReadFailed : WriteFailed);
        return out;
    }
    // Text with no statement in it, only a comment for instance, prepares without error but yields
    // no statement. It is treated as a failure.
    if (!h.stmt) {
        fail(kind == TRunKind::Query ? ReadFailed : WriteFailed);
        return out;
    }
    BindParams(api, h.stmt, params);

    if (kind == TRunKind::Execute) {
        // Execute expects the statement to finish in one step, so one that returns a row counts as
        // a failure.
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
    // Rows are read until DONE, and any other step code fails the whole read. The result is set
    // only after the loop, so a failed read leaves it as it was.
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
            // Only the column's last four stored texts are checked, by length and then by bytes.
            // In a column of "A","B","A", the third cell reuses the first one's span.
            for (int k = 0; k < Recent && span == TQueryResult::NullSpan; ++k) {
                const quint64 s = seen.span[k];
                if (s != TQueryResult::NullSpan && qsizetype(s & 0xffffffffu) == value.size()
                    && QByteArrayView(bytes.constData() + (s >> 32), value.size()) == value)
                    span = s;
            }
            if (span == TQueryResult::NullSpan) {
                // Offsets and lengths are 32-bit, so a result whose bytes would pass 4 GiB fails
                // rather than wraps.
                if (quint64(bytes.size()) + quint64(value.size()) > 0xffffffffu) {
                    fail(ReadFailed);
                    return out;
                }
                span = TQueryResult::Span(quint32(bytes.size()), quint32(value.size()));
                bytes.append(value);
                // Only newly stored texts enter the ring, each overwriting the oldest slot. A
                // reused text does not refresh its place.
                seen.span[seen.next] = span;
                seen.next = (seen.next + 1) % Recent;
            }
            spans.push_back(span);
        }
    }
    *result = std::make_unique<TQueryResult>(std::move(names), std::move(bytes), std::move(spans));
    return out;
}

}  // namespace SqliteEngine
