/*
 * Finds the engine library to load and creates a data folder's database and settings file. The
 * library search uses fixed absolute folders, and a folder's own library is taken only when the
 * program is portable. PrepareDataFiles creates the database first and turns any exception into a
 * message. It then writes the default settings and ignores whether that write worked.
 */
#include "helpers/DataFiles.h"

#include <QFileInfo>

#include <utility>

#include "helpers/IniHelper.h"
#include "helpers/SqliteHelper.h"

QStringList SystemLibraryFolders()
{
    // A build-time define; when it is empty only the bare folders are listed. With arch A,
    // /usr/lib/A comes before /usr/lib.
    const QString arch = QStringLiteral(TPM_LIBRARY_ARCH);
    QStringList folders;
    for (const char* base : {"/usr/lib", "/lib", "/usr/local/lib"}) {
        if (!arch.isEmpty())
            folders << QLatin1String(base) + u'/' + arch;
        folders << QLatin1String(base);
    }
    return folders;
}

QString SystemEngineLibraryPath()
{
    const QStringList folders = SystemLibraryFolders();
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + SystemEngineLibrary;
        if (QFileInfo(path).isFile())
            return path;
    }
    // Three bases are always listed, so folders is never empty and first() is valid.
    return folders.first() + u'/' + SystemEngineLibrary;
}

QString EngineLibraryFor(const QString& folder, bool portable)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    // A link that points nowhere (a folder carried to another machine) is no engine.
    return portable && QFileInfo::exists(path + EngineLibraryFile) ? EngineLibraryFile : SystemEngineLibraryPath();
}

bool CreateScheduleDatabase(TSqliteHelper& db)
{
    const QString path = db.GetDatabasePath(DataDbFile);
    const QFileInfo file(path);
    // A zero-size file counts as missing, so the schema is written into it.
    if (file.isFile() && file.size() > 0)
        return false;
    // All tables or none: a failure halfway leaves no half-made database
    // that a later run would keep.
    db.ExecScript(path, QStringLiteral("begin;\n") + ScheduleSchemaScript() + QStringLiteral("commit;\n"));
    return true;
}

bool CreateDefaultSettings(const QString& folder, QString* error)
{
    const QString ini = ResolveIniFile(folder, ConfigIniFile);
    if (QFileInfo::exists(ini))
        return true;
    // The keys and order the settings dialog writes.
    TIniEntries entries{{QStringLiteral("Autorun"), IniBoolText(false)}};
    // Gives Shutdown1..3 off, ShutTime1..3 at 00:00:00, then the same for Restart and RestTime: 13
    // entries with Autorun.
    for (const auto& [onKey, timeKey] : {std::pair{"Shutdown", "ShutTime"}, std::pair{"Restart", "RestTime"}}) {
        for (int i = 1; i <= 3; ++i)
            entries.append({QLatin1String(onKey) + QString::number(i), IniBoolText(false)});
        for (int i = 1; i <= 3; ++i)
            entries.append({QLatin1String(timeKey) + QString::number(i), QStringLiteral("00:00:00")});
    }
    return WriteIniStrings(QStringLiteral("Main"), entries, ini, error);
}

QString PrepareDataFiles(TSqliteHelper& db)
{
    try {
        // The bool result is ignored, because keeping an existing database is not an error.
        CreateScheduleDatabase(db);
    } catch (const std::exception& e) {
        return QStringLiteral("无法创建数据库：%1\r\r原因：%2").arg(db.GetDatabasePath(DataDbFile), ExceptionText(e));
    }
    // No error pointer is passed and the result is dropped, so a settings file that cannot be
    // written does not stop the start.
    CreateDefaultSettings(db.ProgramFolder());
    return {};
}
