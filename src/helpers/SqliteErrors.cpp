// The engine's result codes in the user's words.

#include "helpers/SqliteEngine.h"

QString DatabaseErrorReason(int code)
{
    QString reason;
    // Masking to the low byte maps an extended code onto its primary one, e.g. 0x10A & 0xff =
    // 0x0A, which is SQLITE_IOERR.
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
    // The full code, extended part included, follows the reason.
    return reason + QStringLiteral("（错误代码 %1）").arg(code);
}

bool IsLockFailure(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool IsPassingDatabaseFailure(int code)
{
    // Locks, a full disk, rights, opening and I/O give true; corruption, not-a-database,
    // constraint, SQL errors and every other code give false.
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

namespace SqliteEngine {

QString EngineError(const QString& what, int code)
{
    // SQLITE_OK adds no reason: the text is just what.
    if (code == SQLITE_OK)
        return what;
    return what + QStringLiteral("：") + DatabaseErrorReason(code);
}

}  // namespace SqliteEngine
