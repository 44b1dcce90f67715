#pragma once
// The files of a Data folder that the program makes itself: a user's own
// data folder gets its database and settings file on first start, and binds
// the keyed engine the system has.

#include <QString>

class TSqliteHelper;

#include <QStringList>

// The keyed engine by its system name, found where the system keeps its
// libraries.
inline const QString SystemEngineLibrary = QStringLiteral("libsqlcipher.so.0");

// The system's library folders, in the order they are searched: only the
// administrator writes there.
QStringList SystemLibraryFolders();
// The system's keyed engine: its full path in the first of those folders
// that holds it (the first folder's when none does, so that the failure
// names where it was looked for). Never a name for the loader to search
// with: LD_LIBRARY_PATH and the like play no part.
QString SystemEngineLibraryPath();

// The engine to bind for a folder: a portable program folder's own
// Data/orvel.so when there is one, else the system's. A user's data folder
// is never searched for code: anything may have put a library there.
QString EngineLibraryFor(const QString& folder, bool portable);

// Creates Data/Data.dll with its empty tables, all in one transaction,
// unless a database is there. An empty file (what the engine leaves behind
// when the program ran without a database) holds nothing and is filled.
// True when it created the tables, false when it kept the file; raises
// when the tables cannot be made. The engine must be bound.
bool CreateScheduleDatabase(TSqliteHelper& db);

// Writes Data/Config.ini with every key of the settings dialog at its
// default, unless the file exists: a user finds the file to edit by hand.
// False, with *error saying why, when it cannot be written.
bool CreateDefaultSettings(const QString& folder, QString* error = nullptr);

// First start in a user's data folder: the database and the settings file,
// each only when missing. Empty when the database is there; else why not.
// A settings file that cannot be written is no reason: the program runs on
// its defaults and says so when the settings dialog saves.
QString PrepareDataFiles(TSqliteHelper& db);
