#include "engine/DatabaseBackup.h"

#include <malloc.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace DatabaseBackup {
namespace {
// The number written in digits [from, from + n) of text; -1 when any is not
// an ASCII digit.
int Digits(QStringView text, qsizetype from, qsizetype n)
{
    int value = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

QString DataFile(const QString& programFolder) { return programFolder + DataDbFile; }

// A file the engine was writing, with what it keeps beside it: a copy that
// failed leaves nothing behind.
void RemoveUnfinished(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// What a copy cut short by a crash or a power cut left in the folder.
void RemoveLeftovers(const QString& programFolder)
{
    const QDir dir(Folder(programFolder));
    for (const QString& name :
         dir.entryList({QStringLiteral("*.part"), QStringLiteral("*.part-journal"), QStringLiteral("*.part-wal"),
                        QStringLiteral("*.part-shm")},
                       QDir::Files))
        QFile::remove(dir.filePath(name));
}

// A copy is written under a temporary name and renamed once it has been
// checked, so a copy that is there is a whole one.
QString WriteChecked(const TSqliteFiles& files, const QString& source, const QString& target, int* plans)
{
    const QString part = target + QStringLiteral(".part");
    RemoveUnfinished(part);
    if (const QString e = files.Backup(source, part); !e.isEmpty()) {
        RemoveUnfinished(part);
        return e;
    }
    const TSqliteFiles::TCheck check = files.Check(part, false);
    if (!check.Good()) {
        RemoveUnfinished(part);
        return check.Problem;
    }
    if (plans)
        *plans = check.Plans;
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        RemoveUnfinished(part);
        return QStringLiteral("%1: 无法改名").arg(target);
    }
    RemoveUnfinished(part);  // a journal the check left
    return {};
}

std::optional<TBackupInfo> NewestGood(const TSqliteFiles& files, const QString& programFolder)
{
    for (TBackupInfo& b : List(files, programFolder, false)) {
        b.Check = files.Check(b.Path, false);
        if (b.Check.Good())
            return b;
    }
    return std::nullopt;
}
}  // namespace

QString Folder(const QString& programFolder) { return programFolder + QStringLiteral("Data/Backup/"); }

QString DailyName(const QDate& day) { return QStringLiteral("Data-%1.dll").arg(day.toString(QStringLiteral("yyyy-MM-dd"))); }

QString SavedName(const QDateTime& at)
{
    return QStringLiteral("Data-%1.dll").arg(at.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

// By hand rather than by a regular expression: compiling one maps half a
// megabyte of the pattern compiler into a program that stays open all day.
bool ParseName(QStringView name, QDate* day, QTime* time)
{
    // "Data-yyyy-MM-dd.dll" or "Data-yyyy-MM-dd-HHmmss.dll"
    constexpr qsizetype DailyLength = 19, SavedLength = 26;
    if ((name.size() != DailyLength && name.size() != SavedLength) || !name.startsWith(u"Data-")
        || !name.endsWith(u".dll") || name[9] != u'-' || name[12] != u'-')
        return false;
    const int y = Digits(name, 5, 4), mo = Digits(name, 10, 2), dd = Digits(name, 13, 2);
    if (y < 0 || mo < 0 || dd < 0 || !QDate::isValid(y, mo, dd))
        return false;
    const QDate d(y, mo, dd);
    QTime t;
    if (name.size() == SavedLength) {
        const int h = Digits(name, 16, 2), m = Digits(name, 18, 2), s = Digits(name, 20, 2);
        if (name[15] != u'-' || h < 0 || m < 0 || s < 0 || !QTime::isValid(h, m, s))
            return false;
        t = QTime(h, m, s);
    }
    *day = d;
    *time = t;
    return true;
}

std::vector<TBackupInfo> List(const TSqliteFiles& files, const QString& programFolder, bool check)
{
    std::vector<TBackupInfo> out;
    const QDir dir(Folder(programFolder));
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files)) {
        TBackupInfo b;
        b.FileName = fi.fileName();
        if (!ParseName(b.FileName, &b.Date, &b.Time))
            continue;
        b.Path = fi.absoluteFilePath();
        b.Size = fi.size();
        out.push_back(std::move(b));
    }
    // Newest first; of one day, a copy saved at a moment is newer than the
    // daily one made at the day's start.
    std::sort(out.begin(), out.end(), [](const TBackupInfo& a, const TBackupInfo& b) {
        if (a.Date != b.Date)
            return a.Date > b.Date;
        const int ta = a.Time.isValid() ? a.Time.msecsSinceStartOfDay() : -1;
        const int tb = b.Time.isValid() ? b.Time.msecsSinceStartOfDay() : -1;
        return ta > tb;
    });
    if (check)
        for (TBackupInfo& b : out)
            b.Check = files.Check(b.Path, true);
    return out;
}

int Prune(const QString& programFolder, int keep)
{
    // Listing needs no engine: the names carry the dates.
    const std::vector<TBackupInfo> all = List(TSqliteFiles(), programFolder, false);
    int removed = 0;
    for (size_t i = size_t(std::max(keep, 1)); i < all.size(); ++i)
        if (QFile::remove(all[i].Path))
            ++removed;
    return removed;
}

TDailyResult MakeDaily(const TSqliteFiles& files, const QString& programFolder, const QDate& today, int keep)
{
    TDailyResult r;
    r.Current = files.Check(DataFile(programFolder), true);
    if (!r.Current.Good()) {
        // Only a file the engine calls damaged may be replaced by a copy;
        // one that is busy or out of reach is healthy and waits.
        if (r.Current.Damaged)
            r.NewestGood = NewestGood(files, programFolder);
        else
            r.Error = r.Current.Problem;
        return r;
    }
    const QString target = Folder(programFolder) + DailyName(today);
    RemoveLeftovers(programFolder);
    if (QFileInfo::exists(target))
        return r;
    if (!QDir().mkpath(Folder(programFolder))) {
        r.Error = QStringLiteral("%1: 无法建立文件夹").arg(Folder(programFolder));
        return r;
    }
    r.Error = WriteChecked(files, DataFile(programFolder), target, nullptr);
    if (r.Error.isEmpty()) {
        r.Made = target;
        Prune(programFolder, keep);
    }
    return r;
}

TDailyResult MakeNow(const TSqliteFiles& files, const QString& programFolder, const QDateTime& now, int keep)
{
    TDailyResult r;
    r.Current = files.Check(DataFile(programFolder), true);
    if (!r.Current.Good()) {
        r.Error = r.Current.Problem;
        return r;
    }
    if (!QDir().mkpath(Folder(programFolder))) {
        r.Error = QStringLiteral("%1: 无法建立文件夹").arg(Folder(programFolder));
        return r;
    }
    const QString target = Folder(programFolder) + SavedName(now);
    RemoveLeftovers(programFolder);
    r.Error = WriteChecked(files, DataFile(programFolder), target, nullptr);
    if (r.Error.isEmpty()) {
        r.Made = target;
        Prune(programFolder, keep);
    }
    return r;
}

TRestoreResult Restore(const TSqliteFiles& files, const QString& programFolder, const QString& backupPath,
                       const QDateTime& now)
{
    TRestoreResult r;
    const TSqliteFiles::TCheck backup = files.Check(backupPath, false);
    if (!backup.Good()) {
        r.Error = QStringLiteral("%1: %2").arg(backupPath, backup.Problem);
        return r;
    }
    if (!QDir().mkpath(Folder(programFolder))) {
        r.Error = QStringLiteral("%1: 无法建立文件夹").arg(Folder(programFolder));
        return r;
    }
    const QString data = DataFile(programFolder);
    const TSqliteFiles::TCheck current = files.Check(data, true);
    const QString saved = Folder(programFolder) + SavedName(now);
    if (current.Good()) {
        // Saved as a copy of its own, then overwritten in place: other
        // connections keep working on the same file.
        if (const QString e = WriteChecked(files, data, saved, nullptr); !e.isEmpty()) {
            r.Error = e;
            return r;
        }
        r.SavedAs = saved;
        if (const QString e = files.Backup(backupPath, data); !e.isEmpty()) {
            r.Error = e;
            return r;
        }
    } else {
        // A damaged file is kept byte for byte beside the copies, and the
        // backup takes its place as a new file.
        if (current.Exists) {
            const QString damaged = Folder(programFolder) + QStringLiteral("Data-%1-damaged.dll.bad")
                                                                .arg(now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
            QFile::remove(damaged);
            if (!QFile::copy(data, damaged)) {
                r.Error = QStringLiteral("%1: 无法另存损坏的文件").arg(damaged);
                return r;
            }
            r.SavedAs = damaged;
        }
        const QString part = data + QStringLiteral(".restore");
        RemoveUnfinished(part);
        if (const QString e = files.Backup(backupPath, part); !e.isEmpty()) {
            RemoveUnfinished(part);
            r.Error = e;
            return r;
        }
        // The old file's journal would be played into the new one.
        QFile::remove(data + QStringLiteral("-journal"));
        QFile::remove(data);
        if (!QFile::rename(part, data)) {
            RemoveUnfinished(part);
            r.Error = QStringLiteral("%1: 无法改名").arg(data);
            return r;
        }
        RemoveUnfinished(part);
    }
    const TSqliteFiles::TCheck after = files.Check(data, false);
    if (!after.Good())
        r.Error = QStringLiteral("%1: %2").arg(data, after.Problem);
    else
        // A copy of an older version: the running program has upgraded the
        // file it replaced already and will not look again. The error of a
        // copy that has the columns is no error.
        files.Exec(data, ScheduleUpgradeScript());
    return r;
}
}  // namespace DatabaseBackup

TBackupService::TBackupService(TSqliteFiles files, QString programFolder, QObject* parent)
    : QObject(parent), FFiles(std::move(files)), FFolder(std::move(programFolder))
{
    // One job at a time: a restore never meets a copy half written.
    FPool.setMaxThreadCount(1);
}

TBackupService::~TBackupService() { FPool.waitForDone(); }

template <typename R>
void TBackupService::Run(std::function<R()> job, std::function<void(const R&)> done)
{
    ++FPending;
    FPool.start([this, job = std::move(job), done = std::move(done)] {
        R result = job();
        // The worker's pages go back to the system: a check or a copy a day
        // should not stay in the program's memory until it ends.
        malloc_trim(0);
        // The destructor waits for the worker, so the object is still there.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), done] {
                --FPending;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

void TBackupService::StartOfDay(const QDate& today)
{
    const TSqliteFiles files = FFiles;
    const QString folder = FFolder;
    const int keep = FKeep;
    Run<DatabaseBackup::TDailyResult>(
        [files, folder, today, keep] { return DatabaseBackup::MakeDaily(files, folder, today, keep); },
        [this](const DatabaseBackup::TDailyResult& r) { emit DailyDone(r); });
}

void TBackupService::BackupNow(const QDateTime& now, std::function<void(const DatabaseBackup::TDailyResult&)> done)
{
    const TSqliteFiles files = FFiles;
    const QString folder = FFolder;
    const int keep = FKeep;
    Run<DatabaseBackup::TDailyResult>(
        [files, folder, now, keep] { return DatabaseBackup::MakeNow(files, folder, now, keep); }, std::move(done));
}

void TBackupService::List(std::function<void(const std::vector<TBackupInfo>&)> done)
{
    const TSqliteFiles files = FFiles;
    const QString folder = FFolder;
    Run<std::vector<TBackupInfo>>([files, folder] { return DatabaseBackup::List(files, folder, true); },
                                  std::move(done));
}

void TBackupService::Restore(const QString& backupPath, const QDateTime& now,
                             std::function<void(const DatabaseBackup::TRestoreResult&)> done)
{
    const TSqliteFiles files = FFiles;
    const QString folder = FFolder;
    Run<DatabaseBackup::TRestoreResult>(
        [files, folder, backupPath, now] { return DatabaseBackup::Restore(files, folder, backupPath, now); },
        std::move(done));
}
