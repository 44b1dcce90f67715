#pragma once
// Settings that are not edited in the settings dialog, read from the
// settings file with built-in defaults.

#include <QByteArray>
#include <QString>

// Registers the core library's resources (schema, icon) with Qt.
void InitCoreResources();

// The database passphrase (section Database, key Key).
QByteArray DatabaseKey(const QString& programFolder);

// Address opened by the web-site menu item (section Program, key WebSite).
QString WebSiteAddress(const QString& programFolder);

// Absolute path of the system's shutdown program (section System, key ShutdownProgram).
QString ShutdownProgram(const QString& programFolder);

// The user's own autostart folder: $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart. Entries there need no root rights.
QString UserAutostartFolder();

// Folder the autostart entry goes to (section System, key AutostartFolder),
// by default the user's own.
QString AutostartFolder(const QString& programFolder);

// How late a plan or a shutdown slot may still start when its second was
// skipped (section Schedule, key CatchUpSeconds; 0 to 86400, default 60).
int CatchUpSeconds(const QString& programFolder);

// How many copies of the database Data/Backup keeps (section Backup, key
// Keep; 1 to 365, default 14).
int BackupKeepCount(const QString& programFolder);
// Writes it; false when the settings file could not be written.
bool WriteBackupKeepCount(const QString& programFolder, int keep, QString* error = nullptr);
