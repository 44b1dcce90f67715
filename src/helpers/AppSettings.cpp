/*
 * Reads settings that have no place in the settings dialog from the config file that
 * ResolveIniFile finds, each with a built-in default, and registers the library's Qt resources.
 * Setting treats an empty stored value as absent, so a key written empty still gives the default.
 * The numeric readers turn text that is not a number, or a value out of range, into the default or
 * the nearest bound.
 */
#include "helpers/AppSettings.h"

#include <QDir>

#include "helpers/IniHelper.h"
#include "helpers/SqliteHelper.h"

// Q_INIT_RESOURCE has to be used outside any namespace, hence this file-scope function behind the
// public one.
static void InitResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(schema);
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(web);
}

void InitCoreResources() { InitResourcesOutsideNamespace(); }

namespace {
QString Setting(const QString& programFolder, const QString& section, const QString& key,
                const QString& fallback)
{
    const QString v = ReadIniString(section, key, fallback, ResolveIniFile(programFolder, ConfigIniFile));
    return v.isEmpty() ? fallback : v;
}
}  // namespace

QByteArray DatabaseKey(const QString& programFolder)
{
    return Setting(programFolder, QStringLiteral("Database"), QStringLiteral("Key"),
                   QStringLiteral("Lamp#Row"))
        .toUtf8();
}

QString WebSiteAddress(const QString& programFolder)
{
    return Setting(programFolder, QStringLiteral("Program"), QStringLiteral("WebSite"),
                   QStringLiteral("https://www.qinghe-soft.cn/"));
}

QString ShutdownProgram(const QString& programFolder)
{
    return Setting(programFolder, QStringLiteral("System"), QStringLiteral("ShutdownProgram"),
                   QStringLiteral("/usr/sbin/shutdown"));
}

QString UserAutostartFolder()
{
    // XDG base directories: a relative XDG_CONFIG_HOME is to be ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/autostart"));
}

QString AutostartFolder(const QString& programFolder)
{
    return Setting(programFolder, QStringLiteral("System"), QStringLiteral("AutostartFolder"),
                   UserAutostartFolder());
}

int CatchUpSeconds(const QString& programFolder)
{
    bool ok = false;
    // "abc" or "-5" give 60, and "90000" gives 86400.
    const int v = Setting(programFolder, QStringLiteral("Schedule"), QStringLiteral("CatchUpSeconds"),
                          QStringLiteral("60"))
                      .trimmed()
                      .toInt(&ok);
    // A day at most: the check looks no further back than that.
    return ok && v >= 0 ? qMin(v, 86400) : 60;
}

int BackupKeepCount(const QString& programFolder)
{
    bool ok = false;
    const int v = Setting(programFolder, QStringLiteral("Backup"), QStringLiteral("Keep"), QStringLiteral("14"))
                      .trimmed()
                      .toInt(&ok);
    // "0" gives 14 and "500" gives 365.
    return ok && v >= 1 ? qMin(v, 365) : 14;
}

bool WriteBackupKeepCount(const QString& programFolder, int keep, QString* error)
{
    // The value is written as given; BackupKeepCount bounds it when it is read back.
    return WriteIniStrings(QStringLiteral("Backup"), {{QStringLiteral("Keep"), QString::number(keep)}},
                           ResolveIniFile(programFolder, ConfigIniFile), error);
}
